/*
 * Turns a market summary into the header box's four lines of text and draws them inside a border.
 * One draw_header works out the summary and the age note from the store and hands them to the
 * other, which needs no store. A caller that already has a summary from its own walk over the
 * store can call the second directly and spare another walk.
 */
#include "ui/header.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "text/utf8.hpp"
#include "tui/widgets.hpp"
#include "ui/formats.hpp"
#include "ui/styles.hpp"
#include "ui/version.hpp"
#include "views/summary.hpp"

namespace scanner::ui {
namespace {

using tui::Line;
using tui::Span;
using tui::Style;

constexpr std::string_view SEPARATOR = "  \u00b7  ";
constexpr std::string_view NO_DATA = "no data";

// An empty `age_note` ends the line after the unchanged count, with no separator left hanging.
Line status_line(bool connected, const views::MarketSummary& summary, std::string_view age_note) {
    Line line{
        {"\u25cf", connected ? GREEN : RED},
        {" " + std::string(connected ? "Connected" : "Disconnected") + "  \u2502  " +
             std::to_string(summary.symbol_count) + " symbols  \u2502  ",
         PLAIN},
        {"\u25b2 " + std::to_string(summary.gainers), GREEN},
        {"  ", PLAIN},
        {"\u25bc " + std::to_string(summary.losers), RED},
        {"  ", PLAIN},
        {"\u2500 " + std::to_string(summary.unchanged), DARK_GRAY},
    };
    if (!age_note.empty()) {
        line.push_back({std::string(SEPARATOR), PLAIN});
        line.push_back({std::string(age_note), DARK_GRAY});
    }
    return line;
}

Line sectors_line(const views::MarketSummary& summary) {
    Line line{{"Sectors:  ", DARK_GRAY}};
    if (summary.top_sectors.empty()) line.push_back({std::string(NO_DATA), DARK_GRAY});
    for (std::size_t i = 0; i < summary.top_sectors.size(); ++i) {
        const views::SectorMove& move = summary.top_sectors[i];
        if (i > 0) line.push_back({std::string(SEPARATOR), PLAIN});
        // Cutting by code points rather than bytes keeps a multi-byte UTF-8 character whole.
        line.push_back({std::string(text::first_code_points(move.sector, SECTOR_NAME_CHARS)) + " ", PLAIN});
        line.push_back({format_percent(move.average_chg), direction_style(move.average_chg)});
    }
    return line;
}

Line leaders_line(const views::MarketSummary& summary) {
    Line line{{"$ Leaders:  ", DARK_GRAY}};
    if (summary.dollar_leaders.empty()) line.push_back({std::string(NO_DATA), DARK_GRAY});
    for (std::size_t i = 0; i < summary.dollar_leaders.size(); ++i) {
        const views::DollarLeader& leader = summary.dollar_leaders[i];
        if (i > 0) line.push_back({std::string(SEPARATOR), PLAIN});
        line.push_back({std::string(leader.sym), WHITE.with_bold()});
        // A dvol of 12345678 is written " $12.3M".
        line.push_back({" " + format_dollars(leader.dvol), PLAIN});
    }
    return line;
}

Line hod_line(const views::MarketSummary& summary) {
    Line line{{"HOD Breaks:  ", DARK_GRAY}, {std::to_string(summary.hod_break_count) + " symbols", PLAIN}};
    // With no breaks the line ends at "0 symbols", so "Top:" never stands before an empty list.
    if (summary.hod_break_count == 0) return line;
    line.push_back({"  \u00b7  Top: ", PLAIN});
    for (std::size_t i = 0; i < summary.top_hod.size(); ++i) {
        const views::HodLeader& leader = summary.top_hod[i];
        if (i > 0) line.push_back({"  ", PLAIN});
        line.push_back({std::string(leader.sym), YELLOW.with_bold()});
        line.push_back({" " + std::to_string(leader.hodc) + "x", YELLOW});
    }
    return line;
}

}  // namespace

// Gives an empty string when there is nothing to say about age, which status_line takes as no
// note. An update 200 s old, if that is past STALE_AFTER, gives "updated 3 min ago".
std::string data_age_note(const market::MarketStore& store, const ScreenClock& clock) {
    if (!store.market_updated) return {};
    // With no rows in either session there is no data whose age could matter.
    if (store.rows_by_symbol.empty() && store.after_hours.empty()) return {};
    // The optional was checked above, so it can be read here. An age of exactly STALE_AFTER still
    // counts as fresh.
    if (clock.steady - *store.market_updated <= STALE_AFTER) return {};
    return "updated " + format_age(*store.market_updated, clock);
}

// Reads the store throughout, so the caller must hold its lock.
void draw_header(const market::MarketStore& store, tui::Rect area, tui::Buffer& buffer,
                 const ScreenClock& clock) {
    draw_header(store.connected, views::summarize_market(store), area, buffer, data_age_note(store, clock));
}

void draw_header(bool connected, const views::MarketSummary& summary, tui::Rect area, tui::Buffer& buffer,
                 std::string_view age_note) {
    const Line title{{std::string(HEADER_TITLE), PLAIN}};
    const Line version{{" v" + std::string(VERSION_TEXT) + " ", DARK_GRAY}};
    const tui::Rect inner = tui::render_box(buffer, area, title, version);
    // The four lines just fill a box of HEADER_HEIGHT (6) lines, since the border takes two; a
    // fifth line needs a higher box.
    const std::array<Line, 4> lines{status_line(connected, summary, age_note), sectors_line(summary),
                                    leaders_line(summary), hod_line(summary)};
    tui::render_paragraph(buffer, inner, lines);
}

}  // namespace scanner::ui
