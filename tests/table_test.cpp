/*
 * Draws the scanner's table, tab bar and footer into in-memory buffers and compares the resulting
 * text, colours and attributes cell by cell. A test fills a MarketStore or a ViewState, passes it
 * through draw_table or draw_tab_bar, and reads the buffer back with line_text, cell_at or fixed
 * column numbers. The expected lines are built from the header, tab and footer constants, so a
 * layout change usually begins there. Parameterised suites cover the search indicator and how the
 * tab bar shortens as the width falls. Tests share no mutable state, since each one builds its own
 * store and buffer.
 */
#include "ui/table.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "screen_text.hpp"
#include "support/buffer_text.hpp"
#include "support/rows.hpp"
#include "views/tabs.hpp"

namespace scanner::ui {
namespace {

using scanner::test_support::line_text;

using market::AhRow;
using market::MarketStore;
using market::SymbolRow;
using test_support::ah_row;
using test_support::symbol_row;
using testing_screen::cell_at;
using testing_screen::column_of;
using testing_screen::padded;

// The terminal's own default colour, used both for text without a colour rule and for backgrounds
// without a stripe or highlight.
constexpr tui::Color PLAIN = tui::Color::terminal_default();
// The column headers joined with no gaps: ten headers of 7 or 8 characters, 76 in all. The drawn
// line has nine more characters, one for the gap between each pair of neighbours, which makes 85.
const std::string MAIN_HEADER_TEXT =
    " Sym    Last    Chg%    Vol     RVol   Gap%    HOD     HOD#   $Vol    VPM   ";
const std::string AH_HEADER_TEXT = " Sym    Last    Chg%    Prev    Vol     $Vol   ";
// The header texts as drawn: one blank column between adjacent columns.
const std::string MAIN_HEADER_LINE =
    " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM   ";
// Six columns, 47 characters of header plus five gaps, 52 in all. The after-hours column offsets
// used further down, such as 44 for $Vol, count from the start of this line.
const std::string AH_HEADER_LINE = " Sym     Last     Chg%     Prev     Vol      $Vol   ";
// Ends in two spaces, so a test appends the position text directly, as in FOOTER_HELP + "1/1". The
// arrows take several bytes each, so size() is larger than the number of columns this text covers.
const std::string FOOTER_HELP = "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  ";
// The items take 80 columns and the eight single spaces between them bring the bar to 88. Column
// 88 is therefore the first one after the full bar, where the search indicator's two separating
// spaces begin.
const std::string TAB_ITEMS =
    "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]";

// A row with every column the Volume tab shows.
SymbolRow full_row() {
    // The values are picked to reach different colour rules in one row: a positive chg, a negative
    // gap, an rvol of exactly 2.0 and a non-zero hodc.
    return symbol_row({.sym = "ABCD",
                       .last = 12.5,
                       .chg = 3.2,
                       .vol = 1500,
                       .rvol = 2.0,
                       .gap = -4.5,
                       .hod = 13.0,
                       .hodc = 3,
                       .dvol = 2.5e6,
                       .vpm = 950});
}

// Inserting a row under a key the store already holds replaces the earlier row, so tests that want
// several lines must give each row its own symbol.
void put(MarketStore& store, const SymbolRow& row) { store.rows_by_symbol.insert_or_assign(row); }

// Draws the table into lines 0 to height-1 and the footer on line `height`.
tui::Buffer draw_table(const MarketStore& store, std::uint16_t width, std::uint16_t height) {
    // One line more than the table's height, because the footer is drawn below the table rather
    // than inside it. With height 3 the lines are 0 for the header, 1 and 2 for rows and 3 for the
    // footer.
    tui::Buffer buffer(width, static_cast<std::uint16_t>(height + 1));
    render_scanner_table(store, tui::Rect{0, 0, width, height}, tui::Rect{0, height, width, 1}, buffer);
    return buffer;
}

// The width is that of the bar alone. A terminal of 80 columns with a border on both sides
// corresponds to a width of 78 here.
tui::Buffer draw_tab_bar(const market::ViewState& view, std::uint16_t width) {
    tui::Buffer buffer(width, 1);
    render_tab_bar(view, buffer.area(), buffer);
    return buffer;
}

// Ties the column tables to the constants that the drawing tests compare with. If a column's width
// or header changes, this test fails beside the drawing tests and shows which table moved.
TEST(Columns, HeaderTextsJoinIntoTheHeaderLine) {
    std::string main_header;
    std::uint32_t main_width = 0;
    for (const auto& column : MAIN_COLUMNS) {
        // A header must already be padded to its column's width; a shorter one would shift the
        // headers that follow it away from their values.
        EXPECT_EQ(column.header.size(), column.width) << column.header;
        main_header += column.header;
        main_width += column.width + 1u;
    }
    EXPECT_EQ(main_header, MAIN_HEADER_TEXT);
    // The loop adds a gap after every column, the last one included, so one is taken off again: 76
    // + 10 - 1 = 85.
    EXPECT_EQ(main_width - 1, 85u);
    EXPECT_EQ(MAIN_HEADER_LINE.size(), 85u);

    std::string ah_header;
    std::uint32_t ah_width = 0;
    for (const auto& column : AH_COLUMNS) {
        EXPECT_EQ(column.header.size(), column.width) << column.header;
        ah_header += column.header;
        ah_width += column.width + 1u;
    }
    EXPECT_EQ(ah_header, AH_HEADER_TEXT);
    EXPECT_EQ(ah_width - 1, 52u);
    EXPECT_EQ(AH_HEADER_LINE.size(), 52u);
}

// The width counts the leading space: "ABCD" in 7 becomes one space, four letters and two spaces.
// An oversized text is returned whole, so ten letters give eleven characters, and cutting to the
// column is left to the table drawing, which LongValuesAreCutAtTheirColumnEdge checks.
TEST(CellText, PadsAfterOneLeadingSpaceAndNeverCuts) {
    EXPECT_EQ(cell_text("ABCD", Align::Left, 7), " ABCD  ");
    EXPECT_EQ(cell_text("12.50", Align::Right, 8), "   12.50");
    EXPECT_EQ(cell_text("3", Align::Right, 7), "      3");
    EXPECT_EQ(cell_text("ABCDEFGHIJ", Align::Left, 7), " ABCDEFGHIJ");
    EXPECT_EQ(cell_text("12345.68", Align::Right, 8), " 12345.68");
    EXPECT_EQ(cell_text("日本", Align::Left, 7), " 日本  ");  // padded by display columns
}

// Tab indices start at 0 while the titles start at 1, so index 2 selects "[3:Losers]".
TEST(TabBar, ListsTheTabsWithTheCurrentOneHighlighted) {
    market::ViewState view;
    view.tab = 2;
    const tui::Buffer buffer = draw_tab_bar(view, 100);
    EXPECT_EQ(TAB_ITEMS.size(), 88u);
    EXPECT_EQ(line_text(buffer, 0), padded(TAB_ITEMS, 100));
    const tui::Cell& current = cell_at(buffer, 0, "[3:Losers]");
    EXPECT_EQ(current.fg, tui::colors::black);
    EXPECT_EQ(current.bg, tui::colors::white);
    EXPECT_TRUE(current.bold);
    // The closing bracket of the third item, checked because the highlight has to span the item
    // from bracket to bracket and not only its first cell.
    EXPECT_EQ(buffer.at(column_of(buffer, 0, "]", 2), 0).bg, tui::colors::white);
    for (const char* other : {"[1:Volume]", "[8:All]", "[9:AH]"}) {
        EXPECT_EQ(cell_at(buffer, 0, other).fg, tui::colors::dark_gray) << other;
        EXPECT_EQ(cell_at(buffer, 0, other).bg, PLAIN) << other;
        EXPECT_FALSE(cell_at(buffer, 0, other).bold) << other;
    }
    // The single spaces between the items carry no style.
    EXPECT_EQ(buffer.at(10, 0).fg, PLAIN);
}

// Index 8 is the after-hours tab, whose highlight is cyan instead of the white used for the symbol
// tabs.
TEST(TabBar, AfterHoursTabIsBlackOnCyan) {
    market::ViewState view;
    view.tab = 8;
    const tui::Buffer buffer = draw_tab_bar(view, 100);
    const tui::Cell& current = cell_at(buffer, 0, "[9:AH]");
    EXPECT_EQ(current.fg, tui::colors::black);
    EXPECT_EQ(current.bg, tui::colors::cyan);
    EXPECT_TRUE(current.bold);
    EXPECT_EQ(cell_at(buffer, 0, "[1:Volume]").fg, tui::colors::dark_gray);
}

// One state of the search field and the text expected right after the full tab items. An empty
// suffix means that no indicator is drawn, and colour is then not checked.
struct SearchIndicatorCase {
    const char* name;
    bool search_mode;
    std::string search_text;
    std::string suffix;
    tui::Color colour;
};

class TabBarSearch : public testing::TestWithParam<SearchIndicatorCase> {};

// A width of 120 holds the 88 columns of items and the longest suffix here, so the shortened forms
// of the bar don't come into play.
TEST_P(TabBarSearch, EndsWithTheSearchIndicator) {
    const SearchIndicatorCase& c = GetParam();
    market::ViewState view;
    view.search_mode = c.search_mode;
    view.search_text = c.search_text;
    const tui::Buffer buffer = draw_tab_bar(view, 120);
    EXPECT_EQ(line_text(buffer, 0), padded(TAB_ITEMS + c.suffix, 120));
    if (!c.suffix.empty()) {
        // Columns 88 and 89 are the unstyled separator and the coloured text starts at 90. For "
        // Search: _", 11 characters long, the last coloured column is 88 + 11 - 1 = 98.
        EXPECT_EQ(buffer.at(88, 0).fg, PLAIN);
        EXPECT_EQ(buffer.at(90, 0).fg, c.colour);
        EXPECT_EQ(buffer.at(static_cast<std::uint16_t>(88 + testing_screen::code_points(c.suffix) - 1), 0).fg,
                  c.colour);
    }
}

// While typing, the indicator appears even with no text yet and ends in an underscore as the
// cursor. Outside search mode it appears only when a text is still filtering. The text keeps the
// case in which it was typed, although matching ignores it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabBarSearch,
    testing::Values(SearchIndicatorCase{"TypingEmpty", true, "", "  Search: _", tui::colors::yellow},
                    SearchIndicatorCase{"TypingAsTyped", true, "abC", "  Search: abC_", tui::colors::yellow},
                    SearchIndicatorCase{"Filter", false, "abC", "  Filter: abC", tui::colors::cyan},
                    SearchIndicatorCase{"Nothing", false, "", "", PLAIN}),
    [](const testing::TestParamInfo<SearchIndicatorCase>& info) { return std::string(info.param.name); });

// The full bar with this indicator needs 88 + 14 = 102 columns, so at 92 the other tabs shrink to
// digits, 42 + 14 = 56. At 20 even the current tab with the indicator, 10 + 14 = 24, is too wide,
// so the indicator stands alone and loses its two leading spaces.
TEST(TabBar, NarrowAreaKeepsTheCurrentTabAndTheWholeIndicator) {
    market::ViewState view;
    view.search_mode = true;
    view.search_text = "xyz";
    EXPECT_EQ(line_text(draw_tab_bar(view, 92), 0),
              padded("[1:Volume] [2] [3] [4] [5] [6] [7] [8] [9]  Search: xyz_", 92));
    EXPECT_EQ(line_text(draw_tab_bar(view, 20), 0), padded("Search: xyz_", 20));
}

// One width and view state with the bar expected for it. tab counts from 0, and shown leaves out
// the padding on the right.
struct NarrowBarCase {
    const char* name;
    std::uint16_t width;  // the inner width: the terminal's less the two borders
    std::size_t tab;
    bool search_mode;
    std::string search_text;
    std::string shown;
};

class NarrowTabBar : public testing::TestWithParam<NarrowBarCase> {};

TEST_P(NarrowTabBar, ShowsTheCurrentTabAndTheIndicator) {
    const NarrowBarCase& c = GetParam();
    market::ViewState view;
    view.tab = c.tab;
    view.search_mode = c.search_mode;
    view.search_text = c.search_text;
    const tui::Buffer buffer = draw_tab_bar(view, c.width);
    // line_text returns the line at its full width, so the trailing blanks are removed to let each
    // case state just the visible text.
    std::string line = line_text(buffer, 0);
    while (line.ends_with(' ')) line.pop_back();
    EXPECT_EQ(line, c.shown);
    const std::string title = "[" + std::string(views::TAB_SPECS[c.tab].title) + "]";
    // When the indicator takes the whole line the current tab is not drawn, so its highlight is
    // checked only in cases whose expected text contains it.
    if (c.shown.find(title) != std::string::npos) {
        const tui::Cell& current = cell_at(buffer, 0, title);
        EXPECT_EQ(current.fg, tui::colors::black);
        EXPECT_EQ(current.bg, c.tab == 8 ? tui::colors::cyan : tui::colors::white);
    }
    // The first and the last checked cell both need the mode's colour, so a long text cut to fit
    // must be coloured through its end and not just at the label.
    for (const char* indicator : {"Search:", "Filter:"}) {
        if (c.shown.find(indicator) == std::string::npos) continue;
        const tui::Color colour = c.search_mode ? tui::colors::yellow : tui::colors::cyan;
        EXPECT_EQ(cell_at(buffer, 0, indicator).fg, colour);
        EXPECT_EQ(buffer.at(static_cast<std::uint16_t>(testing_screen::code_points(c.shown) - 1), 0).fg,
                  colour);
    }
}

// 62 characters, longer than the 58 columns of the cases that use it, so it can't be shown whole
// even with the tabs removed.
const std::string LONG_TEXT = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The bar falls back in steps: full titles, digits for the other tabs, the current tab alone, the
// indicator alone, and last an indicator whose text loses its start behind an ellipsis. At 58
// columns "Search: ", the ellipsis and the cursor take 10, leaving 48 characters; a filter has no
// cursor and keeps 49. Wide characters take two columns each, so at 20 the ten free columns hold
// five of the six.
INSTANTIATE_TEST_SUITE_P(
    Cases, NarrowTabBar,
    testing::Values(
        // 80 columns: the other tabs by their digits, and the indicator in full.
        NarrowBarCase{"At80", 78, 0, false, "", "[1:Volume] [2] [3] [4] [5] [6] [7] [8] [9]"},
        NarrowBarCase{"At80AfterHours", 78, 8, false, "", "[1] [2] [3] [4] [5] [6] [7] [8] [9:AH]"},
        NarrowBarCase{"At80Searching", 78, 2, true, "abc",
                      "[1] [2] [3:Losers] [4] [5] [6] [7] [8] [9]  Search: abc_"},
        NarrowBarCase{"At80Filter", 78, 6, false, "abc",
                      "[1] [2] [3] [4] [5] [6] [7:Vol/Min] [8] [9]  Filter: abc"},
        // 100 columns: the full bar fits alone, but not with the search indicator.
        NarrowBarCase{"At100", 98, 0, false, "", TAB_ITEMS},
        NarrowBarCase{"At100Searching", 98, 0, true, "",
                      "[1:Volume] [2] [3] [4] [5] [6] [7] [8] [9]  Search: _"},
        NarrowBarCase{"At100Filter", 98, 3, false, "ab",
                      "[1] [2] [3] [4:Gaps] [5] [6] [7] [8] [9]  Filter: ab"},
        // 60 columns: a longer text leaves room for the current tab alone, then not even that.
        NarrowBarCase{"At60", 58, 1, false, "", "[1] [2:Gainers] [3] [4] [5] [6] [7] [8] [9]"},
        NarrowBarCase{"At60SearchingLonger", 58, 1, true, "abcdefghij", "[2:Gainers]  Search: abcdefghij_"},
        NarrowBarCase{"At60SearchLongerThanTheLine", 58, 1, true, LONG_TEXT,
                      "Search: \u2026" + LONG_TEXT.substr(LONG_TEXT.size() - 48) + "_"},
        NarrowBarCase{"At60FilterLongerThanTheLine", 58, 8, false, LONG_TEXT,
                      "Filter: \u2026" + LONG_TEXT.substr(LONG_TEXT.size() - 49)},
        NarrowBarCase{"WideCharactersCountTwice", 20, 0, true, "\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e",
                      "Search: \u2026\u672c\u8a9e\u65e5\u672c\u8a9e_"},
        NarrowBarCase{"TooNarrowForTheDigits", 30, 6, false, "", "[7:Vol/Min]"}),
    [](const testing::TestParamInfo<NarrowBarCase>& info) { return std::string(info.param.name); });

// Wherever the full bar fits with its indicator, it is drawn as it always was:
// every title in full, two spaces, the indicator.
TEST(TabBar, WhereTheFullBarFitsItIsUnchanged) {
    for (const bool search_mode : {false, true}) {
        for (const std::string text : {"", "a", "abcdefghijkl"}) {
            market::ViewState view;
            view.search_mode = search_mode;
            view.search_text = text;
            std::string full = TAB_ITEMS;
            if (search_mode) full += "  Search: " + text + "_";
            if (!search_mode && !text.empty()) full += "  Filter: " + text;
            // The range lies on both sides of the limit for each text: the full bar needs 88
            // columns without an indicator and 111 when searching for the twelve-letter text.
            for (std::uint16_t width = 60; width <= 130; ++width) {
                const std::string line = line_text(draw_tab_bar(view, width), 0);
                // Comparing size() with a width in columns works here because these texts and the
                // tab items are ASCII, one byte to a column.
                if (full.size() <= width) {
                    EXPECT_EQ(line, padded(full, width)) << width;
                } else {
                    EXPECT_NE(
                        line.find(search_mode ? "Search: " : (text.empty() ? "[1:Volume]" : "Filter: ")),
                        std::string::npos)
                        << width << " " << line;
                    if (search_mode) {
                        // The twelve letters with label and cursor need 21 columns, so even the
                        // narrowest width tried leaves the typed text uncut.
                        EXPECT_NE(line.find(text + "_"), std::string::npos) << width << line;
                    }
                }
            }
        }
    }
}

// The nine blanks written between the pieces of the expected row are the column gaps. Scaled
// values are rounded to the digits shown, so a volume of 1500 prints as 2K.
TEST(Table, FormatsEveryColumnOfARow) {
    MarketStore store;
    store.max_rows = 50;
    put(store, full_row());
    const tui::Buffer buffer = draw_table(store, 90, 3);
    EXPECT_EQ(line_text(buffer, 0), padded(MAIN_HEADER_LINE, 90));
    const std::string row = std::string(" ABCD  ") + " " + "   12.50" + " " + "   +3.2%" + " " + "      2K" +
                            " " + "   2.0x" + " " + "   -4.5%" + " " + "   13.00" + " " + "      3" + " " +
                            "   $2.5M" + " " + "    950";
    EXPECT_EQ(line_text(buffer, 1), padded(row, 90));
    EXPECT_EQ(line_text(buffer, 2), std::string(90, ' '));
    EXPECT_EQ(line_text(buffer, 3), padded(FOOTER_HELP + "1/1", 90));

    struct Expect {
        const char* text;
        tui::Color fg;
        bool bold;
    };
    // "3 " carries a trailing space because a bare "3" would also match inside "+3.2%"; with the
    // space it finds the HOD# value.
    for (const Expect& e : std::vector<Expect>{{"ABCD", tui::colors::white, true},
                                               {"12.50", PLAIN, false},
                                               {"+3.2%", tui::colors::green, false},
                                               {"2K", PLAIN, false},
                                               {"2.0x", tui::colors::cyan, false},
                                               {"-4.5%", tui::colors::red, false},
                                               {"13.00", PLAIN, false},
                                               {"3 ", tui::colors::yellow, false},
                                               {"$2.5M", PLAIN, false},
                                               {"950", PLAIN, false}}) {
        EXPECT_EQ(cell_at(buffer, 1, e.text).fg, e.fg) << e.text;
        EXPECT_EQ(cell_at(buffer, 1, e.text).bold, e.bold) << e.text;
        EXPECT_FALSE(cell_at(buffer, 1, e.text).underline) << e.text;
    }
}

// The header is drawn even for an empty store. Column 7 is a gap between two columns and 89 lies
// past the table's last column, 84, so the style has to fill the whole line and not just the
// header texts.
TEST(Table, HeaderLineIsWhiteBoldUnderlinedAcrossTheArea) {
    MarketStore store;
    const tui::Buffer buffer = draw_table(store, 90, 3);
    for (std::uint16_t x : {0, 7, 40, 84, 89}) {
        const tui::Cell& cell = buffer.at(x, 0);
        EXPECT_EQ(cell.fg, tui::colors::white) << x;
        EXPECT_TRUE(cell.bold) << x;
        EXPECT_TRUE(cell.underline) << x;
    }
}

// Absent values print "-" in dark grey; colours follow values, not texts.
TEST(Table, AbsentValuesAndColourRules) {
    MarketStore store;
    store.max_rows = 50;
    SymbolRow absent = symbol_row({.sym = "ABS", .last = 1.0, .vol = 3});
    SymbolRow near =
        symbol_row({.sym = "NEAR", .last = 1.0, .chg = -0.04, .vol = 2, .rvol = 1.99, .gap = 0.0});
    put(store, absent);
    put(store, near);
    const tui::Buffer buffer = draw_table(store, 90, 4);
    // ABS: last 1.00, chg -, vol 3, rvol -, gap -, hod -, hodc 0, dvol $0, vpm 0
    const std::string abs_row = std::string(" ABS   ") + " " + "    1.00" + " " + "       -" + " " +
                                "       3" + " " + "      -" + " " + "       -" + " " + "       -" + " " +
                                "      0" + " " + "      $0" + " " + "      0";
    EXPECT_EQ(line_text(buffer, 1), padded(abs_row, 90));
    // Columns end at 6, 15, 24, 33, 41, 50, 59, 67, 76 and 84.
    EXPECT_EQ(buffer.at(24, 1).symbol, "-");
    EXPECT_EQ(buffer.at(24, 1).fg, tui::colors::dark_gray);  // chg
    EXPECT_EQ(buffer.at(41, 1).fg, tui::colors::dark_gray);  // rvol
    EXPECT_EQ(buffer.at(50, 1).fg, tui::colors::dark_gray);  // gap
    EXPECT_EQ(buffer.at(59, 1).symbol, "-");
    EXPECT_EQ(buffer.at(59, 1).fg, PLAIN);                   // hod is plain even when "-"
    EXPECT_EQ(buffer.at(67, 1).fg, tui::colors::dark_gray);  // hodc 0

    // 1.99 prints as "2.0x" but is below the 2.0 that turned cyan in the full row, so it stays
    // white. In the same way -0.04 prints as "-0.0%" and is red for being negative, while an exact
    // zero is white.
    EXPECT_EQ(cell_at(buffer, 2, "2.0x").fg, tui::colors::white);
    EXPECT_EQ(cell_at(buffer, 2, "-0.0%").fg, tui::colors::red);
    EXPECT_EQ(cell_at(buffer, 2, "+0.0%").fg, tui::colors::white);
}

TEST(Table, StripesAlternateByScreenPositionAcrossTheWholeLine) {
    MarketStore store;
    store.max_rows = 50;
    // Falling volumes from 100 to 93 list the rows as S0 to S7, so the first symbol on screen
    // gives the scroll offset directly.
    for (int i = 0; i < 8; ++i)
        put(store, symbol_row({.sym = "S" + std::to_string(i), .last = 1.0, .vol = 100 - i}));
    for (std::size_t scroll : {0u, 1u, 3u}) {
        store.view.scroll = scroll;
        const tui::Buffer buffer = draw_table(store, 90, 5);
        EXPECT_EQ(line_text(buffer, 1).substr(0, 7), " S" + std::to_string(scroll) + "    ");
        for (std::uint16_t y = 1; y < 5; ++y) {
            // The first line below the header is plain whatever the scroll, so a given row changes
            // its background as the list moves by one. Tying the stripe to the row's index in the
            // list would fail at scroll 1 and 3.
            const tui::Color expected = (y - 1) % 2 == 0 ? PLAIN : STRIPE_BG;
            for (std::uint16_t x : {0, 7, 8, 50, 85, 89}) {
                EXPECT_EQ(buffer.at(x, y).bg, expected)
                    << "scroll " << scroll << " line " << y << " col " << x;
            }
        }
        // The header and the footer lie outside the striping and keep the default background.
        EXPECT_EQ(buffer.at(0, 0).bg, PLAIN);
        EXPECT_EQ(buffer.at(0, 5).bg, PLAIN);  // footer
    }
    EXPECT_EQ(STRIPE_BG, tui::Color::rgb(20, 20, 28));
}

// A scroll of 10 in a list of three is drawn as 2, the last index, so one row stays visible and
// the position reads 3/3 instead of counting past the end.
TEST(Table, ScrollPastTheEndShowsTheLastRow) {
    MarketStore store;
    store.max_rows = 50;
    for (int i = 0; i < 3; ++i)
        put(store, symbol_row({.sym = "R" + std::to_string(i), .last = 1.0, .vol = 10 - i}));
    store.view.scroll = 10;
    const tui::Buffer buffer = draw_table(store, 90, 5);
    EXPECT_EQ(line_text(buffer, 1).substr(0, 7), " R2    ");
    EXPECT_EQ(line_text(buffer, 2), std::string(90, ' '));
    EXPECT_EQ(buffer.at(0, 1).bg, PLAIN);
    EXPECT_EQ(line_text(buffer, 5), padded(FOOTER_HELP + "3/3", 90));
    EXPECT_EQ(store.view.scroll, 10u);  // drawing never changes the view
}

// A height of 4 leaves three lines under the header, which show indices 4, 5 and 6. The footer
// counts from 1, so a scroll of 4 reads as 5/10.
TEST(Table, WindowShowsRowsFromScrollAsFarAsTheAreaAllows) {
    MarketStore store;
    store.max_rows = 50;
    for (int i = 0; i < 10; ++i)
        put(store, symbol_row({.sym = "R" + std::to_string(i), .last = 1.0, .vol = 100 - i}));
    store.view.scroll = 4;
    const tui::Buffer buffer = draw_table(store, 90, 4);
    EXPECT_EQ(line_text(buffer, 1).substr(0, 7), " R4    ");
    EXPECT_EQ(line_text(buffer, 2).substr(0, 7), " R5    ");
    EXPECT_EQ(line_text(buffer, 3).substr(0, 7), " R6    ");
    EXPECT_EQ(line_text(buffer, 4), padded(FOOTER_HELP + "5/10", 90));
}

TEST(Table, EmptyListDrawsOnlyTheHeaderAndZeroPosition) {
    MarketStore store;
    store.max_rows = 50;
    const tui::Buffer buffer = draw_table(store, 90, 4);
    EXPECT_EQ(line_text(buffer, 0), padded(MAIN_HEADER_LINE, 90));
    for (std::uint16_t y = 1; y < 4; ++y) EXPECT_EQ(line_text(buffer, y), std::string(90, ' '));
    EXPECT_EQ(line_text(buffer, 4), padded(FOOTER_HELP + "0/0", 90));
}

// The symbol column keeps its leading space and six letters of the ten. 12345.678 becomes
// "12345.68", nine characters with the space, and loses its last digit at column 15, while
// 1234.567 fits its eight exactly. The slices include the gap after the column, which must stay
// blank.
TEST(Table, LongValuesAreCutAtTheirColumnEdge) {
    MarketStore store;
    store.max_rows = 50;
    put(store, symbol_row({.sym = "ABCDEFGHIJ", .last = 12345.678, .vol = 1, .hod = 1234.567}));
    const tui::Buffer buffer = draw_table(store, 90, 2);
    const std::string text = line_text(buffer, 1);
    EXPECT_EQ(text.substr(0, 8), " ABCDEF ");
    EXPECT_EQ(text.substr(8, 9), " 12345.6 ");
    EXPECT_EQ(text.substr(52, 9), " 1234.57 ");
}

// A heavily traded symbol's dollar volume fits the 7-character column whole
// instead of being cut from "$20109.1M" to "$20109.".
TEST(Table, BillionDollarVolumeFitsItsColumn) {
    MarketStore store;
    store.max_rows = 50;
    put(store, symbol_row({.sym = "BIG", .last = 1.0, .vol = 1, .dvol = 20'109'100'000.0}));
    const tui::Buffer buffer = draw_table(store, 90, 2);
    // The $Vol column starts at 69 on the main table and at 44 on the after-hours one. 999,950,000
    // lies just under a billion and must already print in B.
    EXPECT_EQ(line_text(buffer, 1).substr(69, 8), "  $20.1B");
    store.view.tab = views::AFTER_HOURS_TAB;
    store.after_hours = {ah_row({.sym = "LATE", .dvol = 999'950'000.0})};
    EXPECT_EQ(line_text(draw_table(store, 90, 2), 1).substr(44, 8), "   $1.0B");
}

TEST(Table, AfterHoursTabUsesItsOwnColumnsAndCyanHeader) {
    MarketStore store;
    store.max_rows = 0;  // does not limit the after-hours tab
    store.view.tab = views::AFTER_HOURS_TAB;
    // A last of 0 prints "-" but doesn't remove the row, as it would on the symbol tabs. 12.25
    // prints as 12.2 and 2500 as 2K, where a rule that always rounds halves up would give 12.3 and
    // 3K.
    const AhRow row =
        ah_row({.sym = "LATE", .last = 0.0, .prev = 0.5, .chg = 12.25, .vol = 2500, .dvol = 999.5});
    // The same row twice gives two lines and a total of 2: after-hours rows are a plain list, not
    // keyed by symbol.
    store.after_hours = {row, row};
    const tui::Buffer buffer = draw_table(store, 80, 4);
    EXPECT_EQ(line_text(buffer, 0), padded(AH_HEADER_LINE, 80));
    const std::string expected = std::string(" LATE  ") + " " + "       -" + " " + "  +12.2%" + " " +
                                 "  0.5000" + " " + "      2K" + " " + "   $1000";
    EXPECT_EQ(line_text(buffer, 1), padded(expected, 80));
    EXPECT_EQ(line_text(buffer, 2), padded(expected, 80));
    EXPECT_EQ(line_text(buffer, 4), padded(FOOTER_HELP + "1/2", 80));
    for (std::uint16_t x : {0, 30, 79}) {
        EXPECT_EQ(buffer.at(x, 0).fg, tui::colors::cyan);
        EXPECT_TRUE(buffer.at(x, 0).bold);
        EXPECT_TRUE(buffer.at(x, 0).underline);
    }
    EXPECT_EQ(cell_at(buffer, 1, "LATE").fg, tui::colors::white);
    EXPECT_EQ(cell_at(buffer, 1, "+12.2%").fg, tui::colors::green);
    EXPECT_EQ(cell_at(buffer, 1, "0.5000").fg, tui::colors::dark_gray);
    EXPECT_EQ(buffer.at(0, 2).bg, STRIPE_BG);
}

// A position at the largest size_t has to be clamped to the total before one is added for display,
// since adding first would wrap round to 0.
TEST(Footer, HelpAndPositionWithColours) {
    tui::Buffer buffer(100, 1);
    render_footer(std::numeric_limits<std::size_t>::max(), 3, buffer.area(), buffer);
    EXPECT_EQ(line_text(buffer, 0), padded(FOOTER_HELP + "3/3", 100));
    for (const char* key : {"1-9", "↑↓jk", "PgUp/PgDn", "/", "Esc", "q:"}) {
        EXPECT_EQ(cell_at(buffer, 0, key).fg, tui::colors::yellow) << key;
    }
    EXPECT_EQ(cell_at(buffer, 0, ":tabs").fg, PLAIN);
    EXPECT_EQ(cell_at(buffer, 0, ":quit").fg, PLAIN);
    EXPECT_EQ(cell_at(buffer, 0, "3/3").fg, tui::colors::dark_gray);

    // A fresh buffer keeps the text and colours of the first drawing out of the second check.
    tui::Buffer empty(100, 1);
    render_footer(0, 0, empty.area(), empty);
    EXPECT_EQ(line_text(empty, 0), padded(FOOTER_HELP + "0/0", 100));
}

}  // namespace
}  // namespace scanner::ui
