// The header box: program title, version, connection state and the four-line
// market summary.
#pragma once

#include <cstddef>
#include <string_view>

#include "market/store.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "views/summary.hpp"

namespace scanner::ui {

// Title on the header's top border.
inline constexpr std::string_view HEADER_TITLE = " tickstone Scanner ";
// Longest sector name shown, in characters (Unicode scalar values).
inline constexpr std::size_t SECTOR_NAME_CHARS = 12;

// Draws the header box over `area` and the summary of every symbol held into
// its inner lines, cut at the right edge. Reads `connected` and
// `rows_by_symbol`; call with the store's lock held.
void draw_header(const market::MarketStore& store, tui::Rect area, tui::Buffer& buffer);

// The same header with the summary already made from the store (one walk
// over the rows makes it along with the tab's list).
void draw_header(bool connected, const views::MarketSummary& summary, tui::Rect area, tui::Buffer& buffer);

}  // namespace scanner::ui
