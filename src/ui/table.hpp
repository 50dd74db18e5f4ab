// The scanner view of the body: tab bar, scanner table and footer.
//
// All of it runs inside the frame's hold of the store's lock, reads the store
// and its view fields, and never writes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "market/schema.hpp"
#include "market/store.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/style.hpp"
#include "views/order.hpp"
#include "views/tabs.hpp"

namespace scanner::ui {

// Background of every odd table row on screen.
inline constexpr tui::Color STRIPE_BG = tui::Color::rgb(20, 20, 28);

// How a value sits in its cell: after one leading space, left-aligned in the
// column's width less one (spaces added on the right), or right-aligned in it
// (spaces added on the left). Padding never cuts a longer value; the table cuts
// any cell at its column's right edge.
enum class Align : std::uint8_t { Left, Right };

// A cell's value text and its colour.
struct CellValue {
    std::string text;
    tui::Style style;
};

// One column of the scanner table.
template <class Row>
struct Column {
    std::string_view header;         // header text, exactly as wide as the column
    std::uint16_t width;             // column width in cells
    Align align;                     // where the value sits after the leading space
    CellValue (*value)(const Row&);  // the formatted value and its colour
};

// The ten columns of tabs 1 to 8: 85 cells wide with their gaps.
extern const std::array<Column<market::SymbolRow>, 10> MAIN_COLUMNS;
// The six columns of the after-hours tab: 52 cells wide with their gaps.
extern const std::array<Column<market::AhRow>, 6> AH_COLUMNS;

// The cell text of a value: a space, then the value padded to width - 1
// columns as `align` says. A value far longer than the column can show is
// first cut to what could show (a few bytes per column).
std::string cell_text(std::string_view value, Align align, std::uint16_t width);

// Draws the tab bar on the area's first line: the nine tabs, the current one
// highlighted, then two spaces and the search indicator ("Search: ", the text
// and "_" while typing) or the filter indicator ("Filter: " and the text).
// Where all that does not fit the width, the bar is compacted so that the
// current tab and the whole indicator stay in sight: the other tabs by their
// digit ("[2]"), then the current tab alone; where not even that fits, the
// indicator alone, its text cut at the front after an ellipsis so that its end
// (what was typed last) shows.
void render_tab_bar(const market::ViewState& view, tui::Rect area, tui::Buffer& buffer);

// Draws the current tab's column header and its visible window of rows into
// `table_area` (the window starts at view.scroll, kept within the list), then
// the footer into `footer_area`. Only the visible rows are formatted.
void render_scanner_table(const market::MarketStore& store, tui::Rect table_area, tui::Rect footer_area,
                          tui::Buffer& buffer);

// Row lines of a table drawn into `table_area`: all but its column header.
std::size_t table_row_lines(tui::Rect table_area);

// The arrows that end an ordered column's header: ascending, descending.
inline constexpr std::string_view ORDER_ASCENDING = "\u2191";
inline constexpr std::string_view ORDER_DESCENDING = "\u2193";

// Draws a window of the current tab's rows (the after-hours columns for
// after-hours rows, the main columns otherwise) under its column header into
// `table_area`, then the footer with `scroll` and the window's total. With
// `mark`, the header of the column it names ends in an arrow (in its last
// cell) for the direction of the order.
void render_tab_window(const views::TabWindow& window, std::size_t scroll, tui::Rect table_area,
                       tui::Rect footer_area, tui::Buffer& buffer,
                       const std::optional<views::OrderMark>& mark = std::nullopt);

// The mark of the current tab's order, when the user changed it.
std::optional<views::OrderMark> current_order_mark(const market::ViewState& view);

// Draws the key help and the position "P/N" on the area's first line: N is the
// row count, P the 1-based index of the first visible row (0 when empty).
void render_footer(std::size_t scroll, std::size_t row_count, tui::Rect area, tui::Buffer& buffer);

}  // namespace scanner::ui
