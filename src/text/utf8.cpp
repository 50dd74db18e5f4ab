/*
 * Decoding goes through decode_front, which code_points and first_code_points call step by step,
 * so both split ill-formed input at the same places. Encoding goes through write_utf8, which
 * append_utf8 and then encode_utf8 build on. No state is kept between calls.
 */
#include "text/utf8.hpp"

#include <simdjson.h>
#include <unistr.h>

#include <algorithm>
#include <cstdint>

namespace scanner::text {

DecodedChar decode_front(std::string_view bytes) {
    ucs4_t ch = REPLACEMENT_CHARACTER;
    const int length = u8_mbtouc(&ch, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The minimum of one byte keeps the loops that advance by this length from stalling.
    return {static_cast<char32_t>(ch), static_cast<std::size_t>(std::max(length, 1))};
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> points;
    while (!text.empty()) {
        const DecodedChar decoded = decode_front(text);
        points.push_back(decoded.ch);
        text.remove_prefix(std::min(decoded.length, text.size()));
    }
    return points;
}

// The result is a view into text's own bytes, so it lives only as long as they do.
std::string_view first_code_points(std::string_view text, std::size_t count) {
    std::size_t offset = 0;
    for (std::size_t taken = 0; taken < count && offset < text.size(); ++taken) {
        offset += decode_front(text.substr(offset)).length;
    }
    return text.substr(0, std::min(offset, text.size()));
}

std::size_t write_utf8(char32_t ch, char* out) {
    if (ch < 0x80) {
        out[0] = static_cast<char>(ch);
        return 1;
    }
    if (ch < 0x800) {
        out[0] = static_cast<char>(0xc0 | (ch >> 6));
        out[1] = static_cast<char>(0x80 | (ch & 0x3f));
        return 2;
    }
    if (ch < 0x10000) {
        // For example, U+20AC gives 0xe0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2c: the bytes e2 82 ac.
        out[0] = static_cast<char>(0xe0 | (ch >> 12));
        out[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3f));
        out[2] = static_cast<char>(0x80 | (ch & 0x3f));
        return 3;
    }
    out[0] = static_cast<char>(0xf0 | (ch >> 18));
    out[1] = static_cast<char>(0x80 | ((ch >> 12) & 0x3f));
    out[2] = static_cast<char>(0x80 | ((ch >> 6) & 0x3f));
    out[3] = static_cast<char>(0x80 | (ch & 0x3f));
    return 4;
}

void append_utf8(std::string& text, char32_t ch) {
    char bytes[MAX_UTF8_BYTES];
    text.append(bytes, write_utf8(ch, bytes));
}

std::string encode_utf8(char32_t ch) {
    std::string text;
    append_utf8(text, ch);
    return text;
}

void pop_code_point(std::string& text) {
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.back());
        text.pop_back();
        // The lead or ASCII byte is already removed when this stops; a text of continuation bytes
        // alone is emptied.
        if (!is_continuation(byte)) return;
    }
}

std::size_t sequence_length(unsigned char lead) {
    // 0xc0 and 0xc1 are left out because they could only start overlong forms; above 0xf4, code
    // points would pass U+10FFFF.
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead >= 0xe0 && lead <= 0xef) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 1;
}

bool is_valid_utf8(std::string_view bytes) {
    // simdjson picks the widest SIMD kernel the CPU offers at run time.
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

}  // namespace scanner::text
