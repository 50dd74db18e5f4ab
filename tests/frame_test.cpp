/*
 * Checks the drawn screen as text: feed messages fill a store, keys or direct writes change its
 * view, compose_frame draws the store into a buffer, and the buffer's lines are compared with
 * expected pictures. Many tests compose once before a change and once after, and compare the two
 * frames line by line to show what moved and what did not. Access to the store goes through its
 * lock, taken for a single statement or a short block and released before the next compose takes
 * it again. Only the bell test draws to a terminal, a pseudo-terminal whose output it reads back.
 */
#include "ui/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "screen_text.hpp"
#include "support/apply_text.hpp"
#include "support/buffer_text.hpp"
#include "support/pty.hpp"
#include "ui/keys.hpp"
#include "ui/table.hpp"

namespace scanner::ui {
namespace {

using scanner::test_support::line_text;

using testing_screen::boxed;
using testing_screen::padded;
using testing_screen::repeat;

// Thirteen priced symbols and one unpriced, as the feed sends them.
constexpr std::string_view MARKET_SNAPSHOT = R"({"type":"snapshot","symbols":[
{"sym":"AAPL","name":"Apple Inc.","last":189.5,"chg":1.25,"vol":52000000,"rvol":1.1,"gap":0.4,"hod":190.2,"hodc":3,"dvol":9.854e9,"sector":"Technology","tc":120000,"vpm":85000},
{"sym":"TSLA","name":"Tesla, Inc.","last":242.1,"chg":-3.4,"vol":41000000,"rvol":2.6,"gap":-1.2,"hod":250.0,"hodc":0,"dvol":9.926e9,"sector":"Consumer Cyclical","tc":98000,"vpm":70000},
{"sym":"NVDA","name":"NVIDIA Corporation","last":480.25,"chg":4.75,"vol":38000000,"rvol":3.1,"gap":2.2,"hod":482,"hodc":9,"dvol":1.8e10,"sector":"Technology","tc":150000,"vpm":64000},
{"sym":"AMD","last":110.3,"chg":0.0,"vol":30500000,"rvol":null,"hod":111,"hodc":1,"dvol":3.36e9,"sector":"Technology","tc":60000,"vpm":52000},
{"sym":"SOFI","last":0.8123,"chg":12.5,"vol":25000000,"rvol":8.2,"gap":9.9,"hod":0.85,"hodc":14,"dvol":2.03e7,"sector":"Financial Services","tc":45000,"vpm":41000},
{"sym":"F","last":12.05,"chg":-0.75,"vol":22000000,"rvol":0.9,"gap":-0.1,"hod":12.3,"hodc":0,"dvol":2.65e8,"sector":"Consumer Cyclical","tc":30000,"vpm":36000},
{"sym":"PLTR","last":17.42,"chg":2.1,"vol":19999999,"rvol":1.99,"gap":1.0,"hod":17.8,"hodc":2,"dvol":3.48e8,"sector":"Technology","tc":28000,"vpm":33333},
{"sym":"NIO","last":5.5,"chg":-6.6,"vol":15000000,"rvol":2.0,"gap":-4.0,"hod":5.9,"hodc":0,"dvol":8.25e7,"sector":"Consumer Cyclical","tc":22000,"vpm":25000},
{"sym":"MARA","last":9.99,"chg":7.3,"vol":9999999,"rvol":4.4,"gap":5.5,"hod":10.1,"hodc":5,"dvol":9.99e7,"sector":"Financial Services","tc":21000,"vpm":16666},
{"sym":"XOM","last":104,"chg":-1.1,"vol":8000000,"rvol":0.7,"gap":-0.3,"hod":105,"hodc":0,"dvol":8.32e8,"sector":"Energy","tc":15000,"vpm":13333},
{"sym":"CVX","last":150,"chg":-0.9,"vol":6000000,"rvol":0.8,"gap":-0.2,"hod":151,"hodc":0,"dvol":9e8,"sector":"Energy","tc":12000,"vpm":10000},
{"sym":"T","last":16.5,"chg":0.3,"vol":4500000,"rvol":0.6,"gap":0.0,"hod":16.6,"hodc":1,"dvol":7.4e7,"sector":"Communication Services","tc":9000,"vpm":7500},
{"sym":"LONGSYMBOL","last":1,"chg":null,"vol":1000,"hod":1,"hodc":0,"dvol":1000,"tc":1,"vpm":2},
{"sym":"ZERO","last":0,"chg":5.0,"vol":99999999,"hod":0,"hodc":0,"dvol":0,"tc":0,"vpm":0}
]})";

