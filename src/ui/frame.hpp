// One screen: the layout of header and body, and the draw cycle that composes
// a frame under the store's lock and sends it after releasing the lock.
#pragma once

#include <cstdint>

#include "market/store.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/terminal.hpp"
#include "ui/bell.hpp"
#include "ui/formats.hpp"

namespace scanner::ui {

// Lines of the header box at the top of the screen.
inline constexpr std::uint16_t HEADER_HEIGHT = 6;
// Fewest inner lines of the body for which the scanner view is drawn.
inline constexpr std::uint16_t MIN_INNER_HEIGHT = 4;

// Draws the body's border and, when its inner area has at least
// MIN_INNER_HEIGHT lines, the tab bar, a blank spacer line, the scanner table
// and the footer. Call with the store's lock held.
void draw_body(const market::MarketStore& store, tui::Rect area, tui::Buffer& buffer);

// Row lines of the scanner table (its column header not counted) in a frame
// `height` lines high: the page that Page Up and Page Down move by. 0 when the
// frame has no room for rows. While the alerts pane is shown, key handling
// takes its lines off (rows_beside_alerts).
std::uint16_t page_rows(std::uint16_t height);

// Blanks `buffer` and composes the whole screen into it at its size: the header
// on the top HEADER_HEIGHT lines, the body below (with the alerts pane in the
// lower part of the table's area while view.choices.alerts_shown), and while
// view.help_shown the key help, while view.connection_shown the connection
// box, while view.choices.row_box_sym names a symbol its row box, over the
// body below the tab bar (over the whole screen when it does not fit there).
// Ages and times of day are told by `clock`. Call with the store's lock held;
// this is all the work a frame does under the lock.
void compose_frame(const market::MarketStore& store, tui::Buffer& buffer,
                   const ScreenClock& clock = ScreenClock::now());

// One frame: adapts the surface to the terminal size, composes the screen with
// the store's lock held, releases it, then writes the changed cells. Returns
// the error of a failed size query or terminal write.
tui::TerminalResult<void> draw_frame(tui::Surface& surface, market::SharedStore& store);
// The same, and while the lock is held asks `bell` whether the bell is due;
// when it is, the frame's output starts with the bell.
tui::TerminalResult<void> draw_frame(tui::Surface& surface, market::SharedStore& store, AlertBell& bell);

}  // namespace scanner::ui
