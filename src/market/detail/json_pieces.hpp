// A large JSON text cut around its one big array, so that the array can be
// parsed a piece at a time instead of all at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace scanner::market {

// Bytes [begin, end) of a text.
struct TextSpan {
    std::size_t begin = 0;
    std::size_t end = 0;

    bool operator==(const TextSpan&) const = default;
};

// The array value of one member of a text's root object, cut between its
// elements. The text is text[0, open], then the pieces joined by single
// commas, then text[close, size): a piece holds one or more whole elements
// (with the white space around them), and the rest of the text is what is
// left when the array is emptied.
struct ArrayPieces {
    std::size_t open = 0;          // offset of the array's '['
    std::size_t close = 0;         // offset of its ']'
    std::vector<TextSpan> pieces;  // in order; none when the array holds only white space
    std::size_t elements = 0;      // the array's elements, when the text is valid JSON
};

// Finds the first member of the text's root object whose key is written
// exactly as `key` (without escapes) and whose value is an array, and cuts
// that array at the first separating comma at or past every `piece_bytes`.
// Only strings, brackets and commas are read: the pieces and the rest are not
// validated, and a text that is not JSON can give pieces that are not either.
// Returns nothing when the text has no such member, or when its strings or
// brackets end before the array does.
std::optional<ArrayPieces> cut_member_array(std::string_view text, std::string_view key,
                                            std::size_t piece_bytes);

}  // namespace scanner::market