const std::string TAB_ITEMS =
    "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]";
const std::string MAIN_HEADER_LINE =
    " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM   ";
// Ends in two spaces because the tests append the position, such as "1/13", directly to it.
const std::string FOOTER_HELP = "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  ";

// The title with its two spaces takes 19 columns and the corners 2, hence 21. The width must be at
// least that: the subtraction is unsigned and would wrap to a huge repeat count.
std::string top_border(std::size_t width) { return "┌ tickstone Scanner " + repeat("─", width - 21) + "┐"; }
// Here the version text with its spaces takes 21 columns and the corners 2, so the width must be
// at least 23. A change of the version's length changes this number as well.
std::string bottom_border(std::size_t width) {
    return "└" + repeat("─", width - 23) + " v0.9.338 (198c1037) ┘";
}
std::string plain_top(std::size_t width) { return "┌" + repeat("─", width - 2) + "┐"; }
std::string plain_bottom(std::size_t width) { return "└" + repeat("─", width - 2) + "┘"; }

// A store filled the way the program fills it: through the feed's messages.
struct FedStore {
    market::SharedStore shared{50};

    // The snapshot brings symbols but not the connection state, which is set on its own; the
    // header's "● Connected" depends on it.
    FedStore() {
        test_support::apply_message(shared, MARKET_SNAPSHOT);
        market::set_connected(shared, true);
    }

    // Each call draws into a fresh buffer, so nothing of an earlier frame can remain in the
    // result. The lock is held for the whole drawing, and a test that holds the lock itself gives
    // it up before calling this.
    tui::Buffer compose(std::uint16_t width, std::uint16_t height) {
        tui::Buffer buffer(width, height);
        const market::StoreLock locked = shared.lock();
        compose_frame(*locked, buffer);
        return buffer;
    }
};

// The height is asserted first because the loop indexes the picture by the buffer's lines; a
// shorter picture would be read past its end.
void expect_picture(const tui::Buffer& buffer, const std::vector<std::string>& picture) {
    ASSERT_EQ(buffer.height(), picture.size());
    for (std::uint16_t y = 0; y < buffer.height(); ++y)
        EXPECT_EQ(line_text(buffer, y), picture[y]) << "line " << y;
}

TEST(Frame, FullScreenOf24LinesMatchesThePicture) {
    FedStore store;
    const tui::Buffer buffer = store.compose(100, 24);
    // Rows come in order of volume. ZERO has the largest volume of all but no price, so it is
    // absent; LONGSYMBOL is thirteenth and finds no room. AMD shows that a null rvol and a missing
    // gap both read as a dash, while T's gap of 0.0 is a real value and reads "+0.0%".
    const std::vector<std::string> rows{
        " AAPL     189.50    +1.2%    52.0M    1.1x    +0.4%   190.20       3    $9.9B     85K",
        " TSLA     242.10    -3.4%    41.0M    2.6x    -1.2%   250.00       0    $9.9B     70K",
        " NVDA     480.25    +4.8%    38.0M    3.1x    +2.2%   482.00       9   $18.0B     64K",
        " AMD      110.30    +0.0%    30.5M       -        -   111.00       1    $3.4B     52K",
        " SOFI     0.8123   +12.5%    25.0M    8.2x    +9.9%   0.8500      14   $20.3M     41K",
        " F         12.05    -0.8%    22.0M    0.9x    -0.1%    12.30       0  $265.0M     36K",
        " PLTR      17.42    +2.1%    20.0M    2.0x    +1.0%    17.80       2  $348.0M     33K",
        " NIO        5.50    -6.6%    15.0M    2.0x    -4.0%     5.90       0   $82.5M     25K",
        " MARA       9.99    +7.3%    10.0M    4.4x    +5.5%    10.10       5   $99.9M     17K",
        " XOM      104.00    -1.1%     8.0M    0.7x    -0.3%   105.00       0  $832.0M     13K",
        " CVX      150.00    -0.9%     6.0M    0.8x    -0.2%   151.00       0  $900.0M     10K",
        " T         16.50    +0.3%     4.5M    0.6x    +0.0%    16.60       1   $74.0M      8K",
    };
    // The 24 lines are 6 of header, then the body's border, tab bar, blank line and column header,
    // 12 rows, the footer and the closing border. The summaries are computed from the snapshot:
    // Financial Services is the mean of SOFI 12.5 and MARA 7.3, which is 9.9, and the 7 HOD breaks
    // are the priced symbols whose hodc is above zero.
    std::vector<std::string> picture{
        top_border(100),
        boxed("● Connected  │  13 symbols  │  ▲ 7  ▼ 5  ─ 1", 100),
        boxed("Sectors:  Financial Se +9.9%  ·  Consumer Cyc -3.6%  ·  Technology +2.0%", 100),
        boxed("$ Leaders:  NVDA $18.0B  ·  TSLA $9.9B  ·  AAPL $9.9B", 100),
        boxed("HOD Breaks:  7 symbols  ·  Top: SOFI 14x  NVDA 9x  MARA 5x", 100),
        bottom_border(100),
        plain_top(100),
        boxed(TAB_ITEMS, 100),
        boxed("", 100),
        boxed(MAIN_HEADER_LINE, 100),
    };
    for (const std::string& row : rows) picture.push_back(boxed(row, 100));
    picture.push_back(boxed(FOOTER_HELP + "1/13", 100));
    picture.push_back(plain_bottom(100));
    expect_picture(buffer, picture);

    // Stripes cover the table's width inside the border, by screen position.
    EXPECT_EQ(buffer.at(1, 10).bg, tui::Color::terminal_default());
    EXPECT_EQ(buffer.at(1, 11).bg, STRIPE_BG);
    EXPECT_EQ(buffer.at(98, 11).bg, STRIPE_BG);
    EXPECT_EQ(buffer.at(0, 11).bg, tui::Color::terminal_default());
    EXPECT_EQ(buffer.at(99, 11).bg, tui::Color::terminal_default());
}

