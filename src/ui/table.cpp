#include "ui/table.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "text/saturating.hpp"
#include "text/utf8.hpp"
#include "tui/widgets.hpp"
#include "ui/formats.hpp"
#include "ui/keys.hpp"
#include "ui/styles.hpp"
#include "views/order.hpp"
#include "views/tabs.hpp"

namespace scanner::ui {
namespace {

using market::AhRow;
using market::SymbolRow;
using text::saturating_add;
using text::saturating_sub;
using tui::Style;

constexpr Style SYMBOL_STYLE = WHITE.with_bold();
constexpr std::string_view NO_VALUE = "-";

CellValue optional_percent(const std::optional<double>& value) {
    return {value ? format_percent(*value) : std::string(NO_VALUE), direction_style(value)};
}

CellValue main_sym(const SymbolRow& row) { return {row.sym, SYMBOL_STYLE}; }
CellValue main_last(const SymbolRow& row) { return {format_price(row.last), PLAIN}; }
CellValue main_chg(const SymbolRow& row) { return optional_percent(row.chg); }
CellValue main_vol(const SymbolRow& row) { return {format_count(row.vol), PLAIN}; }
CellValue main_rvol(const SymbolRow& row) {
    if (!row.rvol) return {std::string(NO_VALUE), DARK_GRAY};
    // The colour follows the value, not its rounded text: 1.99 shows 2.0x in white.
    return {format_ratio(*row.rvol), *row.rvol >= 2.0 ? CYAN : WHITE};
}
CellValue main_gap(const SymbolRow& row) { return optional_percent(row.gap); }
CellValue main_hod(const SymbolRow& row) { return {format_price(row.hod), PLAIN}; }
CellValue main_hodc(const SymbolRow& row) {
    return {std::to_string(row.hodc), row.hodc == 0 ? DARK_GRAY : YELLOW};
}
CellValue main_dvol(const SymbolRow& row) { return {format_dollars(row.dvol), PLAIN}; }
CellValue main_vpm(const SymbolRow& row) { return {format_count(row.vpm), PLAIN}; }

CellValue ah_sym(const AhRow& row) { return {row.sym, SYMBOL_STYLE}; }
CellValue ah_last(const AhRow& row) { return {format_price(row.last), PLAIN}; }
CellValue ah_chg(const AhRow& row) { return optional_percent(row.chg); }
CellValue ah_prev(const AhRow& row) { return {format_price(row.prev), DARK_GRAY}; }
CellValue ah_vol(const AhRow& row) { return {format_count(row.vol), PLAIN}; }
CellValue ah_dvol(const AhRow& row) { return {format_dollars(row.dvol), PLAIN}; }

constexpr Style TAB_ITEM = DARK_GRAY;
constexpr Style CURRENT_TAB = Style{}.with_fg(tui::colors::black).with_bg(tui::colors::white).with_bold();
constexpr Style CURRENT_AH_TAB = Style{}.with_fg(tui::colors::black).with_bg(tui::colors::cyan).with_bold();
constexpr Style MAIN_HEADER = WHITE.with_bold().with_underline();
constexpr Style AH_HEADER = CYAN.with_bold().with_underline();
constexpr Style EVEN_ROW = Style{}.with_bg(tui::Color::terminal_default());
constexpr Style ODD_ROW = Style{}.with_bg(STRIPE_BG);

// How the tab bar shows the titles of the tabs.
enum class TitleForm : std::uint8_t {
    Full,           // every title in full
    OthersByDigit,  // the current title in full, the others by their digit
    CurrentOnly,    // the current title alone
};

// Between the tab items and the search or filter indicator.
constexpr std::string_view INDICATOR_GAP = "  ";

// The tab items of the bar, the current one highlighted.
tui::Line tab_items(const market::ViewState& view, TitleForm form) {
    tui::Line line;
    for (std::size_t tab = 0; tab < views::TAB_SPECS.size(); ++tab) {
        const views::TabSpec& rules = views::TAB_SPECS[tab];
        const bool current = view.tab == tab;
        if (form == TitleForm::CurrentOnly && !current) continue;
        const Style current_style =
            rules.source == views::RowSource::AfterHours ? CURRENT_AH_TAB : CURRENT_TAB;
        std::string_view title = rules.title;
        if (form == TitleForm::OthersByDigit && !current) title = title.substr(0, title.find(':'));
        if (!line.empty()) line.push_back({" ", PLAIN});
        line.push_back({"[" + std::string(title) + "]", current ? current_style : TAB_ITEM});
    }
    return line;
}

std::size_t line_width(const tui::Line& line) {
    std::size_t width = 0;
    for (const tui::Span& span : line) width += tui::display_width(span.text);
    return width;
}

// "Search: " and the text and "_" while typing, "Filter: " and the text when a
// filter is kept, nothing otherwise.
std::optional<tui::Span> search_indicator(const market::ViewState& view) {
    if (view.search_mode) return tui::Span{"Search: " + view.search_text + "_", YELLOW};
    if (!view.search_text.empty()) return tui::Span{"Filter: " + view.search_text, CYAN};
    return std::nullopt;
}

// The indicator in `width` columns: whole when it fits; otherwise its label,
// then "…" and as much of the end of the text as fits, then the "_" while
// typing, so that what was typed last stays in sight.
tui::Span fitted_indicator(const market::ViewState& view, const tui::Span& indicator, std::size_t width) {
    if (tui::display_width(indicator.text) <= width) return indicator;
    const std::string_view label = view.search_mode ? "Search: " : "Filter: ";
    const std::string_view cursor = view.search_mode ? "_" : "";
    const std::string_view ellipsis = "\u2026";
    const std::size_t fixed = label.size() + 1 + cursor.size();
    const std::size_t room = width > fixed ? width - fixed : 0;
    std::string_view text = view.search_text;
    std::size_t text_width = tui::display_width(text);
    while (text_width > room && !text.empty()) {
        const std::size_t length = text::decode_front(text).length;
        text_width = saturating_sub(text_width, tui::display_width(text.substr(0, length)));
        text.remove_prefix(length);
    }
    std::string shown(label);
    shown += ellipsis;
    shown += text;
    shown += cursor;
    return {std::move(shown), indicator.style};
}

// Formats a window of rows and draws it under the column header, the first
// row of the window on the area's second line.
template <class Row, std::size_t ColumnCount>
void render_rows(const std::array<Column<Row>, ColumnCount>& columns, Style header_style,
                 const std::vector<const Row*>& rows, const std::optional<views::OrderMark>& mark,
                 tui::Rect area, tui::Buffer& buffer) {
    std::array<std::uint16_t, ColumnCount> widths{};
    tui::TableRow header{{}, header_style};
    header.cells.reserve(ColumnCount);
    for (std::size_t c = 0; c < ColumnCount; ++c) {
        widths[c] = columns[c].width;
        header.cells.push_back({std::string(columns[c].header), PLAIN});
    }
    // The ordered column's header ends in an arrow where its last blank was.
    if (mark && mark->column < ColumnCount) {
        std::string& text = header.cells[mark->column].text;
        if (text.ends_with(' ')) text.pop_back();
        text += mark->ascending ? ORDER_ASCENDING : ORDER_DESCENDING;
    }

    const std::size_t row_lines = area.height > 0 ? area.height - 1u : 0u;
    const std::size_t shown = std::min(row_lines, rows.size());
    std::vector<tui::TableRow> lines(shown);
    for (std::size_t position = 0; position < shown; ++position) {
        const Row& row = *rows[position];
        tui::TableRow& line = lines[position];
        line.style = position % 2 == 0 ? EVEN_ROW : ODD_ROW;  // stripes stay in place on screen
        line.cells.reserve(ColumnCount);
        for (const Column<Row>& column : columns) {
            CellValue value = column.value(row);
            line.cells.push_back({cell_text(value.text, column.align, column.width), value.style});
        }
    }
    tui::render_table(buffer, area, widths, header, lines);
}

// The longest part of a cell value that can still show in a column: a
// character of up to four bytes with a few combining marks per column. A
// longer feed text (an absurd symbol) is cut here, so a frame never measures
// or copies more of it than the screen can hold.
std::string_view visible_part(std::string_view value, std::uint16_t width) {
    const std::size_t limit = std::size_t{width} * 16;
    if (value.size() <= limit) return value;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xc0) == 0x80) --end;
    return value.substr(0, end);
}

