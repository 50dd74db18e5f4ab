/*
 * Measures a box around text lines, places it and draws it into the buffer. One size calculation
 * serves both the fit test and the drawing, so text_box_fits answers for an area just as
 * render_text_box decides about its preferred one. Drawing runs from the outside in: blank the
 * rectangle, draw the border, then put the lines in what the border leaves.
 */
#include "ui/text_box.hpp"

#include <algorithm>

namespace scanner::ui {
namespace {

std::size_t width_of(const tui::Line& line) {
    std::size_t width = 0;
    for (const tui::Span& span : line) width += tui::display_width(span.text);
    return width;
}

struct BoxSize {
    std::size_t width;
    std::size_t height;
};

// A border and a blank column on each side, a border above and below; the
// borders' titles with a corner and a line on each side.
BoxSize box_size(const tui::Line& title, const tui::Line& note, std::span<const tui::Line> lines) {
    const std::size_t content = std::max({lines_width(lines), width_of(title) + 2, width_of(note) + 2});
    return {content + 4, lines.size() + 2};
}

}  // namespace

std::size_t lines_width(std::span<const tui::Line> lines) {
    std::size_t width = 0;
    for (const tui::Line& line : lines) width = std::max(width, width_of(line));
    return width;
}

tui::Rect centred(tui::Rect outer, std::size_t width, std::size_t height) {
    // Clipping before the cast keeps a large size from wrapping in 16 bits, and keeps the
    // subtractions below from going negative.
    const auto w = static_cast<std::uint16_t>(std::min<std::size_t>(width, outer.width));
    const auto h = static_cast<std::uint16_t>(std::min<std::size_t>(height, outer.height));
    // An odd remainder goes right or below: 25 columns in 80 start at offset 27 and leave 28.
    return tui::Rect{static_cast<std::uint16_t>(outer.x + (outer.width - w) / 2),
                     static_cast<std::uint16_t>(outer.y + (outer.height - h) / 2), w, h};
}

bool text_box_fits(tui::Rect area, const tui::Line& title, const tui::Line& note,
                   std::span<const tui::Line> lines) {
    const BoxSize size = box_size(title, note, lines);
    return size.width <= area.width && size.height <= area.height;
}

void render_text_box(tui::Rect preferred, tui::Rect screen, const tui::Line& title, const tui::Line& note,
                     std::span<const tui::Line> lines, tui::Buffer& buffer) {
    const BoxSize size = box_size(title, note, lines);
    const bool fits = size.width <= preferred.width && size.height <= preferred.height;
    const tui::Rect box = centred(fits ? preferred : screen, size.width, size.height);
    if (box.empty()) return;
    buffer.clear(box);
    const tui::Rect inner = tui::render_box(buffer, box, title, note);
    // Without this, the width less its two blank columns would be zero or wrap to a huge value.
    if (inner.width <= 2) return;
    const tui::Rect text{static_cast<std::uint16_t>(inner.x + 1), inner.y,
                         static_cast<std::uint16_t>(inner.width - 2), inner.height};
    tui::render_paragraph(buffer, text, lines);
}

}  // namespace scanner::ui