TEST(Frame, HelpCoversTheTableUntilTheNextKey) {
    FedStore store;
    const tui::Buffer before = store.compose(100, 30);
    market::set_connected(store.shared, true);
    // The lock is a temporary that lives until the end of this statement, so the compose that
    // follows can take it again. 18 is the number of rows a 30-line frame shows.
    handle_key(tui::KeyEvent{.code = tui::KeyCode::Char, .ch = '?'}, *store.shared.lock(), 18);
    const tui::Buffer shown = store.compose(100, 30);
    // Inside the body's border below the tab bar (lines 8 to 28), centred:
    // the two modes side by side, as one column does not fit there.
    for (std::uint16_t y = 0; y < 10; ++y) EXPECT_EQ(line_text(shown, y), line_text(before, y)) << y;
    EXPECT_EQ(line_text(shown, 10), "│┌ Keys " + testing_screen::repeat("─", 90) + "┐│");
    EXPECT_NE(line_text(shown, 11).find("││ Normal mode "), std::string::npos) << line_text(shown, 11);
    EXPECT_NE(line_text(shown, 11).find(" Search mode "), std::string::npos) << line_text(shown, 11);
    EXPECT_NE(line_text(shown, 26).find(" any key closes ┘│"), std::string::npos) << line_text(shown, 26);
    for (std::uint16_t y = 27; y < 30; ++y) EXPECT_EQ(line_text(shown, y), line_text(before, y)) << y;

    // The footer lists q as quit, but here it only closes the help. Comparing all 30 lines would
    // show a remnant of the window anywhere, or a change the key made to the view.
    handle_key(tui::KeyEvent{.code = tui::KeyCode::Char, .ch = 'q'}, *store.shared.lock(), 18);
    const tui::Buffer closed = store.compose(100, 30);
    for (std::uint16_t y = 0; y < 30; ++y) EXPECT_EQ(line_text(closed, y), line_text(before, y)) << y;
}

// Twelve is the smallest height with a complete body: 6 header lines plus two borders, tab bar,
// blank line, column header and footer. That leaves no line for rows, yet the footer still gives
// the position.
TEST(Frame, TwelveLinesShowTheTableHeaderAndFooterWithoutRows) {
    FedStore store;
    const tui::Buffer buffer = store.compose(100, 12);
    EXPECT_EQ(line_text(buffer, 6), plain_top(100));
    EXPECT_EQ(line_text(buffer, 7), boxed(TAB_ITEMS, 100));
    EXPECT_EQ(line_text(buffer, 8), boxed("", 100));
    EXPECT_EQ(line_text(buffer, 9), boxed(MAIN_HEADER_LINE, 100));
    EXPECT_EQ(line_text(buffer, 10), boxed(FOOTER_HELP + "1/13", 100));
    EXPECT_EQ(line_text(buffer, 11), plain_bottom(100));
}

