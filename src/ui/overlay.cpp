/*
 * Draws a titled box around ready-made lines: it measures them, chooses the area, blanks it, then
 * draws the border and the text inside.
 */
#include "ui/overlay.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "ui/styles.hpp"

namespace scanner::ui {
namespace {

std::size_t width_of(const tui::Line& line) {
    std::size_t width = 0;
    for (const tui::Span& span : line) width += tui::display_width(span.text);
    return width;
}

// The rectangle `width` by `height` centred in `outer` (clipped to it).
tui::Rect centred(tui::Rect outer, std::size_t width, std::size_t height) {
    // Taking the minimum before the cast keeps the value within 16 bits.
    const auto w = static_cast<std::uint16_t>(std::min<std::size_t>(width, outer.width));
    const auto h = static_cast<std::uint16_t>(std::min<std::size_t>(height, outer.height));
    // An odd spare column goes to the right: a box of 22 in 81 columns has 29 before it and 30
    // after.
    return tui::Rect{static_cast<std::uint16_t>(outer.x + (outer.width - w) / 2),
                     static_cast<std::uint16_t>(outer.y + (outer.height - h) / 2), w, h};
}

}  // namespace

void render_overlay(std::string_view title, const std::vector<tui::Line>& lines, tui::Rect preferred,
                    tui::Rect screen, tui::Buffer& buffer) {
    // The closing note sets the least width: its 16 columns plus 2 make 18, and the box is then 22
    // wide.
    std::size_t content_width = tui::display_width(OVERLAY_CLOSE_NOTE) + 2;
    for (const tui::Line& line : lines) content_width = std::max(content_width, width_of(line));
    // A border and a blank column on each side, a border above and below.
    const std::size_t width = content_width + 4;
    const std::size_t height = lines.size() + 2;
    const bool fits = width <= preferred.width && height <= preferred.height;
    const tui::Rect box = centred(fits ? preferred : screen, width, height);
    if (box.empty()) return;
    // Must come before the drawing, or old text would show through the gaps.
    buffer.clear(box);
    const tui::Rect inner = tui::render_box(buffer, box, tui::Line{{std::string(title), WHITE.with_bold()}},
                                            tui::Line{{std::string(OVERLAY_CLOSE_NOTE), DARK_GRAY}});
    // With 2 columns or fewer nothing is left for text, and a smaller width would wrap in the
    // subtraction below.
    if (inner.width <= 2) return;
    const tui::Rect text{static_cast<std::uint16_t>(inner.x + 1), inner.y,
                         static_cast<std::uint16_t>(inner.width - 2), inner.height};
    tui::render_paragraph(buffer, text, lines);
}

}  // namespace scanner::ui
