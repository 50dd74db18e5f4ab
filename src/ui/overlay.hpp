// A box over the scanner view that the next key closes (the key help, the
// connection): centred over the body below the tab bar when it fits there,
// otherwise over the whole screen.
#pragma once

#include <string_view>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/widgets.hpp"

namespace scanner::ui {

// The note on every such box's bottom border.
inline constexpr std::string_view OVERLAY_CLOSE_NOTE = " any key closes ";

// Draws a box titled `title` around `lines` (a blank column inside each
// border), centred over `preferred` when it fits there, otherwise centred
// over `screen` and cut at its edges when even that is too small. What was
// under the box is blanked.
void render_overlay(std::string_view title, const std::vector<tui::Line>& lines, tui::Rect preferred,
                    tui::Rect screen, tui::Buffer& buffer);

}  // namespace scanner::ui
