// A box of text lines over the screen, as the key help and the row box draw
// it: a title on its top border, a note on its bottom border, the lines
// inside with a blank column on each side.
#pragma once

#include <span>
#include <string_view>

#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/widgets.hpp"

namespace scanner::ui {

// The note on the bottom border of every box that the next key closes.
inline constexpr std::string_view BOX_CLOSE_NOTE = " any key closes ";

// Columns `lines` take: the widest line's display width.
std::size_t lines_width(std::span<const tui::Line> lines);

// The rectangle `width` by `height` centred in `outer` (clipped to it).
tui::Rect centred(tui::Rect outer, std::size_t width, std::size_t height);

// Whether a box around `lines` with this title and note fits in `area`.
bool text_box_fits(tui::Rect area, const tui::Line& title, const tui::Line& note,
                   std::span<const tui::Line> lines);

// Draws the box centred over `preferred` when it fits there, otherwise
// centred over `screen` (cut at its edges when even that is too small).
// What was under the box is blanked.
void render_text_box(tui::Rect preferred, tui::Rect screen, const tui::Line& title, const tui::Line& note,
                     std::span<const tui::Line> lines, tui::Buffer& buffer);

}  // namespace scanner::ui