// The footer's key hints, as KEY_BINDINGS gives them, in its order.
tui::Line footer_hints() {
    tui::Line hints;
    for (const KeyBinding& binding : KEY_BINDINGS) {
        if (binding.footer.keys.empty()) continue;
        hints.push_back({std::string(binding.footer.keys), YELLOW});
        hints.push_back({":" + std::string(binding.footer.word) + "  ", PLAIN});
    }
    return hints;
}

}  // namespace

static_assert(views::SYMBOL_COLUMN_KEYS.size() == 10 && views::AFTER_HOURS_COLUMN_KEYS.size() == 6,
              "a column the user may order by for every column of the table");

const std::array<Column<SymbolRow>, 10> MAIN_COLUMNS{{
    {" Sym   ", 7, Align::Left, main_sym},
    {" Last   ", 8, Align::Right, main_last},
    {" Chg%   ", 8, Align::Right, main_chg},
    {" Vol    ", 8, Align::Right, main_vol},
    {" RVol  ", 7, Align::Right, main_rvol},
    {" Gap%   ", 8, Align::Right, main_gap},
    {" HOD    ", 8, Align::Right, main_hod},
    {" HOD#  ", 7, Align::Right, main_hodc},
    {" $Vol   ", 8, Align::Right, main_dvol},
    {" VPM   ", 7, Align::Right, main_vpm},
}};

