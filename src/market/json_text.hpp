// JSON text pieces the program and its tools write.
#pragma once

#include <string>
#include <string_view>

namespace scanner::market {

// Appends text as a JSON string literal, quotes included: double quote and
// backslash are escaped with a backslash, the other control characters below
// 0x20 as \u00XX, and every other byte (UTF-8 included) is copied as is, so no
// text can change the shape of the surrounding JSON.
void append_json_string(std::string& out, std::string_view text);

}  // namespace scanner::market
