// The header box: program title, version, connection state and the four-line
// market summary.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "market/store.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "ui/formats.hpp"
#include "views/summary.hpp"

namespace scanner::ui {

// Title on the header's top border.
inline constexpr std::string_view HEADER_TITLE = " tickstone Scanner ";
// Longest sector name shown, in characters (Unicode scalar values).
inline constexpr std::size_t SECTOR_NAME_CHARS = 12;

// How old the market data may get before the header says so. The service
// sends updates many times a second while the market is open, so ten
// seconds without one is never an ordinary lull, while a trader still learns
// of a stalled or lost feed well before prices have moved far.
inline constexpr std::chrono::seconds STALE_AFTER{10};

// What line 1 adds after the breadth counts: "updated 42 s ago" (format_age)
// when rows are held and the last market message applied is more than
// STALE_AFTER old; empty otherwise, and line 1 is then as it always is.
std::string data_age_note(const market::MarketStore& store, const ScreenClock& clock);

// Draws the header box over `area` and the summary of every symbol held into
// its inner lines, cut at the right edge. Reads `connected`,
// `rows_by_symbol`, `after_hours` and `market_updated`; call with the store's
// lock held.
void draw_header(const market::MarketStore& store, tui::Rect area, tui::Buffer& buffer,
                 const ScreenClock& clock = ScreenClock::now());

// The same header with the summary already made from the store (one walk
// over the rows makes it along with the tab's list), and line 1's age note
// (data_age_note; nothing when empty).
void draw_header(bool connected, const views::MarketSummary& summary, tui::Rect area, tui::Buffer& buffer,
                 std::string_view age_note = {});

}  // namespace scanner::ui
