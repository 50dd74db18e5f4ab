/*
 * Checks the text and colours that draw_header puts in a six-row box: a titled top border, four
 * summary lines and a bottom border with the version. Rows written as RowFields become a
 * MarketStore through store_of, draw renders the store into an off-screen buffer, and the tests
 * compare whole lines or single cells of it. The tests of the data age set market_updated
 * themselves and pass a ScreenClock from clock_at, so the age shown does not depend on how long
 * the test takes. Tests share the constant MARKET rows and the process time zone that use_utc
 * sets.
 */
#include "ui/header.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "screen_text.hpp"
#include "support/buffer_text.hpp"
#include "support/rows.hpp"
#include "ui/version.hpp"

namespace scanner::ui {
namespace {

using scanner::test_support::line_text;

using market::MarketStore;
using testing_screen::boxed;
using testing_screen::cell_at;
using testing_screen::repeat;

// The brace lists in the tests fill these members by position, so their order is part of the
// contract. Swapping last and chg, for example, would still compile for rows that give both as
// numbers, but would change what those rows mean. An empty chg or sector stands for a value that
// is not known, which differs from a change of 0.0.
struct RowFields {
    const char* sym;
    double last;
    std::optional<double> chg;
    std::optional<std::string> sector;
    double dvol;
    std::uint32_t hodc;
};

// Leaves market_updated as a new store has it, so a store from here shows no data age until a test
// sets that field.
MarketStore store_of(const std::vector<RowFields>& rows, bool connected) {
    MarketStore store;
    store.connected = connected;
    for (const RowFields& fields : rows) {
        // The fields are passed by name because symbol_row takes hodc and dvol before sector,
        // unlike RowFields. Designated initializers must follow the declaration order of the type
        // they fill.
        store.rows_by_symbol.insert_or_assign(test_support::symbol_row({.sym = fields.sym,
                                                                        .last = fields.last,
                                                                        .chg = fields.chg,
                                                                        .hodc = fields.hodc,
                                                                        .dvol = fields.dvol,
                                                                        .sector = fields.sector}));
    }
    return store;
}

// The default height of 6 is exactly the two borders plus the four summary lines.
tui::Buffer draw(const MarketStore& store, std::uint16_t width, std::uint16_t height = 6) {
    tui::Buffer buffer(width, height);
    draw_header(store, buffer.area(), buffer);
    return buffer;
}

// Seven rows chosen so that the summary rules show. EFGH has no change, IJKL has a zero price with
// the largest dvol, and MMMM has a zero change and no sector. Changing a value here moves the
// expected text in several tests at once.
const std::vector<RowFields> MARKET{
    {"MNOP", 10.0, 2.0, "Technology", 12.3e6, 0},    {"QRST", 20.0, 2.6, "Technology", 9.8e6, 0},
    {"WXYZ", 5.0, -1.8, "Energy", 850e3, 0},         {"ABCD", 3.0, 0.9, "Healthcare", 1000.0, 7},
    {"EFGH", 4.0, std::nullopt, "Energy", 500.0, 5}, {"IJKL", 0.0, 0.1, "Utilities", 2e9, 4},
    {"MMMM", 1.0, 0.0, std::nullopt, 10.0, 1},
};

// The fixed text takes 20 columns and the corner one more, hence 21: at width 30 there are 9
// dashes. The subtraction is unsigned, so the width must be at least 21, and at least 23 for
// bottom_border.
std::string top_border(std::size_t width) { return "┌ tickstone Scanner " + repeat("─", width - 21) + "┐"; }
std::string bottom_border(std::size_t width) {
    return "└" + repeat("─", width - 23) + " v0.9.338 (198c1037) ┘";
}

TEST(Header, DrawsTheFourSummaryLinesExactly) {
    const tui::Buffer buffer = draw(store_of(MARKET, true), 100);
    // Technology is the mean of 2.0 and 2.6, so +2.3%. Energy stays at -1.8% because EFGH without
    // a change is left out of the mean; counting it as zero would give -0.9%. Sectors are ordered
    // by the size of the change, whatever its sign. IJKL is no leader despite its 2e9, yet it
    // counts among the four rising symbols and the four HOD breaks. MMMM is the fourth of those
    // breaks but is not named, as the list stops at three.
    const std::vector<std::string> expected{
        top_border(100),
        boxed("● Connected  │  6 symbols  │  ▲ 4  ▼ 1  ─ 1", 100),
        boxed("Sectors:  Technology +2.3%  ·  Energy -1.8%  ·  Healthcare +0.9%", 100),
        boxed("$ Leaders:  MNOP $12.3M  ·  QRST $9.8M  ·  WXYZ $850K", 100),
        boxed("HOD Breaks:  4 symbols  ·  Top: ABCD 7x  EFGH 5x  IJKL 4x", 100),
        bottom_border(100),
    };
    for (std::uint16_t y = 0; y < 6; ++y) EXPECT_EQ(line_text(buffer, y), expected[y]) << "line " << y;
}

TEST(Header, EmptyStoreWhileDisconnected) {
    const tui::Buffer buffer = draw(MarketStore{}, 80);
    const std::vector<std::string> expected{
        top_border(80),
        boxed("● Disconnected  │  0 symbols  │  ▲ 0  ▼ 0  ─ 0", 80),
        boxed("Sectors:  no data", 80),
        boxed("$ Leaders:  no data", 80),
        boxed("HOD Breaks:  0 symbols", 80),
        bottom_border(80),
    };
    for (std::uint16_t y = 0; y < 6; ++y) EXPECT_EQ(line_text(buffer, y), expected[y]) << "line " << y;
    // The same dot is green when connected, so its colour carries the state along with the word.
    EXPECT_EQ(cell_at(buffer, 1, "●").fg, tui::colors::red);
    EXPECT_EQ(cell_at(buffer, 2, "no data").fg, tui::colors::dark_gray);
    EXPECT_EQ(cell_at(buffer, 3, "no data").fg, tui::colors::dark_gray);
    // An empty HOD line keeps its count in the default colour, while the two lines above it show a
    // gray placeholder.
    EXPECT_EQ(cell_at(buffer, 4, "0 symbols").fg, tui::Color::terminal_default());
}

TEST(Header, ColoursFollowTheSpans) {
    const tui::Buffer buffer = draw(store_of(MARKET, true), 100);
    const tui::Color plain = tui::Color::terminal_default();
    // One row per piece of text: the buffer line to look on, the text to find there, and the
    // colour and weight expected of it.
    struct Expect {
        std::uint16_t y;
        const char* text;
        tui::Color fg;
        bool bold;
    };
    // The temporary vector is bound to the loop's range, so it lives until the loop ends and the
    // reference to each element stays valid.
    for (const Expect& e : std::vector<Expect>{
             {0, "tickstone", plain, false},
             {5, "v0.9.338", tui::colors::dark_gray, false},
             {5, "(198c1037)", tui::colors::dark_gray, false},
             {1, "●", tui::colors::green, false},
             {1, "Connected", plain, false},
             {1, "▲ 4", tui::colors::green, false},
             {1, "▼ 1", tui::colors::red, false},
             {1, "─ 1", tui::colors::dark_gray, false},
             {2, "Sectors:", tui::colors::dark_gray, false},
             {2, "Technology", plain, false},
             {2, "+2.3%", tui::colors::green, false},
             {2, "·", plain, false},
             {2, "-1.8%", tui::colors::red, false},
             {3, "$ Leaders:", tui::colors::dark_gray, false},
             {3, "MNOP", tui::colors::white, true},
             {3, "$12.3M", plain, false},
             {4, "HOD Breaks:", tui::colors::dark_gray, false},
             {4, "4 symbols", plain, false},
             {4, "Top:", plain, false},
             {4, "ABCD", tui::colors::yellow, true},
             {4, "7x", tui::colors::yellow, false},
         }) {
        const tui::Cell& cell = cell_at(buffer, e.y, e.text);
        EXPECT_EQ(cell.fg, e.fg) << e.text;
        EXPECT_EQ(cell.bold, e.bold) << e.text;
        // Checked for each entry, so a span that gained a background colour would fail here even
        // with the right foreground.
        EXPECT_EQ(cell.bg, plain) << e.text;
    }
    // The space between a leader's symbol and its amount is not bold.
    const std::uint16_t after_sym = testing_screen::column_of(buffer, 3, "MNOP") + 4;
    // MNOP is four columns wide, so its start plus 4 is the column just after it.
    EXPECT_FALSE(buffer.at(after_sym, 3).bold);
    // The box itself has no colour.
    EXPECT_EQ(buffer.at(0, 0).fg, plain);
    EXPECT_EQ(buffer.at(99, 5).fg, plain);
}

TEST(Header, SectorNamesAreCutToTwelveCharacters) {
    // The cut counts characters, not bytes: Télécommunic is 12 characters but 14 bytes in UTF-8,
    // and a byte cut would lose its last two letters. Twelve Chars is exactly 12 long and stays
    // whole.
    const tui::Buffer buffer = draw(store_of({{"A", 1.0, -3.0, "Communication Services", 0.0, 0},
                                              {"B", 1.0, 2.0, "Télécommunications", 0.0, 0},
                                              {"C", 1.0, 0.0, "Twelve Chars", 0.0, 0}},
                                             false),
                                    100);
    EXPECT_EQ(line_text(buffer, 2),
              boxed("Sectors:  Communicatio -3.0%  ·  Télécommunic +2.0%  ·  Twelve Chars +0.0%", 100));
    EXPECT_EQ(cell_at(buffer, 2, "-3.0%").fg, tui::colors::red);
    EXPECT_EQ(cell_at(buffer, 2, "+2.0%").fg, tui::colors::green);
    // A zero change is still printed with a plus sign, but in white rather than green.
    EXPECT_EQ(cell_at(buffer, 2, "+0.0%").fg, tui::colors::white);
}

TEST(Header, TwoEntriesHaveOneSeparator) {
    const tui::Buffer buffer =
        draw(store_of({{"AA", 1.0, 1.0, "One", 2e6, 3}, {"BB", 1.0, -2.0, "Two", 1e6, 2}}, true), 100);
    // Two comes first although its change is negative, since 2.0 is larger than 1.0 in size.
    EXPECT_EQ(line_text(buffer, 2), boxed("Sectors:  Two -2.0%  ·  One +1.0%", 100));
    EXPECT_EQ(line_text(buffer, 3), boxed("$ Leaders:  AA $2.0M  ·  BB $1.0M", 100));
    EXPECT_EQ(line_text(buffer, 4), boxed("HOD Breaks:  2 symbols  ·  Top: AA 3x  BB 2x", 100));
}

TEST(Header, LeaderAmountsUseTheDollarFormat) {
    const tui::Buffer buffer = draw(store_of({{"A", 1.0, std::nullopt, std::nullopt, 999.6, 0},
                                              {"B", 1.0, std::nullopt, std::nullopt, 999999.0, 0},
                                              {"C", 1.0, std::nullopt, std::nullopt, 1000000.0, 0}},
                                             true),
                                    100);
    // The step from dollars to K and from K to M looks at the amount before rounding. 999.6 is
    // below a thousand and rounds to $1000, and 999999 is below a million and rounds to $1000K.
    EXPECT_EQ(line_text(buffer, 3), boxed("$ Leaders:  C $1.0M  ·  B $1000K  ·  A $1000", 100));
    EXPECT_EQ(line_text(buffer, 4), boxed("HOD Breaks:  0 symbols", 100));
}

TEST(Header, LeadersOfABillionAndMoreAreInBillions) {
    const tui::Buffer buffer = draw(store_of({{"A", 1.0, std::nullopt, std::nullopt, 20'109'100'000.0, 0},
                                              {"B", 1.0, std::nullopt, std::nullopt, 999'950'000.0, 0},
                                              {"C", 1.0, std::nullopt, std::nullopt, 999'949'999.0, 0}},
                                             true),
                                    100);
    // Here the step follows the rounded figure instead: 999,950,000 would read as 1000.0M with one
    // decimal, so it becomes $1.0B, while one dollar less still gives $999.9M.
    EXPECT_EQ(line_text(buffer, 3), boxed("$ Leaders:  A $20.1B  ·  B $1.0B  ·  C $999.9M", 100));
}

TEST(Header, NarrowAreaCutsLinesAtTheRightEdge) {
    const tui::Buffer buffer = draw(store_of(MARKET, true), 30);
    EXPECT_EQ(line_text(buffer, 0), "┌ tickstone Scanner ─────────┐");
    // The 28 columns inside the box end exactly on the separator after the symbol count, so it
    // stands right beside the border. The cut text does not overwrite the border.
    EXPECT_EQ(line_text(buffer, 1), "│● Connected  │  6 symbols  ││");
    EXPECT_EQ(line_text(buffer, 2), "│Sectors:  Technology +2.3%  │");
    EXPECT_EQ(line_text(buffer, 5), "└─────── v0.9.338 (198c1037) ┘");
}

// The local time of day in these tests: UTC, whatever the machine's zone.
void use_utc() {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
}

// A steady moment and the wall clock at 14:30:00 UTC on some day.
ScreenClock clock_at(std::chrono::steady_clock::time_point steady) {
    // The integer division drops the part of a day, leaving a UTC midnight, and 52,200 seconds is
    // 14 hours 30 minutes after it.
    return ScreenClock{steady, std::chrono::system_clock::time_point{
                                   std::chrono::seconds{1'800'000'000 / 86'400 * 86'400 + 52'200}}};
}

struct AgeCase {
    const char* name;
    std::chrono::milliseconds age;
    bool connected;
    const char* line;  // line 1 inside the box
};

class DataAge : public testing::TestWithParam<AgeCase> {};

// Line 1 ends with the age of the last market message once it is past the
// threshold, whatever the connection state; below it, line 1 is as ever.
TEST_P(DataAge, EndsLineOneOncePastTheThreshold) {
    // Needed for the case older than an hour, whose text is a local time of day and would
    // otherwise vary with the machine.
    use_utc();
    const AgeCase& c = GetParam();
    MarketStore store = store_of(MARKET, c.connected);
    // Read once and used for both the message time and the clock, so the age is exactly c.age. A
    // second reading would push the case at the threshold past it.
    const auto now = std::chrono::steady_clock::now();
    store.market_updated = now - c.age;
    tui::Buffer buffer(100, 6);
    draw_header(store, buffer.area(), buffer, clock_at(now));
    EXPECT_EQ(line_text(buffer, 1), boxed(c.line, 100));
}

// Ten seconds exactly adds nothing, so the age must exceed the threshold. Units are cut, not
// rounded: 3 min 59 s reads as 3 min. Two hours and five minutes before 14:30 gives 12:25. The
// lambda turns each name into part of the test's name, so names must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataAge,
    testing::Values(AgeCase{"FreshDataAddsNothing", std::chrono::milliseconds{300}, true,
                            "● Connected  │  6 symbols  │  ▲ 4  ▼ 1  ─ 1"},
                    AgeCase{"AtTheThresholdAddsNothing", std::chrono::seconds{10}, true,
                            "● Connected  │  6 symbols  │  ▲ 4  ▼ 1  ─ 1"},
                    AgeCase{"QuietConnectionPastTheThreshold", std::chrono::milliseconds{15'400}, true,
                            "● Connected  │  6 symbols  │  ▲ 4  ▼ 1  ─ 1  ·  updated 15 s ago"},
                    AgeCase{"DisconnectedWithOldRows", std::chrono::seconds{42}, false,
                            "● Disconnected  │  6 symbols  │  ▲ 4  ▼ 1  ─ 1  ·  updated 42 s ago"},
                    AgeCase{"MinutesPastAMinute", std::chrono::seconds{3 * 60 + 59}, false,
                            "● Disconnected  │  6 symbols  │  ▲ 4  ▼ 1  ─ 1  ·  updated 3 min ago"},
                    AgeCase{"AClockTimePastAnHour", std::chrono::seconds{2 * 3600 + 5 * 60}, false,
                            "● Disconnected  │  6 symbols  │  ▲ 4  ▼ 1  ─ 1  ·  updated at 12:25"}),
    [](const testing::TestParamInfo<AgeCase>& info) { return std::string(info.param.name); });

TEST(Header, AgeIsCalmAndAbsentWithoutRowsOrMessages) {
    const auto now = std::chrono::steady_clock::now();
    MarketStore store = store_of(MARKET, true);
    store.market_updated = now - std::chrono::seconds{20};
    tui::Buffer buffer(100, 6);
    draw_header(store, buffer.area(), buffer, clock_at(now));
    // The note stays gray even though the store says it is connected and the data is 20 seconds
    // old.
    EXPECT_EQ(cell_at(buffer, 1, "updated").fg, tui::colors::dark_gray);

    MarketStore empty;
    empty.market_updated = now - std::chrono::seconds{20};  // a snapshot that emptied the store
    EXPECT_EQ(data_age_note(empty, clock_at(now)), "");
    EXPECT_EQ(data_age_note(store_of(MARKET, true), clock_at(now)), "");  // no message applied yet
}

// The same version is written out in bottom_border and in the colour table, so a new version means
// changing all three places.
TEST(Header, VersionTextIsTheProgramVersion) { EXPECT_EQ(VERSION_TEXT, "0.9.338 (198c1037)"); }

}  // namespace
}  // namespace scanner::ui
