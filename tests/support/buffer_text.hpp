// A drawn buffer's lines as text, for tests that compare what was drawn.
#pragma once

#include <cstdint>
#include <string>

#include "tui/buffer.hpp"

namespace scanner::test_support {

// The symbols of line y of `buffer` joined, continuation cells skipped; empty
// for a line past the buffer's height.
inline std::string line_text(const tui::Buffer& buffer, std::uint16_t y) {
    std::string text;
    if (y >= buffer.height()) return text;
    for (std::uint16_t x = 0; x < buffer.width(); ++x) text += buffer.at(x, y).symbol;
    return text;
}

}  // namespace scanner::test_support