// One line fewer than the body needs, so its contents are left out altogether instead of being
// cut: the three lines inside the border stay blank.
TEST(Frame, ElevenLinesShowOnlyTheBodyBorder) {
    FedStore store;
    const tui::Buffer buffer = store.compose(100, 11);
    EXPECT_EQ(line_text(buffer, 5), bottom_border(100));
    EXPECT_EQ(line_text(buffer, 6), plain_top(100));
    for (std::uint16_t y = 7; y < 10; ++y) EXPECT_EQ(line_text(buffer, y), boxed("", 100)) << y;
    EXPECT_EQ(line_text(buffer, 10), plain_bottom(100));
}

TEST(Frame, SixLinesShowOnlyTheHeader) {
    FedStore store;
    const tui::Buffer buffer = store.compose(100, 6);
    EXPECT_EQ(line_text(buffer, 0), top_border(100));
    EXPECT_EQ(line_text(buffer, 1), boxed("● Connected  │  13 symbols  │  ▲ 7  ▼ 5  ─ 1", 100));
    EXPECT_EQ(line_text(buffer, 5), bottom_border(100));
}

// Both directions are short here. The text is cut at the 38 columns inside the border, and the
// bottom border moves up to the last line there is, so the box still closes.
TEST(Frame, ShorterThanTheHeaderCutsTheHeader) {
    FedStore store;
    const tui::Buffer buffer = store.compose(40, 3);
    EXPECT_EQ(line_text(buffer, 0), "┌ tickstone Scanner " + repeat("─", 19) + "┐");
    EXPECT_EQ(line_text(buffer, 1), boxed("● Connected  │  13 symbols  │  ▲ 7  ▼ ", 40));
    EXPECT_EQ(line_text(buffer, 2), "└" + repeat("─", 17) + " v0.9.338 (198c1037) ┘");
}

TEST(Frame, TinyAndEmptyBuffersDoNotFail) {
    FedStore store;
    // Sizes with no cells, with no room between the borders, and, at 7 and 8 lines, with one or
    // two lines left below the header. Getting through compose is the point; the width check only
    // confirms which buffer came back.
    for (auto [width, height] : std::vector<std::pair<std::uint16_t, std::uint16_t>>{
             {0, 0}, {1, 1}, {2, 2}, {1, 30}, {100, 7}, {100, 8}, {3, 24}}) {
        const tui::Buffer buffer = store.compose(width, height);
        EXPECT_EQ(buffer.width(), width);
    }
}

TEST(Frame, ScrolledSearchOnAnotherTabFollowsTheView) {
    FedStore store;
    {
        const market::StoreLock locked = store.shared.lock();
        // '2' picks Gainers and '/' opens the search, so the 'a' after it is taken as search text
        // and not as the key that shows the alerts. The enclosing block releases the lock before
        // the frame is composed.
        for (char32_t ch : {U'2', U'/', U'a'}) {
            handle_key(tui::KeyEvent{.code = tui::KeyCode::Char, .ch = ch}, *locked, 12);
        }
    }
    // The wider frame is needed for the tab bar: the tabs take 88 columns and "  Search: a_"
    // another 12, while a 100-column frame has only 98 inside its border.
    const tui::Buffer buffer = store.compose(110, 24);
    EXPECT_EQ(line_text(buffer, 7), boxed(TAB_ITEMS + "  Search: a_", 110));
    // Gainers whose symbol or name holds "A": MARA 7.3, NVDA 4.75, AAPL 1.25.
    EXPECT_EQ(line_text(buffer, 10).substr(0, 10), "│ MARA  ");
    // substr counts bytes, and the border character takes three of them in UTF-8, so 10 bytes are
    // the border and the 7 characters after it.
    EXPECT_EQ(line_text(buffer, 11).substr(0, 10), "│ NVDA  ");
    EXPECT_EQ(line_text(buffer, 12).substr(0, 10), "│ AAPL  ");
    EXPECT_EQ(line_text(buffer, 13), boxed("", 110));
    EXPECT_EQ(line_text(buffer, 22), boxed(FOOTER_HELP + "1/3", 110));
    const tui::Cell& current = testing_screen::cell_at(buffer, 7, "[2:Gainers]");
    EXPECT_EQ(current.bg, tui::colors::white);
}

