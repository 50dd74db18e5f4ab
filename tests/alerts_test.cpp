// The alerts pane: its share of the table's lines, its lines, and the pane
// drawn into a buffer from a store fed real messages.
#include "ui/alerts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "screen_text.hpp"
#include "support/apply_text.hpp"
#include "support/buffer_text.hpp"
#include "ui/styles.hpp"

namespace scanner::ui {
namespace {

using scanner::test_support::line_text;
using testing_screen::text_of;

using testing_screen::padded;

// Each case pairs the lines shared by table and pane with the pane's part. The pane gets the
// larger of 5 and a third: 18 lines give 6, while 15 give 5. With 6 lines that would leave the
// table one line, so the pane takes them all; with 7 the table keeps 2.
TEST(AlertPane, TakesAThirdOfTheTableAtLeastFiveAndAllWhenSmall) {
    struct Case {
        std::uint16_t table_lines;
        std::uint16_t pane_lines;
    };
    for (const Case& c : std::vector<Case>{{0, 0},
                                           {1, 1},
                                           {6, 6},  // the table would keep only its header
                                           {7, 5},
                                           {13, 5},  // 24 lines: the table keeps 8 (7 rows)
                                           {15, 5},
                                           {18, 6},
                                           {39, 13},  // 50 lines: the table keeps 26
                                           {300, 100}}) {
        EXPECT_EQ(alert_pane_lines(c.table_lines), c.pane_lines) << c.table_lines;
    }
    // The page the scrolling keys move by is the table's rows beside the pane.
    EXPECT_EQ(rows_beside_alerts(12), 7u);   // 24 lines
    // The argument counts table rows without the header: 38 rows and a header are 39 lines, the
    // pane takes 13, and the 26 left hold a header and 25 rows.
    EXPECT_EQ(rows_beside_alerts(38), 25u);  // 50 lines
    EXPECT_EQ(rows_beside_alerts(5), 0u);
    EXPECT_EQ(rows_beside_alerts(0), 0u);
    // The huge count is capped at 65,535 lines and does not wrap: a third is 21,845, which leaves
    // 43,690 lines, one of them the header.
    EXPECT_EQ(rows_beside_alerts(std::numeric_limits<std::size_t>::max()), 43'689u);
}

// The time is the current one, so a test comparing a whole line must set it first or cut it off.
market::MarketEvent event(market::EventKind kind, double level, double last, std::optional<double> chg) {
    return {std::chrono::system_clock::now(), "ABCD", kind, level, last, chg};
}

// The wording depends on kind and level. A change carries its sign even when positive, and a level
// prints decimals only when it has them: 5 gives 5x, 2.5 gives 2.5x.
TEST(AlertPane, SaysWhatHappened) {
    using market::EventKind;
    EXPECT_EQ(event_text(event(EventKind::NewHigh, 12, 1, 0)), "new high 12x");
    EXPECT_EQ(event_text(event(EventKind::Change, 10, 1, 0)), "+10%");
    EXPECT_EQ(event_text(event(EventKind::Change, -5, 1, 0)), "-5%");
    EXPECT_EQ(event_text(event(EventKind::RelVolume, 5, 1, 0)), "RVol 5x");
    EXPECT_EQ(event_text(event(EventKind::RelVolume, 2.5, 1, 0)), "RVol 2.5x");
}

TEST(AlertPane, ALineHasTimeSymbolWhatLastAndChgInTheTablesFormatsAndColours) {
    market::MarketEvent high = event(market::EventKind::NewHigh, 12, 0.8123, 12.5);
    std::tm parts{};
    // tm counts years from 1900 and months from 0, so this is January 2026.
    parts.tm_year = 126;
    parts.tm_mon = 0;
    parts.tm_mday = 4;
    parts.tm_hour = 9;
    parts.tm_min = 31;
    parts.tm_sec = 7;
    // A negative value leaves it to mktime to work out whether daylight saving applies.
    parts.tm_isdst = -1;
    high.time = std::chrono::system_clock::from_time_t(std::mktime(&parts));  // local time
    const tui::Line line = alert_line(high);
    // A price below 1 shows four decimals; the larger ones further down show two.
    EXPECT_EQ(text_of(line), " 09:31:07 ABCD   new high 12x   0.8123  +12.5%");
    EXPECT_EQ(line[1].style, WHITE.with_bold());
    EXPECT_EQ(line[2].style, YELLOW);
    EXPECT_EQ(line[4].style, GREEN);

    const tui::Line down = alert_line(event(market::EventKind::Change, -10, 245.5, -10.25));
    // The first nine characters, a space and HH:MM:SS, hold the current time and are dropped. The
    // chg of -10.25 lies exactly between two tenths and is expected as -10.2.
    EXPECT_EQ(text_of(down).substr(9), " ABCD   -10%           245.50  -10.2%");
    EXPECT_EQ(down[2].style, RED);
    EXPECT_EQ(down[4].style, RED);
    // A missing chg must show as a gray dash, not as 0%.
    const tui::Line volume = alert_line(event(market::EventKind::RelVolume, 5, 3, std::nullopt));
    EXPECT_EQ(text_of(volume).substr(9), " ABCD   RVol 5x          3.00       -");
    EXPECT_EQ(volume[2].style, CYAN);
    EXPECT_EQ(volume[4].style, DARK_GRAY);
}

// The rule fills the title to the given width: "bell on" is one character shorter than "bell off",
// so one more dash follows it.
TEST(AlertPane, TitleShowsTheBell) {
    EXPECT_EQ(text_of(alert_title(false, 30)), "─ Alerts ─ bell off ──────────");
    EXPECT_EQ(text_of(alert_title(true, 30)), "─ Alerts ─ bell on ───────────");
    EXPECT_EQ(alert_title(true, 30)[3].style, YELLOW);
}

// The strings go into the JSON unescaped, so a control character in a name must be passed as a
// JSON escape.
std::string row(const std::string& sym, const std::string& name, double chg, unsigned hodc) {
    return R"({"sym":")" + sym + R"(","name":")" + name + R"(","last":2.5,"chg":)" + std::to_string(chg) +
           R"(,"vol":10,"hod":2,"hodc":)" + std::to_string(hodc) + R"(,"dvol":20,"tc":1,"vpm":1})";
}

TEST(AlertPane, DrawsTheNewestThatPassTheSearchUnderItsTitle) {
    market::SharedStore shared(50);
    test_support::apply_message(shared, R"({"type":"snapshot","symbols":[)" + row("AAA", "Acme", 1, 0) + "," +
                                            row("EVIL", "Bad\\u001b[2Jname", 1, 0) + "]}");
    // Against the snapshot, chg goes from 1 to 6, past the 5% level, and hodc from 0 to 1, so this
    // one update records two events.
    test_support::apply_message(shared, R"({"type":"update","symbols":[)" + row("AAA", "Acme", 6, 1) + "]}");
    test_support::apply_message(
        shared, R"({"type":"update","symbols":[)" + row("EVIL", "Bad\\u001b[2Jname", 1, 1) + "]}");
    market::StoreLock locked = shared.lock();
    tui::Buffer buffer(50, 5);
    render_alerts(*locked, buffer.area(), buffer);
    EXPECT_EQ(line_text(buffer, 0), text_of(alert_title(false, 50)));
    // One row's events in table order, so newest first the last of them first.
    EXPECT_EQ(line_text(buffer, 1).substr(9), padded(" EVIL   new high 1x      2.50   +1.0%", 41));
    EXPECT_EQ(line_text(buffer, 2).substr(9), padded(" AAA    +5%              2.50   +6.0%", 41));
    EXPECT_EQ(line_text(buffer, 3).substr(9), padded(" AAA    new high 1x      2.50   +6.0%", 41));
    // Three events fill three of the four lines under the title; the rest is blank.
    EXPECT_EQ(line_text(buffer, 4), std::string(50, ' '));

    // EVIL matches neither by symbol nor by name, so its newer event drops out and AAA's two move
    // up.
    locked->view.search_text = "acm";  // the name of AAA's row
    locked->view.choices.bell_on = true;
    tui::Buffer searched(50, 5);
    render_alerts(*locked, searched.area(), searched);
    EXPECT_EQ(line_text(searched, 0), text_of(alert_title(true, 50)));
    EXPECT_NE(line_text(searched, 1).find(" AAA    +5%"), std::string::npos) << line_text(searched, 1);
    EXPECT_NE(line_text(searched, 2).find(" AAA    new high 1x"), std::string::npos)
        << line_text(searched, 2);
    EXPECT_EQ(line_text(searched, 3), std::string(50, ' '));

    // Fewer lines than events: the newest only.
    tui::Buffer small(50, 2);
    // The search must be cleared first, or EVIL's event, the newest, would stay hidden. Two lines
    // leave room for the title and one event.
    locked->view.search_text.clear();
    render_alerts(*locked, small.area(), small);
    EXPECT_NE(line_text(small, 1).find(" EVIL "), std::string::npos);
}

}  // namespace
}  // namespace scanner::ui
