#include "market/detail/json_pieces.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scanner::market {
namespace {

constexpr std::size_t NOT_FOUND = std::string_view::npos;

// The bytes a structure scan stops at: outside strings, the quote, brackets
// and the comma; inside strings, the quote and the backslash.
constexpr auto table_of(std::string_view stops) {
    std::array<bool, 256> table{};
    for (const char c : stops) table[static_cast<unsigned char>(c)] = true;
    return table;
}
constexpr auto STRUCTURE_STOPS = table_of("\"{}[],");
constexpr auto STRING_STOPS = table_of("\"\\");

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

// The offset just past the string whose opening quote is at `at`, or
// NOT_FOUND when the text ends inside it.
std::size_t past_string(std::string_view text, std::size_t at) {
    std::size_t i = at + 1;
    while (i < text.size()) {
        if (!STRING_STOPS[static_cast<unsigned char>(text[i])]) {
            ++i;
        } else if (text[i] == '\\') {
            i += 2;  // the escaped character cannot end the string
        } else {
            return i + 1;
        }
    }
    return NOT_FOUND;
}

std::size_t next_stop(std::string_view text, std::size_t at) {
    while (at < text.size() && !STRUCTURE_STOPS[static_cast<unsigned char>(text[at])]) ++at;
    return at;
}

// The brackets and commas of a text that lie outside its strings, in order,
// found 64 bytes at a time: a block's quotes give its string bytes by a
// prefix XOR, so no byte is looked at on its own. A block holding a backslash
// (or following one that ends inside an escape) is read byte by byte.
class StructureScan {
public:
    // Starts at `from`, which lies outside any string.
    StructureScan(std::string_view text, std::size_t from) : text_(text), next_block_(from), block_(from) {}

    // The next bracket or comma outside strings, or NOT_FOUND at the end of
    // the text.
    std::size_t next() {
        while (found_ == 0) {
            if (next_block_ >= text_.size()) return NOT_FOUND;
            scan_block();
        }
        const std::size_t at = block_ + static_cast<std::size_t>(std::countr_zero(found_));
        found_ &= found_ - 1;
        return at;
    }

private:
    void scan_block() {
        block_ = next_block_;
        const std::size_t length = std::min<std::size_t>(64, text_.size() - block_);
        next_block_ = block_ + length;
#if defined(__SSE2__)
        if (length == 64 && !escaped_) {
            const Masks masks = masks_of(text_.data() + block_);
            if (masks.backslashes == 0) {
                std::uint64_t strings = prefix_xor(masks.quotes);
                if (in_string_) strings = ~strings;
                found_ = masks.structure & ~strings;
                in_string_ = (strings >> 63) != 0;
                return;
            }
        }
#endif
        found_ = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const char c = text_[block_ + i];
            if (in_string_) {
                if (escaped_) {
                    escaped_ = false;
                } else if (c == '\\') {
                    escaped_ = true;
                } else if (c == '"') {
                    in_string_ = false;
                }
            } else if (c == '"') {
                in_string_ = true;
            } else if (STRUCTURE_STOPS[static_cast<unsigned char>(c)]) {
                found_ |= std::uint64_t{1} << i;
            }
        }
    }

#if defined(__SSE2__)
    struct Masks {
        std::uint64_t quotes = 0;
        std::uint64_t backslashes = 0;
        std::uint64_t structure = 0;
    };

    static Masks masks_of(const char* block) {
        Masks masks;
        for (int part = 0; part < 4; ++part) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
            const auto mask_of = [&](char c) {
                return static_cast<std::uint64_t>(static_cast<std::uint16_t>(
                           _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)))))
                       << (16 * part);
            };
            masks.quotes |= mask_of('"');
            masks.backslashes |= mask_of('\\');
            masks.structure |= mask_of('{') | mask_of('}') | mask_of('[') | mask_of(']') | mask_of(',');
        }
        return masks;
    }

    // Bit i set when an odd number of bits 0..i are set: with quote bits in,
    // the bits of string bytes come out (the opening quote included, the
    // closing one not).
    static std::uint64_t prefix_xor(std::uint64_t bits) {
        for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
        return bits;
    }
#endif

    std::string_view text_;
    std::size_t next_block_;
    std::size_t block_;
    std::uint64_t found_ = 0;  // positions left in the current block, as bits
    bool in_string_ = false;
    bool escaped_ = false;  // inside a string, right after a backslash
};

// Cuts the array whose '[' is at `open`.
std::optional<ArrayPieces> cut_array(std::string_view text, std::size_t open, std::size_t piece_bytes) {
    ArrayPieces cut;
    cut.open = open;
    std::size_t depth = 0;  // containers open inside the array
    std::size_t piece_begin = open + 1;
    std::size_t commas = 0;
    const std::size_t first = skip_space(text, open + 1);
    const bool has_content = first < text.size() && text[first] != ']';
    StructureScan scan(text, open + 1);
    for (std::size_t i = scan.next(); i != NOT_FOUND; i = scan.next()) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) {
                if (c != ']') return std::nullopt;
                cut.close = i;
                if (has_content) {
                    cut.pieces.push_back({piece_begin, i});
                    cut.elements = commas + 1;
                }
                return cut;
            }
            --depth;
        } else if (depth == 0) {  // a comma between elements
            ++commas;
            if (i - piece_begin >= piece_bytes) {
                cut.pieces.push_back({piece_begin, i});
                piece_begin = i + 1;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ArrayPieces> cut_member_array(std::string_view text, std::string_view key,
                                            std::size_t piece_bytes) {
    std::size_t i = skip_space(text, 0);
    if (i == text.size() || text[i] != '{') return std::nullopt;
    std::size_t depth = 1;  // containers open, the root object's included
    bool expect_key = true;
    for (i = next_stop(text, i + 1); i < text.size(); i = next_stop(text, i)) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t end = past_string(text, i);
            if (end == NOT_FOUND) return std::nullopt;
            if (depth == 1 && expect_key) {
                expect_key = false;
                const bool wanted = text.substr(i + 1, end - i - 2) == key;
                i = skip_space(text, end);
                if (wanted && i < text.size() && text[i] == ':') {
                    const std::size_t value = skip_space(text, i + 1);
                    if (value < text.size() && text[value] == '[') return cut_array(text, value, piece_bytes);
                }
                continue;
            }
            i = end;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return std::nullopt;
        } else if (depth == 1) {  // a comma between members
            expect_key = true;
        }
        ++i;
    }
    return std::nullopt;
}

}  // namespace scanner::market
