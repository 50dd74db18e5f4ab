#include "market/json_numbers.hpp"

#include <charconv>
#include <cstddef>
#include <system_error>
#include <vector>

namespace scanner::market {
namespace {

enum class Widening { None, Fraction, Quotes };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters a number token (or a mistyped literal next to it) is made of.
bool is_token_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
           c == '-' || c == '_';
}

// Whether `digits` (no sign, no leading zero) exceeds `limit` (same form).
bool exceeds(std::string_view digits, std::string_view limit) {
    if (digits.size() != limit.size()) return digits.size() > limit.size();
    return digits > limit;
}

// How a whole token must be rewritten: only JSON integers beyond the 64-bit
// range are, as a fraction when a double holds them, else as a string.
Widening widening_of(std::string_view token) {
    const bool negative = !token.empty() && token.front() == '-';
    const std::string_view digits = negative ? token.substr(1) : token;
    if (digits.empty() || digits.front() == '0') return Widening::None;  // 0, or invalid leading zero
    for (char c : digits) {
        if (!is_digit(c)) return Widening::None;
    }
    constexpr std::string_view signed_magnitude_limit = "9223372036854775808";
    constexpr std::string_view unsigned_limit = "18446744073709551615";
    if (!exceeds(digits, negative ? signed_magnitude_limit : unsigned_limit)) return Widening::None;
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc{} && end == digits.data() + digits.size() ? Widening::Fraction
                                                                        : Widening::Quotes;
}

}  // namespace

std::optional<std::string> widen_big_integers(std::string_view text) {
    struct Edit {
        std::size_t begin;
        std::size_t end;
        Widening widening;
    };
    std::vector<Edit> edits;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character cannot end the string
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            continue;
        }
        if (!is_token_char(c)) continue;
        std::size_t end = i;
        while (end < text.size() && is_token_char(text[end])) ++end;
        if (const Widening widening = widening_of(text.substr(i, end - i)); widening != Widening::None) {
            edits.push_back({i, end, widening});
        }
        i = end - 1;
    }
    if (edits.empty()) return std::nullopt;

    std::string out;
    out.reserve(text.size() + 2 * edits.size());
    std::size_t copied = 0;
    for (const Edit& edit : edits) {
        out.append(text.substr(copied, edit.begin - copied));
        const std::string_view token = text.substr(edit.begin, edit.end - edit.begin);
        if (edit.widening == Widening::Fraction) {
            out.append(token);
            out.append(".0");
        } else {
            out += '"';
            out.append(token);
            out += '"';
        }
        copied = edit.end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace scanner::market
