// The row box: every field of one symbol's row, from a store fed real
// messages, live, and feed text that can never act on the terminal.
#include "ui/row_box.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_text.hpp"
#include "support/apply_text.hpp"
#include "support/buffer_text.hpp"
#include "tui/diff.hpp"
#include "ui/styles.hpp"

namespace scanner::ui {
namespace {

using scanner::test_support::line_text;
using testing_screen::text_of;
using testing_screen::texts_of;

constexpr std::string_view SNAPSHOT = R"({"type":"snapshot","symbols":[
{"sym":"SOFI","name":"SoFi Technologies","last":0.8123,"chg":12.5,"vol":25000000,"rvol":8.2,"float":950000000,"gap":9.9,"hod":0.85,"hodc":14,"dvol":2.03e7,"mcap":8.1e9,"sector":"Financial Services","tc":45000,"vpm":41000},
{"sym":"BARE","last":3,"vol":10,"hod":3,"hodc":0,"dvol":30,"tc":1,"vpm":0},
{"sym":"EVIL","name":"Evil\u001b[2J\u001b]0;owned\u0007 Corp","last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"sector":"\u009b31m","tc":1,"vpm":1}
]})";

TEST(RowBox, ListsEveryFieldTheFeedSendsInTheTablesFormats) {
    market::SharedStore shared(50);
    test_support::apply_message(shared, SNAPSHOT);
    const market::StoreLock locked = shared.lock();
    // Values start two columns after the longest label, "Activity", so at column 10. Prices under
    // 1 show four decimals (0.85 becomes 0.8500), large amounts are shortened (2.03e7 becomes
    // $20.3M), and the activity count stays in full.
    EXPECT_EQ(texts_of(row_box_lines(*locked, "SOFI")), (std::vector<std::string>{
                                                            "Symbol    SOFI",
                                                            "Name      SoFi Technologies",
                                                            "Last      0.8123",
                                                            "Chg%      +12.5%",
                                                            "Vol       25.0M",
                                                            "RVol      8.2x",
                                                            "Float     950.0M",
                                                            "Gap%      +9.9%",
                                                            "HOD       0.8500",
                                                            "HOD#      14",
                                                            "$Vol      $20.3M",
                                                            "Mkt cap   $8.1B",
                                                            "Sector    Financial Services",
                                                            "Activity  45000",
                                                            "VPM       41K",
                                                        }));
    // The indexes follow the order of the full list above: 1 is the name, 3 the change, 11 the
    // market cap. A missing value keeps its line and shows a dash, so the lines do not shift
    // between symbols.
    const std::vector<tui::Line> bare = row_box_lines(*locked, "BARE");
    EXPECT_EQ(text_of(bare[1]), "Name      -");
    EXPECT_EQ(text_of(bare[3]), "Chg%      -");
    // Part 0 of a line is the label and part 1 the value, so this checks the colour of the dash
    // itself.
    EXPECT_EQ(bare[3][1].style, DARK_GRAY);
    EXPECT_EQ(text_of(bare[11]), "Mkt cap   -");
    EXPECT_EQ(texts_of(row_box_lines(*locked, "GONE")),
              (std::vector<std::string>{"no row for this symbol now"}));
}

TEST(RowBox, OnTheAfterHoursTabTheAfterHoursRow) {
    market::SharedStore shared(50);
    test_support::apply_message(shared, SNAPSHOT);
    test_support::apply_message(
        shared,
        R"({"type":"afterhours","symbols":[{"sym":"SOFI","name":"SoFi","last":0.9,"prev":0.8123,"chg":10.8,"vol":5000,"dvol":4500}]})");
    market::StoreLock locked = shared.lock();
    // The same symbol is in both lists, and the tab decides which one is read: the name is now
    // "SoFi" and the price 0.9. Labels are shorter here, so values start at column 8. 4500 shows
    // as $4K, not $5K.
    locked->view.tab = 8;
    EXPECT_EQ(texts_of(row_box_lines(*locked, "SOFI")),
              (std::vector<std::string>{"Symbol  SOFI", "Name    SoFi", "Last    0.9000", "Prev    0.8123",
                                        "Chg%    +10.8%", "Vol     5K", "$Vol    $4K"}));
}

