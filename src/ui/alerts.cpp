/*
 * Decides how many lines the alerts pane takes from the table area, and paints it.
 * split_for_alerts and rows_beside_alerts both rest on alert_pane_lines, so the row count for
 * paging matches the split on screen. render_alerts puts a title rule on the first line and one
 * market event on each line below, turning every event into styled spans through alert_line.
 */
#include "ui/alerts.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

#include "ui/formats.hpp"
#include "ui/styles.hpp"
#include "ui/table.hpp"
#include "views/alerts.hpp"

namespace scanner::ui {
namespace {

constexpr tui::Style TITLE_STYLE = WHITE.with_bold();
constexpr tui::Style RULE_STYLE = DARK_GRAY;
constexpr tui::Style SYMBOL_STYLE = WHITE.with_bold();
constexpr std::string_view RULE = "\u2500";

// The widths of the pane's fields, each as a table cell: time, symbol, what
// happened, last, chg.
constexpr std::uint16_t TIME_WIDTH = 9;
constexpr std::uint16_t SYMBOL_WIDTH = 7;
constexpr std::uint16_t WHAT_WIDTH = 14;
// Serves both the last price and the change, so the fields come to 9 + 7 + 14 + 8 + 8 = 46
// columns.
constexpr std::uint16_t PRICE_WIDTH = 8;

std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// A level as the pane writes it: whole numbers without decimals.
std::string level_text(double level) {
    // The sign is dropped here; event_text adds it back for changes.
    const double magnitude = std::abs(level);
    // The bound keeps the cast within long long, where an out-of-range value would be undefined
    // behaviour. Infinity and NaN fail the test and take the path below.
    if (magnitude == std::floor(magnitude) && magnitude < 1e15) {
        return std::to_string(static_cast<long long>(magnitude));
    }
    // std::to_string writes six decimals, so 2.5 comes out as "2.500000" and is trimmed to "2.5".
    std::string text = std::to_string(magnitude);
    while (!text.empty() && text.back() == '0') text.pop_back();
    // A level such as 2.0000001 prints as "2.000000" and is trimmed to "2.", so the bare point
    // must go too.
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string clock_text(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    // The fallback has the same 8 characters as a real time, so the column stays aligned.
    if (::localtime_r(&seconds, &local) == nullptr) return "--:--:--";
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

tui::Style event_style(const market::MarketEvent& event) {
    switch (event.kind) {
        case market::EventKind::NewHigh:
            return YELLOW;
        case market::EventKind::Change:
            return direction_style(event.level);
        case market::EventKind::RelVolume:
            return CYAN;
    }
    return PLAIN;
}

}  // namespace

// Takes a third of the lines, but at least the minimum: 30 lines give 10, if the minimum is no
// larger. When fewer than two lines would be left, too few for the column header and a row, the
// pane takes the whole area.
std::uint16_t alert_pane_lines(std::uint16_t table_lines) {
    const auto third = static_cast<std::uint16_t>(table_lines / 3);
    const std::uint16_t pane = std::max(ALERT_PANE_MIN_LINES, third);
    if (pane + 2u > table_lines) return table_lines;
    return pane;
}

std::pair<tui::Rect, tui::Rect> split_for_alerts(tui::Rect table_area) {
    return tui::split_bottom(table_area, alert_pane_lines(table_area.height));
}

std::size_t rows_beside_alerts(std::size_t page_rows) {
    // The table area is the rows and the column header.
    const std::size_t limit = std::numeric_limits<std::uint16_t>::max();
    // Limited before adding 1, since 65535 + 1 would wrap to 0 lines in 16 bits.
    const auto table_lines = static_cast<std::uint16_t>(page_rows >= limit ? limit : page_rows + 1);
    const std::uint16_t kept = table_lines - alert_pane_lines(table_lines);
    // One kept line is the column header: 29 page rows make 30 lines, and a pane of 10 leaves 20
    // lines, so 19 rows. When the pane takes everything, kept is 0 and subtracting would wrap.
    return kept > 0 ? kept - 1u : 0u;
}

std::string event_text(const market::MarketEvent& event) {
    switch (event.kind) {
        case market::EventKind::NewHigh:
            return "new high " + level_text(event.level) + "x";
        case market::EventKind::Change:
            // The sign comes from the level itself: -2.5 gives "-2.5%", and zero gets a plus.
            return (event.level < 0 ? "-" : "+") + level_text(event.level) + "%";
        case market::EventKind::RelVolume:
            return "RVol " + level_text(event.level) + "x";
    }
    return {};
}

// Spans are painted with no gap between them, so columns line up from event to event only as long
// as cell_text fills each field to its width. An event without a change shows a dash.
tui::Line alert_line(const market::MarketEvent& event) {
    return {
        {cell_text(clock_text(event.time), Align::Left, TIME_WIDTH), DARK_GRAY},
        {cell_text(event.sym, Align::Left, SYMBOL_WIDTH), SYMBOL_STYLE},
        {cell_text(event_text(event), Align::Left, WHAT_WIDTH), event_style(event)},
        {cell_text(format_price(event.last), Align::Right, PRICE_WIDTH), PLAIN},
        {cell_text(event.chg ? format_percent(*event.chg) : "-", Align::Right, PRICE_WIDTH),
         direction_style(event.chg)},
    };
}

tui::Line alert_title(bool bell_on, std::uint16_t width) {
    tui::Line line{
        {std::string(RULE) + " ", RULE_STYLE},
        {"Alerts", TITLE_STYLE},
        {" " + std::string(RULE) + " ", RULE_STYLE},
        {bell_on ? "bell on" : "bell off", bell_on ? YELLOW : DARK_GRAY},
        {" ", RULE_STYLE},
    };
    std::size_t used = 0;
    for (const tui::Span& span : line) used += tui::display_width(span.text);
    // Fills the line with rule: with the bell on the text takes 19 columns, so a width of 60 adds
    // 41 pieces. The test keeps the subtraction from wrapping in a narrow pane, where render_line
    // cuts the title instead.
    if (used < width) line.push_back({repeated(RULE, width - used), RULE_STYLE});
    return line;
}

void render_alerts(const market::MarketStore& store, tui::Rect area, tui::Buffer& buffer) {
    if (area.empty()) return;
    tui::render_line(buffer, tui::line_of(area, 0), alert_title(store.view.choices.bell_on, area.width));
    // The title has the first line; the empty check above ensures there is one to subtract.
    const std::size_t event_lines = area.height - 1u;
    const std::vector<const market::MarketEvent*> events = views::alert_events(store, event_lines);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Offset by one to stay below the title. An index past the area would get an empty
        // rectangle from line_of, and render_line paints nothing there.
        tui::render_line(buffer, tui::line_of(area, static_cast<std::uint16_t>(i + 1)),
                         alert_line(*events[i]));
    }
}

}  // namespace scanner::ui