TEST(Frame, AfterHoursTabShowsTheReceivedList) {
    FedStore store;
    test_support::apply_message(store.shared, R"({"type":"afterhours","symbols":[
        {"sym":"LATE","name":"Late Mover","last":3.3,"prev":3.0,"chg":10.0,"vol":2500,"dvol":8250.0},
        {"sym":"NITE","last":0.5,"prev":0.4,"chg":25.0,"vol":999999,"dvol":499999.5}]})");
    // The tab index counts from zero, so 8 is the tab labelled 9.
    store.shared.lock()->view.tab = 8;
    const tui::Buffer buffer = store.compose(100, 24);
    EXPECT_EQ(line_text(buffer, 9), boxed(" Sym     Last     Chg%     Prev     Vol      $Vol   ", 100));
    // The rows keep the order of the message: LATE stays first although NITE has the larger
    // change, volume and dollar volume.
    EXPECT_EQ(line_text(buffer, 10), boxed(" LATE       3.30   +10.0%     3.00       2K      $8K", 100));
    EXPECT_EQ(line_text(buffer, 11), boxed(" NITE     0.5000   +25.0%   0.4000    1000K    $500K", 100));
    EXPECT_EQ(line_text(buffer, 22), boxed(FOOTER_HELP + "1/2", 100));
    EXPECT_EQ(testing_screen::cell_at(buffer, 7, "[9:AH]").bg, tui::colors::cyan);
}

// Symbols, names and sectors come from outside: a control character in them
// must never reach the terminal, only its visible replacement.
TEST(Frame, ControlCharactersInFeedTextsAreShownAsReplacementCharacters) {
    market::SharedStore shared(50);
    test_support::apply_message(shared, R"({"type":"snapshot","symbols":[
        {"sym":"\u001b[2J","name":"bell\u0007","last":5,"chg":1,"vol":3,"hod":5,"hodc":2,"dvol":9e6,"sector":"\u009bEvil","tc":1,"vpm":1},
        {"sym":"B\u0007","last":5,"chg":-1,"vol":2,"hod":5,"hodc":1,"dvol":8e6,"sector":"x\u001b]0;t\u0007","tc":1,"vpm":1},
        {"sym":"\u009b6n","last":5,"chg":2,"vol":1,"hod":5,"hodc":0,"dvol":7e6,"tc":1,"vpm":1}]})");
    {
        const market::StoreLock locked = shared.lock();
        ASSERT_EQ(locked->rows_by_symbol.size(), 3u);
        locked->view.search_text = "\x1b[31m";  // a filter that matches nothing, shown in the tab bar
    }
    tui::Buffer buffer(120, 24);
    {
        const market::StoreLock locked = shared.lock();
        compose_frame(*locked, buffer);
        // Clearing the filter brings the rows back for the second frame, so together the two
        // frames cover both the filter text and the symbol column.
        locked->view.search_text.clear();
    }
    tui::Buffer unfiltered(120, 24);
    compose_frame(*shared.lock(), unfiltered);

    std::size_t replacements = 0;
    for (const tui::Buffer* frame : {&buffer, &unfiltered}) {
        for (std::uint16_t y = 0; y < frame->height(); ++y) {
            for (std::uint16_t x = 0; x < frame->width(); ++x) {
                const std::string_view symbol = frame->at(x, y).symbol;
                // A cell can hold several bytes of UTF-8. Bytes below 0x20 never occur inside a
                // longer sequence, so they can be tested singly, but a C1 control needs its pair:
                // U+009B is 0xC2 0x9B. The header's "·" is 0xC2 0xB7 and passes, as its second
                // byte is above 0x9F.
                for (std::size_t i = 0; i < symbol.size(); ++i) {
                    const auto byte = static_cast<unsigned char>(symbol[i]);
                    EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << "line " << y << " column " << x;
                    // C1 controls are U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F.
                    EXPECT_FALSE(byte == 0xc2 && i + 1 < symbol.size() &&
                                 static_cast<unsigned char>(symbol[i + 1]) <= 0x9f)
                        << "line " << y << " column " << x;
                }
                if (symbol == "\xEF\xBF\xBD") ++replacements;
            }
        }
    }
    // Without this the test would also pass if the control characters were simply dropped, or if
    // the texts were not drawn at all.
    EXPECT_GT(replacements, 0u);
    // The text was put into the view without opening the search, so the bar labels it "Filter" and
    // not "Search" as it does while typing.
    EXPECT_NE(line_text(buffer, 7).find("[9:AH]  Filter: �[31m "), std::string::npos);
    EXPECT_NE(line_text(unfiltered, 3).find("�[2J $9.0M"), std::string::npos);  // leader "\x1b[2J"
    EXPECT_NE(line_text(unfiltered, 2).find("�Evil"), std::string::npos);       // sector "\x9bEvil"
    EXPECT_NE(line_text(unfiltered, 10).find("│ �[2J "), std::string::npos);    // the Volume tab's first row
}