TEST(RowBox, FollowsTheRowLiveAndDrawsOverTheArea) {
    market::SharedStore shared(50);
    test_support::apply_message(shared, SNAPSHOT);
    // The temporary lock is released at the end of the statement, before draw() takes the lock
    // again.
    shared.lock()->view.choices.row_box_sym = "SOFI";
    // Filling the screen with x first makes visible which lines the box covers and which it leaves
    // alone. Each call locks the store anew and so draws its current rows.
    const auto draw = [&] {
        tui::Buffer buffer(60, 20);
        for (std::uint16_t y = 0; y < 20; ++y)
            buffer.set_string(0, y, std::string(60, 'x'), tui::Style{}, 60);
        render_row_box(*shared.lock(), buffer.area(), buffer.area(), buffer);
        return buffer;
    };
    const tui::Buffer first = draw();
    // 15 fields and two borders, centred: lines 1 to 17.
    EXPECT_EQ(line_text(first, 0), std::string(60, 'x'));
    EXPECT_NE(line_text(first, 1).find("┌ SOFI ─"), std::string::npos) << line_text(first, 1);
    EXPECT_NE(line_text(first, 4).find("│ Last      0.8123 "), std::string::npos) << line_text(first, 4);
    EXPECT_NE(line_text(first, 17).find(" any key closes ┘"), std::string::npos) << line_text(first, 17);
    EXPECT_EQ(line_text(first, 18), std::string(60, 'x'));

    // Only the store changes between the two draws. The box must look the row up again by its
    // symbol and not keep values from when it was opened.
    test_support::apply_message(
        shared,
        R"({"type":"update","symbols":[{"sym":"SOFI","last":0.95,"vol":1,"hod":1,"hodc":15,"dvol":1,"tc":1,"vpm":1}]})");
    const tui::Buffer second = draw();
    EXPECT_NE(line_text(second, 4).find("│ Last      0.9500 "), std::string::npos) << line_text(second, 4);
}

// A name or sector with escape sequences, a BEL or a C1 control reaches the
// buffer with every control character replaced: the diff written for the
// box holds no control byte but the writer's own cursor and colour sequences.
TEST(RowBox, FeedTextNeverReachesTheTerminalAsControls) {
    market::SharedStore shared(50);
    test_support::apply_message(shared, SNAPSHOT);
    shared.lock()->view.choices.row_box_sym = "EVIL";
    // Diffing against an untouched buffer of the same size makes the output hold all that the box
    // draws.
    tui::Buffer blank(80, 24);
    tui::Buffer buffer(80, 24);
    render_row_box(*shared.lock(), buffer.area(), buffer.area(), buffer);
    std::string screen;
    for (std::uint16_t y = 0; y < 24; ++y) screen += line_text(buffer, y);
    // Each control character becomes one U+FFFD, while the printable rest of a sequence, such as
    // [2J, stays as harmless text.
    EXPECT_NE(screen.find("Evil\uFFFD[2J\uFFFD]0;owned\uFFFD Corp"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Sector    \uFFFD31m"), std::string::npos) << screen;
    const std::string bytes = tui::frame_diff(blank, buffer);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == 0x1b) {
            ASSERT_LT(i + 1, bytes.size());
            EXPECT_EQ(bytes[i + 1], '[') << i;  // only CSI: cursor moves and colours
        } else {
            // Bytes from 0x80 up pass here, because borders and U+FFFD are multi-byte UTF-8. A C1
            // control would pass too, so its encoded form c2 9b is searched for separately below.
            EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << "control byte " << int(byte) << " at " << i;
        }
    }
    // The loop accepts any ESC followed by [, which a screen clear from the feed would also
    // satisfy, so that sequence is ruled out by name.
    EXPECT_EQ(bytes.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(bytes.find("\x1b]"), std::string::npos);
    EXPECT_EQ(bytes.find("\xc2\x9b"), std::string::npos);
}

}  // namespace
}  // namespace scanner::ui
