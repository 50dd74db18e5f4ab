/*
 * Builds the literal in one pass, appending straight to the caller's string.
 */
#include "market/json_text.hpp"

namespace scanner::market {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up never compare below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            // A newline, 0x0a, gives 0 and a.
            out += HEX[byte >> 4];
            out += HEX[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace scanner::market
