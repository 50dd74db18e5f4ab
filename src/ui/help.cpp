#include "ui/help.hpp"

#include <algorithm>
#include <string>

#include "ui/keys.hpp"
#include "ui/overlay.hpp"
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

}  // namespace

std::vector<tui::Line> help_lines() {
    std::size_t label_width = 0;
    for (const KeyBinding& binding : KEY_BINDINGS) {
        label_width = std::max(label_width, tui::display_width(binding.label));
    }
    std::vector<tui::Line> lines;
    for (const ModeSection& section : SECTIONS) {
        if (!lines.empty()) lines.emplace_back();
        lines.push_back({{std::string(section.heading), HEADING}});
        for (const KeyBinding& binding : KEY_BINDINGS) {
            if ((binding.modes & section.mode) == 0) continue;
            std::string label(INDENT, ' ');
            label += binding.label;
            label.append(label_width - tui::display_width(binding.label) + GAP, ' ');
            lines.push_back({{std::move(label), YELLOW}, {std::string(binding.description), PLAIN}});
        }
    }
    return lines;
}

void render_help(tui::Rect preferred, tui::Rect screen, tui::Buffer& buffer) {
    render_overlay(HELP_TITLE, help_lines(), preferred, screen, buffer);
}

}  // namespace scanner::ui
