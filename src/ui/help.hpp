// The key help: a box over the scanner view that lists every key of both
// modes, made from the key table the handler walks (KEY_BINDINGS), so that it
// always says what the keys do.
#pragma once

#include <vector>

#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/widgets.hpp"

namespace scanner::ui {

// Title on the help box's top border, and the note on its bottom border.
inline constexpr std::string_view HELP_TITLE = " Keys ";
inline constexpr std::string_view HELP_CLOSE_NOTE = " any key closes ";

// The lines inside the box: for normal mode and then search mode, a heading
// and one line per binding that acts in the mode, its keys in a column of
// their own, then what they do.
std::vector<tui::Line> help_lines();

// Draws the help box centred over `preferred` when it fits there, or else,
// with the two modes side by side, when that fits there; otherwise the lines
// of help_lines centred over `screen` (cut at its edges when even that is too
// small). What was under the box is blanked.
void render_help(tui::Rect preferred, tui::Rect screen, tui::Buffer& buffer);

}  // namespace scanner::ui
