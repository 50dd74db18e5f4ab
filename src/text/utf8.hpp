// UTF-8 in one place: decoding code points from bytes, encoding them, and
// checking that a text is well-formed. Every layer may use it; it uses none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace scanner::text {

// The Unicode replacement character, which stands for bytes that are not UTF-8.
inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// One code point decoded from the front of a text.
struct DecodedChar {
    // The code point, or REPLACEMENT_CHARACTER for an ill-formed sequence.
    char32_t ch = REPLACEMENT_CHARACTER;
    // Bytes it takes: 1 to 4. An ill-formed sequence takes its maximal
    // well-formed prefix, and at least one byte.
    std::size_t length = 1;
};

// Decodes the code point at the front of bytes, which must not be empty.
DecodedChar decode_front(std::string_view bytes);

// The code points of a text, an ill-formed sequence giving one
// REPLACEMENT_CHARACTER per decode_front step.
std::vector<char32_t> code_points(std::string_view text);

// The bytes of the first `count` code points of text (all of it if it has
// fewer), counted as decode_front counts them.
std::string_view first_code_points(std::string_view text, std::size_t count);

// The most bytes one code point takes in UTF-8.
inline constexpr std::size_t MAX_UTF8_BYTES = 4;

// Writes the UTF-8 bytes of ch, a Unicode scalar value (not a surrogate, at
// most U+10FFFF), to out, which has room for MAX_UTF8_BYTES; returns how many.
std::size_t write_utf8(char32_t ch, char* out);

// Appends the UTF-8 bytes of ch, a Unicode scalar value.
void append_utf8(std::string& text, char32_t ch);

// The UTF-8 bytes of ch, a Unicode scalar value.
std::string encode_utf8(char32_t ch);

// Removes the last code point of well-formed UTF-8 text: its continuation
// bytes and its lead byte. Does nothing to an empty text.
void pop_code_point(std::string& text);

// Bytes in the sequence a lead byte starts: 2 to 4 for a valid lead byte of a
// multi-byte sequence, 1 for ASCII and for any byte that cannot lead one.
std::size_t sequence_length(unsigned char lead);

// True for the bytes 0x80 to 0xBF, which only continue a sequence.
constexpr bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// True when bytes is well-formed UTF-8: no overlong forms, no surrogates
// (U+D800 to U+DFFF), nothing above U+10FFFF, no truncated sequence. The empty
// text is valid. Fast on large, mostly ASCII payloads; thread-safe.
bool is_valid_utf8(std::string_view bytes);

}  // namespace scanner::text