TEST(Frame, PageRowsFollowTheHeight) {
    // The result is the height less the 12 lines around the rows, and never below zero: 24 gives
    // 12, 13 gives 1. For 11 a plain unsigned subtraction would wrap to a huge count, which is why
    // heights under 12 are listed.
    const struct {
        std::uint16_t height;
        std::uint16_t rows;
    } cases[] = {{0, 0}, {1, 0}, {6, 0}, {11, 0}, {12, 0}, {13, 1}, {24, 12}, {50, 38}, {65535, 65523}};
    for (const auto& c : cases) EXPECT_EQ(page_rows(c.height), c.rows) << c.height;
}

TEST(Frame, PageRowsAreTheRowLinesTheFrameShows) {
    // Forty priced symbols, more than any of these frames has room for.
    std::string snapshot = R"({"type":"snapshot","symbols":[)";
    // Numbering from 10 to 49 gives each symbol the same length and the common start "ROW", by
    // which the row lines are counted below.
    for (int i = 0; i < 40; ++i) {
        if (i > 0) snapshot += ",";
        snapshot += R"({"sym":"ROW)" + std::to_string(10 + i) + R"(","last":5,"chg":1,"vol":)" +
                    std::to_string(1000 + i) + R"(,"hod":5,"hodc":0,"dvol":5000,"tc":1,"vpm":1})";
    }
    snapshot += "]}";
    market::SharedStore shared(100);
    test_support::apply_message(shared, snapshot);

    for (std::uint16_t height = 6; height <= 30; ++height) {
        tui::Buffer buffer(100, height);
        compose_frame(*shared.lock(), buffer);
        std::uint16_t row_lines = 0;
        for (std::uint16_t y = 0; y < height; ++y) {
            if (line_text(buffer, y).starts_with("│ ROW")) ++row_lines;
        }
        // page_rows works from the height alone, without drawing. A layout change that adds or
        // removes a line around the rows must change it too, and this comparison fails if only one
        // of them moves.
        EXPECT_EQ(page_rows(height), row_lines) << height;
    }
}

tui::KeyEvent char_key(char32_t ch) { return tui::KeyEvent{.code = tui::KeyCode::Char, .ch = ch}; }

// New highs for SOFI and NVDA and a move of MARA across +10%, as updates.
void trade(market::SharedStore& shared) {
    // Needs the snapshot applied first, since alerts come from the difference to it. SOFI's hodc
    // goes from 14 to 15. NVDA's goes from 9 to 10 while its change passes 5, from 4.75 to 5.3,
    // which makes two alerts. MARA's change goes from 7.3 to 10.6, but its hodc stays 5, so its
    // higher hod gives no new-high alert.
    test_support::apply_message(shared, R"({"type":"update","symbols":[
{"sym":"SOFI","name":"SoFi","last":0.8300,"chg":14.9,"vol":26000000,"rvol":8.3,"gap":9.9,"hod":0.86,"hodc":15,"dvol":2.1e7,"tc":45001,"vpm":41000},
{"sym":"NVDA","name":"NVIDIA Corporation","last":483,"chg":5.3,"vol":38100000,"rvol":3.1,"gap":2.2,"hod":483,"hodc":10,"dvol":1.8e10,"tc":150001,"vpm":64000},
{"sym":"MARA","last":10.3,"chg":10.6,"vol":10000000,"rvol":4.4,"gap":5.5,"hod":10.3,"hodc":5,"dvol":1.0e8,"tc":21001,"vpm":16666}]})");
}

