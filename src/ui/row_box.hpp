// The row box: every field the feed sends for one symbol, those the table has
// no column for included (name, sector, float, market cap, activity count),
// in a box over the scanner view, drawn from the store on every frame (so it
// is live) while view.choices.row_box_sym names a symbol. Drawing runs inside
// the frame's hold of the store's lock and only reads the store.
#pragma once

#include <string>
#include <vector>

#include "market/store.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/widgets.hpp"

namespace scanner::ui {

// What the box says when the store holds no row for its symbol any more.
inline constexpr std::string_view ROW_BOX_NO_ROW = "no row for this symbol now";

// The box's lines for the symbol `sym`: one per field, its name in a column
// of its own, then its value, formatted as the table formats it (feed text as
// it came, its control characters shown as U+FFFD by the buffer). From the
// after-hours list on the after-hours tab, from the symbol rows on the others.
std::vector<tui::Line> row_box_lines(const market::MarketStore& store, const std::string& sym);

// Draws the box of view.choices.row_box_sym (nothing when it names none),
// centred over `preferred` when it fits there, otherwise over `screen`. What
// was under the box is blanked.
void render_row_box(const market::MarketStore& store, tui::Rect preferred, tui::Rect screen,
                    tui::Buffer& buffer);

}  // namespace scanner::ui
