// The text styles the scanner screen shares, and the direction colour rule.
#pragma once

#include <optional>

#include "tui/style.hpp"

namespace scanner::ui {

inline constexpr tui::Style PLAIN{};
inline constexpr tui::Style GREEN = tui::Style{}.with_fg(tui::colors::green);
inline constexpr tui::Style RED = tui::Style{}.with_fg(tui::colors::red);
inline constexpr tui::Style WHITE = tui::Style{}.with_fg(tui::colors::white);
inline constexpr tui::Style YELLOW = tui::Style{}.with_fg(tui::colors::yellow);
inline constexpr tui::Style CYAN = tui::Style{}.with_fg(tui::colors::cyan);
inline constexpr tui::Style DARK_GRAY = tui::Style{}.with_fg(tui::colors::dark_gray);

// The colour of a signed value, the same everywhere on screen: green above 0,
// red below, white at exactly 0 (or not a number), dark grey when absent.
constexpr tui::Style direction_style(std::optional<double> value) {
    if (!value) return DARK_GRAY;
    if (*value > 0.0) return GREEN;
    if (*value < 0.0) return RED;
    return WHITE;
}

}  // namespace scanner::ui
