// What the user has asked to see beyond the tabs as they start: the alerts
// pane, the bell, a tab's order by another column, a symbol's whole row.
// Part of the view state; only key handling changes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace scanner::market {

// The order a tab shows its rows in.
struct TabOrder {
    // 0: the tab's own order; n: by the tab's n-th table column, in that
    // column's natural direction (text A to Z, numbers largest first).
    std::uint8_t column = 0;
    bool reversed = false;  // the direction above turned around

    bool operator==(const TabOrder&) const = default;
};

// Tabs that keep an order of their own: every tab.
inline constexpr std::size_t ORDERED_TAB_COUNT = 9;

struct ViewChoices {
    bool alerts_shown = false;  // the alerts pane under the table
    bool bell_on = false;       // the terminal bell for new alerts
    // The symbol whose whole row a box shows over the table, while it does
    // (from the current tab's source: the symbol rows, or the after-hours list).
    std::optional<std::string> row_box_sym;
    // Each tab's order, by tab index.
    std::array<TabOrder, ORDERED_TAB_COUNT> orders{};

    bool operator==(const ViewChoices&) const = default;
};

}  // namespace scanner::market
