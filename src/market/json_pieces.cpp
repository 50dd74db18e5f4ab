#include "market/json_pieces.hpp"

#include <array>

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

// Cuts the array whose '[' is at `open`.
std::optional<ArrayPieces> cut_array(std::string_view text, std::size_t open, std::size_t piece_bytes) {
    ArrayPieces cut;
    cut.open = open;
    std::size_t depth = 0;  // containers open inside the array
    std::size_t piece_begin = open + 1;
    std::size_t commas = 0;
    const std::size_t first = skip_space(text, open + 1);
    const bool has_content = first < text.size() && text[first] != ']';
    for (std::size_t i = next_stop(text, open + 1); i < text.size(); i = next_stop(text, i)) {
        const char c = text[i];
        if (c == '"') {
            i = past_string(text, i);
            if (i == NOT_FOUND) return std::nullopt;
            continue;
        }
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
        ++i;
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
