// The bytes that bring a terminal from one frame to the next. A pure function
// of two buffers: nothing here touches the terminal.
#pragma once

#include <string>

#include "tui/buffer.hpp"

namespace scanner::tui {

// Appends to `out` the bytes that turn a screen showing `previous` into one
// showing `next` (both buffers of the same size; a size mismatch is a broken
// invariant and throws std::logic_error):
// - only cells that differ are written; continuation cells are never written,
//   their wide character covers them;
// - the cursor is moved (CUP) only where a run of written cells breaks;
// - SGR carries only the attributes that changed since the last written cell,
//   or a reset and the full set when that is shorter;
// - the frame starts and ends with the terminal's default attributes.
// A symbol holding a control character is written as U+FFFD, so no cell can
// reach the terminal as a control sequence.
// Diffing against a blank buffer, after clearing the screen, is a full redraw.
void append_frame_diff(std::string& out, const Buffer& previous, const Buffer& next);

// The same, as a new string.
std::string frame_diff(const Buffer& previous, const Buffer& next);

}  // namespace scanner::tui
