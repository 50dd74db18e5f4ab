// The alerts pane: the newest market events that pass the search, newest
// first, one line each, in the lower part of the scanner table's area while
// the user has it shown. Drawing runs inside the frame's hold of the store's
// lock and only reads the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "market/events.hpp"
#include "market/store.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/widgets.hpp"

namespace scanner::ui {

// Fewest lines the pane takes (its title line included).
inline constexpr std::uint16_t ALERT_PANE_MIN_LINES = 5;

// Lines the pane takes of a table area `table_lines` high: a third of them,
// at least ALERT_PANE_MIN_LINES; all of them when the table would keep fewer
// than two (its column header and one row).
std::uint16_t alert_pane_lines(std::uint16_t table_lines);

// Splits a table area into the table above and the pane below.
std::pair<tui::Rect, tui::Rect> split_for_alerts(tui::Rect table_area);

// Row lines the table keeps beside the pane, for a table that has
// `page_rows` row lines without it: the page the scrolling keys move by.
std::size_t rows_beside_alerts(std::size_t page_rows);

// What an event says happened: "new high 12x", "+10%", "-5%", "RVol 5x".
std::string event_text(const market::MarketEvent& event);

// One pane line for an event: the time it was received (local time,
// HH:MM:SS), the symbol, what happened, then last and chg in the table's
// formats and direction colours.
tui::Line alert_line(const market::MarketEvent& event);

// The pane's title line: "Alerts" and the bell's state, "bell on" or
// "bell off", over a rule as wide as the pane.
tui::Line alert_title(bool bell_on, std::uint16_t width);

// Draws the pane into `area`: the title on its first line, then the newest
// events that pass the search, one a line.
void render_alerts(const market::MarketStore& store, tui::Rect area, tui::Buffer& buffer);

}  // namespace scanner::ui
