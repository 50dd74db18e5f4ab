// Validation of feed payloads that arrive as raw bytes.
#pragma once

#include <string_view>

namespace scanner::feed {

// True when bytes is well-formed UTF-8: no overlong forms, no surrogates
// (U+D800 to U+DFFF), nothing above U+10FFFF, no truncated sequence. The empty
// text is valid. Fast on large, mostly ASCII payloads; thread-safe.
bool is_valid_utf8(std::string_view bytes);

}  // namespace scanner::feed
