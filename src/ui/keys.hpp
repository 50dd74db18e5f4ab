// Keyboard handling: the one place that changes the view state.
#pragma once

#include <cstddef>

#include "market/store.hpp"
#include "tui/input.hpp"

namespace scanner::ui {

// Applies one key event to store.view; call with the store's lock held.
// `page_rows` is the number of row lines the table shows. Returns true when
// the program is to quit.
//
// Presses and repeats act, releases are ignored. Normal mode: Up/"k" and
// Down/"j" scroll by one, Page Up/Down by page_rows (downward never past the
// end position, the row count less page_rows), "1" to "9" select a tab, "/"
// starts a new search, Esc clears the search, "q" and Ctrl+C quit. Search mode:
// every character key is typed into the search text (Ctrl+C types "c"),
// Backspace removes the last code point, Enter keeps the text as a filter, Esc
// clears it. Every change of the text or tab puts scroll back to 0. Scroll
// arithmetic saturates and never wraps.
bool handle_key(const tui::KeyEvent& event, market::MarketStore& store, std::size_t page_rows);

}  // namespace scanner::ui
