#include "ui/help.hpp"

#include <algorithm>
#include <string>

#include "ui/keys.hpp"
#include "ui/styles.hpp"
#include "ui/text_box.hpp"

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
// Blank columns between the two modes when they stand side by side.
constexpr std::size_t COLUMN_GAP = 3;

// One mode's heading and its lines, the keys padded to `label_width`.
std::vector<tui::Line> section_lines(const ModeSection& section, std::size_t label_width) {
    std::vector<tui::Line> lines;
    lines.push_back({{std::string(section.heading), HEADING}});
    for (const KeyBinding& binding : KEY_BINDINGS) {
        // A binding without a label is listed on the line of the one before.
        if ((binding.modes & section.mode) == 0 || binding.label.empty()) continue;
        std::string label(INDENT, ' ');
        label += binding.label;
        label.append(label_width - tui::display_width(binding.label) + GAP, ' ');
        lines.push_back({{std::move(label), YELLOW}, {std::string(binding.description), PLAIN}});
    }
    return lines;
}

std::size_t label_width() {
    std::size_t width = 0;
    for (const KeyBinding& binding : KEY_BINDINGS) width = std::max(width, tui::display_width(binding.label));
    return width;
}

// The two modes side by side: normal mode on the left, search mode on the right.
std::vector<tui::Line> side_by_side_lines() {
    const std::size_t labels = label_width();
    const std::vector<tui::Line> left = section_lines(SECTIONS[0], labels);
    const std::vector<tui::Line> right = section_lines(SECTIONS[1], labels);
    const std::size_t left_width = lines_width(left);
    std::vector<tui::Line> lines(std::max(left.size(), right.size()));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i < left.size()) lines[i] = left[i];
        if (i >= right.size()) continue;
        const std::size_t used = lines_width(std::span(&lines[i], 1));
        lines[i].push_back({std::string(left_width - used + COLUMN_GAP, ' '), PLAIN});
        lines[i].insert(lines[i].end(), right[i].begin(), right[i].end());
    }
    return lines;
}

}  // namespace

std::vector<tui::Line> help_lines() {
    const std::size_t labels = label_width();
    std::vector<tui::Line> lines;
    for (const ModeSection& section : SECTIONS) {
        if (!lines.empty()) lines.emplace_back();
        for (tui::Line& line : section_lines(section, labels)) lines.push_back(std::move(line));
    }
    return lines;
}

void render_help(tui::Rect preferred, tui::Rect screen, tui::Buffer& buffer) {
    const tui::Line title{{std::string(HELP_TITLE), HEADING}};
    const tui::Line note{{std::string(BOX_CLOSE_NOTE), DARK_GRAY}};
    const std::vector<tui::Line> lines = help_lines();
    // One column where it fits below the tab bar; else the two modes side by
    // side where that fits there; else the first of the two that fits the
    // whole screen; else one column over the whole screen, cut at its edges.
    const std::vector<tui::Line> columns = side_by_side_lines();
    for (const tui::Rect area : {preferred, screen}) {
        for (const std::vector<tui::Line>* layout : {&lines, &columns}) {
            if (text_box_fits(area, title, note, *layout)) {
                render_text_box(area, screen, title, note, *layout, buffer);
                return;
            }
        }
    }
    render_text_box(screen, screen, title, note, lines, buffer);
}

}  // namespace scanner::ui
