// The connection box: what the feed knows of its connection (transport,
// endpoint, state, the last failure in plain words, attempts, messages and the
// age of the data), over the scanner view until the next key. Made afresh
// from the store each frame, so it is live while it is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "market/store.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/widgets.hpp"
#include "ui/formats.hpp"

namespace scanner::ui {

// Title on the connection box's top border.
inline constexpr std::string_view CONNECTION_TITLE = " Connection ";

// The lines inside the box, a label column and then the value: Transport,
// Endpoint, State ("starting", "connecting (attempt 3, 2 s so far)",
// "connected since 09:41:07", "waiting: next attempt in 4 s"), Last failure,
// Attempts, Messages, Last message. A value wider than `value_width` columns
// goes on over more lines, below itself. Call with the store's lock held.
std::vector<tui::Line> connection_lines(const market::MarketStore& store, const ScreenClock& clock,
                                        std::size_t value_width = SIZE_MAX);

// Draws the box as a text box (ui/text_box.hpp), its values wrapped to keep it
// within the width of `preferred`.
void render_connection(const market::MarketStore& store, const ScreenClock& clock, tui::Rect preferred,
                       tui::Rect screen, tui::Buffer& buffer);

}  // namespace scanner::ui