// The pane takes the lower third of the table's lines, at least five: on 24
// lines the table keeps its header and 7 rows, the footer stays where it was.
TEST(Frame, TheAlertsPaneTakesTheLowerPartOfTheTable) {
    FedStore store;
    trade(store.shared);
    // Taken after the trades, which change the rows as well, so the pane is the only difference
    // between the two frames.
    const tui::Buffer before = store.compose(100, 24);
    handle_key(char_key('a'), *store.shared.lock(), 12);
    const tui::Buffer shown = store.compose(100, 24);
    for (std::uint16_t y = 0; y < 17; ++y) EXPECT_EQ(line_text(shown, y), line_text(before, y)) << y;
    EXPECT_EQ(line_text(shown, 17), "│─ Alerts ─ bell off " + repeat("─", 78) + "│");
    // Newest first; one row's events in table order (NVDA's new high, then its +5%).
    const std::vector<std::string> alerts{
        " MARA   +10%            10.30  +10.6%", " NVDA   +5%            483.00   +5.3%",
        " NVDA   new high 10x   483.00   +5.3%", " SOFI   new high 15x   0.8300  +14.9%"};
    for (std::uint16_t i = 0; i < 4; ++i) {
        // The time of an alert differs from run to run, so the line is compared from after it. The
        // sample time only supplies the length in bytes; in columns the space and the time take 9
        // of the 98 inside the border.
        const std::string line = line_text(shown, static_cast<std::uint16_t>(18 + i));
        EXPECT_EQ(line.substr(std::string("│ 12:34:56").size()), padded(alerts[i], 98 - 9) + "│") << line;
    }
    EXPECT_EQ(line_text(shown, 22), line_text(before, 22));  // the footer
    EXPECT_EQ(testing_screen::cell_at(shown, 18, "+10%").fg, tui::colors::green);
    EXPECT_EQ(testing_screen::cell_at(shown, 20, "new high").fg, tui::colors::yellow);

    // "bell on" is one character shorter than "bell off", so the rule after it grows from 78 to
    // 79.
    handle_key(char_key('b'), *store.shared.lock(), 12);
    EXPECT_EQ(line_text(store.compose(100, 24), 17), "│─ Alerts ─ bell on " + repeat("─", 79) + "│");

    // "a" again gives the table its lines back: the screen as before.
    handle_key(char_key('a'), *store.shared.lock(), 12);
    handle_key(char_key('b'), *store.shared.lock(), 12);
    const tui::Buffer closed = store.compose(100, 24);
    for (std::uint16_t y = 0; y < 24; ++y) EXPECT_EQ(line_text(closed, y), line_text(before, y)) << y;
}

TEST(Frame, OnASmallTerminalThePaneTakesTheWholeTable) {
    FedStore store;
    trade(store.shared);
    handle_key(char_key('a'), *store.shared.lock(), 4);
    // The table's lines are 9 to 14. Five for the pane would leave the table a single line, its
    // column header with no rows under it, so the pane takes all six and its title stands where
    // the column header was.
    const tui::Buffer shown = store.compose(100, 17);  // a table of 6 lines
    EXPECT_EQ(line_text(shown, 9), "│─ Alerts ─ bell off " + repeat("─", 78) + "│");
    EXPECT_NE(line_text(shown, 10).find(" MARA   +10%"), std::string::npos) << line_text(shown, 10);
    EXPECT_EQ(line_text(shown, 15), boxed(FOOTER_HELP + "1/13", 100));
}

