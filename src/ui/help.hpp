// The key help: a box over the scanner view that lists every key of both
// modes, made from the key table the handler walks (KEY_BINDINGS), so that it
// always says what the keys do.
#pragma once

#include <vector>

#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/widgets.hpp"

namespace scanner::ui {

// Title on the help box's top border.
inline constexpr std::string_view HELP_TITLE = " Keys ";

// The lines inside the box: for normal mode and then search mode, a heading
// and one line per binding that acts in the mode, its keys in a column of
// their own, then what they do.
std::vector<tui::Line> help_lines();

// Draws the help box centred over `preferred` when it fits there, or else,
// with the two modes side by side, when that fits there; otherwise centred
// over `screen` in the first of the two forms that fits it (help_lines, cut
// at the screen's edges, when neither does). What was under the box is
// blanked.
void render_help(tui::Rect preferred, tui::Rect screen, tui::Buffer& buffer);

}  // namespace scanner::ui