const std::array<Column<AhRow>, 6> AH_COLUMNS{{
    {" Sym   ", 7, Align::Left, ah_sym},
    {" Last   ", 8, Align::Right, ah_last},
    {" Chg%   ", 8, Align::Right, ah_chg},
    {" Prev   ", 8, Align::Right, ah_prev},
    {" Vol    ", 8, Align::Right, ah_vol},
    {" $Vol   ", 8, Align::Right, ah_dvol},
}};

std::string cell_text(std::string_view value, Align align, std::uint16_t width) {
    value = visible_part(value, width);
    const std::size_t field = width > 0 ? width - 1u : 0u;
    const std::size_t value_width = tui::display_width(value);
    const std::size_t padding = value_width < field ? field - value_width : 0;
    std::string text;
    text.reserve(1 + padding + value.size());
    text += ' ';
    if (align == Align::Right) text.append(padding, ' ');
    text += value;
    if (align == Align::Left) text.append(padding, ' ');
    return text;
}

void render_tab_bar(const market::ViewState& view, tui::Rect area, tui::Buffer& buffer) {
    const std::optional<tui::Span> indicator = search_indicator(view);
    const std::size_t indicator_width =
        indicator ? INDICATOR_GAP.size() + tui::display_width(indicator->text) : 0;
    // The widest form that fits with the whole indicator: every title in full,
    // the other tabs by their digits, the current tab alone.
    for (const TitleForm form : {TitleForm::Full, TitleForm::OthersByDigit, TitleForm::CurrentOnly}) {
        tui::Line line = tab_items(view, form);
        if (line_width(line) + indicator_width > area.width) continue;
        if (indicator) {
            line.push_back({std::string(INDICATOR_GAP), PLAIN});
            line.push_back(*indicator);
        }
        tui::render_line(buffer, area, line);
        return;
    }
    // Not even the current tab fits beside the indicator: the indicator has
    // its place first.
    if (indicator) {
        tui::render_line(buffer, area, tui::Line{fitted_indicator(view, *indicator, area.width)});
    } else {
        tui::render_line(buffer, area, tab_items(view, TitleForm::CurrentOnly));
    }
}

void render_scanner_table(const market::MarketStore& store, tui::Rect table_area, tui::Rect footer_area,
                          tui::Buffer& buffer) {
    render_tab_window(views::tab_window(store, store.view.scroll, table_row_lines(table_area)),
                      store.view.scroll, table_area, footer_area, buffer, current_order_mark(store.view));
}

std::optional<views::OrderMark> current_order_mark(const market::ViewState& view) {
    if (view.tab >= view.choices.orders.size()) return std::nullopt;
    return views::order_mark(views::tab_spec(view.tab), view.choices.orders[view.tab]);
}

std::size_t table_row_lines(tui::Rect table_area) {
    return table_area.height > 0 ? table_area.height - 1u : 0u;
}

void render_tab_window(const views::TabWindow& window, std::size_t scroll, tui::Rect table_area,
                       tui::Rect footer_area, tui::Buffer& buffer,
                       const std::optional<views::OrderMark>& mark) {
    const std::size_t total = std::visit(
        [&]<class Row>(const views::RowWindow<Row>& rows) {
            if constexpr (std::is_same_v<Row, AhRow>) {
                render_rows(AH_COLUMNS, AH_HEADER, rows.rows, mark, table_area, buffer);
            } else {
                render_rows(MAIN_COLUMNS, MAIN_HEADER, rows.rows, mark, table_area, buffer);
            }
            return rows.total;
        },
        window);
    render_footer(scroll, total, footer_area, buffer);
}

void render_footer(std::size_t scroll, std::size_t row_count, tui::Rect area, tui::Buffer& buffer) {
    const std::size_t position = std::min(saturating_add(scroll, std::size_t{1}), row_count);
    static const tui::Line hints = footer_hints();
    tui::Line line = hints;
    line.push_back({std::to_string(position) + "/" + std::to_string(row_count), DARK_GRAY});
    tui::render_line(buffer, area, line);
}

}  // namespace scanner::ui
