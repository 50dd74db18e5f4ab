/*
 * Lays out the key help from KEY_BINDINGS and draws it as a centred box. help_lines makes the
 * text, and render_help measures it, picks the rectangle to centre in, blanks the box and paints
 * border and text. The box size follows from the bindings, so a new binding or a longer
 * description makes it grow without changes here.
 */
#include "ui/help.hpp"

#include <algorithm>
#include <string>

#include "ui/keys.hpp"
#include "ui/styles.hpp"

namespace scanner::ui {
namespace {

constexpr tui::Style HEADING = WHITE.with_bold();
// Blank columns before a key column, and between the keys and what they do.
constexpr std::size_t INDENT = 2;
constexpr std::size_t GAP = 2;

struct ModeSection {
    KeyModes mode;
    std::string_view heading;
};
constexpr ModeSection SECTIONS[] = {{NORMAL_MODE, "Normal mode"}, {SEARCH_MODE, "Search mode"}};

std::size_t width_of(const tui::Line& line) {
    std::size_t width = 0;
    for (const tui::Span& span : line) width += tui::display_width(span.text);
    return width;
}

// The rectangle `width` by `height` centred in `outer` (clipped to it).
tui::Rect centred(tui::Rect outer, std::size_t width, std::size_t height) {
    // Clipping first keeps the unsigned differences below from wrapping. An odd remainder goes to
    // the right or bottom: 40 columns in 81 leave 20 before and 21 after.
    const auto w = static_cast<std::uint16_t>(std::min<std::size_t>(width, outer.width));
    const auto h = static_cast<std::uint16_t>(std::min<std::size_t>(height, outer.height));
    return tui::Rect{static_cast<std::uint16_t>(outer.x + (outer.width - w) / 2),
                     static_cast<std::uint16_t>(outer.y + (outer.height - h) / 2), w, h};
}

}  // namespace

std::vector<tui::Line> help_lines() {
    std::size_t label_width = 0;
    // Measured over the bindings of both modes, so the descriptions line up across the two
    // sections. The widest label, "any character", has 13 columns, which puts the descriptions at
    // column 2 + 13 + 2 = 17.
    for (const KeyBinding& binding : KEY_BINDINGS) {
        label_width = std::max(label_width, tui::display_width(binding.label));
    }
    std::vector<tui::Line> lines;
    for (const ModeSection& section : SECTIONS) {
        if (!lines.empty()) lines.emplace_back();
        lines.push_back({{std::string(section.heading), HEADING}});
        for (const KeyBinding& binding : KEY_BINDINGS) {
            // A binding that acts in both modes, such as Ctrl+L, is listed in both sections.
            if ((binding.modes & section.mode) == 0) continue;
            std::string label(INDENT, ' ');
            label += binding.label;
            // Padding goes by display columns: the label with the up arrow takes 3 columns but 5
            // bytes in UTF-8, and counting bytes would shift its description left.
            label.append(label_width - tui::display_width(binding.label) + GAP, ' ');
            lines.push_back({{std::move(label), YELLOW}, {std::string(binding.description), PLAIN}});
        }
    }
    return lines;
}

void render_help(tui::Rect preferred, tui::Rect screen, tui::Buffer& buffer) {
    const std::vector<tui::Line> lines = help_lines();
    std::size_t content_width = tui::display_width(HELP_CLOSE_NOTE) + 2;
    for (const tui::Line& line : lines) content_width = std::max(content_width, width_of(line));
    // A border and a blank column on each side, a border above and below.
    const std::size_t width = content_width + 4;
    const std::size_t height = lines.size() + 2;
    const bool fits = width <= preferred.width && height <= preferred.height;
    const tui::Rect box = centred(fits ? preferred : screen, width, height);
    if (box.empty()) return;
    // Must precede the drawing, since the text does not cover every cell and the table underneath
    // would show through the gaps.
    buffer.clear(box);
    const tui::Rect inner = tui::render_box(buffer, box, tui::Line{{std::string(HELP_TITLE), HEADING}},
                                            tui::Line{{std::string(HELP_CLOSE_NOTE), DARK_GRAY}});
    // Leaves before `inner.width - 2` can go below zero and wrap when narrowed.
    if (inner.width <= 2) return;
    const tui::Rect text{static_cast<std::uint16_t>(inner.x + 1), inner.y,
                         static_cast<std::uint16_t>(inner.width - 2), inner.height};
    tui::render_paragraph(buffer, text, lines);
}

}  // namespace scanner::ui