// The ordered column's header ends in an arrow; the rows follow the column.
TEST(Frame, AChosenOrderMarksItsColumn) {
    FedStore store;
    // Each press moves to the next column, beginning with Sym, so the fifth reaches RVol. A newly
    // chosen column starts in descending order.
    for (int i = 0; i < 5; ++i) handle_key(char_key('s'), *store.shared.lock(), 12);  // RVol
    const tui::Buffer by_rvol = store.compose(100, 24);
    EXPECT_EQ(
        line_text(by_rvol, 9),
        boxed(" Sym     Last     Chg%     Vol      RVol ↓  Gap%     HOD      HOD#    $Vol     VPM   ", 100));
    // The order uses the values as received, not as shown: NIO's 2.0 comes before PLTR's 1.99
    // although both read "2.0x".
    const std::vector<std::string> order{"SOFI", "MARA", "NVDA", "TSLA", "NIO", "PLTR"};
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_TRUE(line_text(by_rvol, static_cast<std::uint16_t>(10 + i)).starts_with("│ " + order[i] + " "))
            << line_text(by_rvol, static_cast<std::uint16_t>(10 + i));
    }
    // Turns the direction round and keeps the column, so the arrow changes while the header stays
    // in place.
    handle_key(char_key('S'), *store.shared.lock(), 12);
    const tui::Buffer reversed = store.compose(100, 24);
    EXPECT_NE(line_text(reversed, 9).find(" RVol ↑  Gap%"), std::string::npos) << line_text(reversed, 9);
    // Rows without rvol count as 0.0, first in ascending order, in the walk's order.
    EXPECT_TRUE(line_text(reversed, 10).starts_with("│ AMD ")) << line_text(reversed, 10);

    // Through the columns and back to the tab's own: the screen as it began.
    const tui::Buffer own = FedStore().compose(100, 24);
    // Six more presses pass the five columns after RVol and then return to the tab's own order,
    // eleven steps in the full round. The reversed direction must not carry over into it.
    for (int i = 0; i < 6; ++i) handle_key(char_key('s'), *store.shared.lock(), 12);
    const tui::Buffer back = store.compose(100, 24);
    for (std::uint16_t y = 6; y < 24; ++y) EXPECT_EQ(line_text(back, y), line_text(own, y)) << y;
}

TEST(Frame, EnterShowsTheFirstRowWholeUntilTheNextKey) {
    FedStore store;
    const tui::Buffer before = store.compose(100, 30);
    handle_key(tui::KeyEvent{.code = tui::KeyCode::Enter}, *store.shared.lock(), 18);
    const tui::Buffer shown = store.compose(100, 30);
    std::string screen;
    // The lines are joined so that a field can be looked for without fixing its place in the
    // window, and so that a failure prints the whole screen.
    for (std::uint16_t y = 0; y < 30; ++y) screen += line_text(shown, y) + "\n";
    EXPECT_NE(screen.find("┌ AAPL ─"), std::string::npos) << screen;
    // Name, sector and activity, which is tc, come from AAPL's entry in the snapshot. That entry
    // has no float or market cap, so those two fields read as a dash.
    for (const char* field : {"│ Name      Apple Inc.", "│ Sector    Technology", "│ Activity  120000",
                              "│ Float     -", "│ Mkt cap   -", " any key closes ┘"}) {
        EXPECT_NE(screen.find(field), std::string::npos) << field << "\n" << screen;
    }
    for (std::uint16_t y = 0; y < 8; ++y) EXPECT_EQ(line_text(shown, y), line_text(before, y)) << y;

    handle_key(char_key('q'), *store.shared.lock(), 18);
    const tui::Buffer closed = store.compose(100, 30);
    for (std::uint16_t y = 0; y < 30; ++y) EXPECT_EQ(line_text(closed, y), line_text(before, y)) << y;
}

// The bell goes out with a frame, once for new alerts, only while on.
TEST(Frame, DrawFrameRingsTheBellForNewAlerts) {
    test_support::Pty pty(100, 30);
    auto surface = tui::Surface::create(pty.slave());
    ASSERT_TRUE(surface);
    FedStore store;
    // Lives across the draws and is handed to each of them: it carries what has already been dealt
    // with from one frame to the next.
    AlertBell bell;
    // One call is one frame: it draws to the slave side, drains what came out of the
    // pseudo-terminal and counts the BEL characters in it. No lock is held here, as draw_frame
    // receives the shared store itself.
    const auto bells = [&] {
        EXPECT_TRUE(draw_frame(*surface, store.shared, bell));
        const std::string out = pty.drain();
        return std::count(out.begin(), out.end(), '\a');
    };
    EXPECT_EQ(bells(), 0);
    trade(store.shared);
    EXPECT_EQ(bells(), 0);  // the bell is off
    handle_key(char_key('b'), *store.shared.lock(), 18);
    EXPECT_EQ(bells(), 0);  // what came while it was off
    // hodc goes from 1 to 2, a single new high for T, and this time the bell is already on when it
    // arrives.
    test_support::apply_message(
        store.shared,
        R"({"type":"update","symbols":[{"sym":"T","last":16.5,"chg":0.3,"vol":4500001,"hod":16.6,"hodc":2,"dvol":7.4e7,"tc":9001,"vpm":7500}]})");
    EXPECT_EQ(bells(), 1);
    // Nothing new has arrived since the last frame, so the same alert must not ring again.
    EXPECT_EQ(bells(), 0);
}

}  // namespace
}  // namespace scanner::ui
