/*
 * Checks the key help in two stages: the lines that help_lines builds from KEY_BINDINGS, and the
 * box that render_help draws around them. The text tests compare those lines with a written list
 * and with the binding table itself. The drawing tests pass a preferred area and the whole screen,
 * and follow the layout as room shrinks: one column centred in the area, then the two modes side
 * by side, then one column centred on the screen.
 */
#include "ui/help.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "screen_text.hpp"
#include "support/buffer_text.hpp"
#include "ui/keys.hpp"

namespace scanner::ui {
namespace {

using scanner::test_support::line_text;
using testing_screen::text_of;
using testing_screen::texts_of;

using testing_screen::padded;

// The help as the user reads it; a key added to the table shows up here.
TEST(Help, ListsEveryKeyOfBothModes) {
    // The 22 lines here also fix the box sizes expected below. Descriptions start at column 17:
    // two blanks, then a label field of 15, which leaves two blanks even after the longest label,
    // "any character".
    const std::vector<std::string> expected{
        "Normal mode",
        "  1-9            switch to tab 1 to 9",
        "  \u2191 k \u2193 j        scroll up, down one row",
        "  PgUp PgDn      scroll up, down one page",
        "  Home g End G   go to the first, the last page",
        "  /              start a new search",
        "  Esc            clear the search filter",
        "  ?              show this help",
        "  i              show the connection",
        "  a b            a: alerts pane, b: alert bell",
        "  s S            s: next column, S: reverse",
        "  Enter          show the top row in full",
        "  Ctrl+L         redraw the whole screen",
        "  Ctrl+Z         suspend (fg resumes)",
        "  q Ctrl+C       quit",
        "",
        "Search mode",
        "  Ctrl+L         redraw the whole screen",
        "  any character  type it into the search",
        "  Backspace      delete the last character",
        "  Enter          keep the search as a filter",
        "  Esc            clear the search",
    };
    EXPECT_EQ(texts_of(help_lines()), expected);
}

// Every binding of the table the handler walks is listed under each mode it
// acts in, and nothing else is.
TEST(Help, IsMadeFromTheKeyTable) {
    const std::vector<std::string> lines = texts_of(help_lines());
    std::size_t listed = 0;
    for (std::size_t i = 0; i < KEY_BINDINGS.size(); ++i) {
        const KeyBinding& binding = KEY_BINDINGS[i];
        // An empty label marks a binding that shares the line of the one before it. That earlier
        // binding must have a label, so two unlabelled bindings in a row fail here.
        if (binding.label.empty()) {
            // Listed on the line of the binding before it, which acts in the same modes.
            ASSERT_GT(i, 0u);
            EXPECT_FALSE(KEY_BINDINGS[i - 1].label.empty());
            EXPECT_EQ(KEY_BINDINGS[i - 1].modes, binding.modes);
            EXPECT_TRUE(binding.description.empty());
            continue;
        }
        // A binding is tried against both headings, because its modes are bits and it may act in
        // both, as the redraw key does.
        for (const auto& [mode, heading] :
             {std::pair{NORMAL_MODE, "Normal mode"}, {SEARCH_MODE, "Search mode"}}) {
            const auto section = std::find(lines.begin(), lines.end(), heading);
            ASSERT_NE(section, lines.end());
            // The blank line ends the normal section. No blank follows the search section, so
            // there the search stops at the end of the list.
            auto end = std::find(section, lines.end(), "");
            const bool found = std::any_of(section, end, [&](const std::string& line) {
                // The two blanks after the label make the match cover the whole label: a label "s"
                // would not match the line of "s S".
                return line.starts_with("  " + std::string(binding.label) + "  ") &&
                       line.ends_with(binding.description);
            });
            // Works in both directions: a missing line fails, and so does a line under a mode the
            // binding does not act in.
            EXPECT_EQ(found, (binding.modes & mode) != 0) << binding.label << " in " << heading;
            listed += found ? 1 : 0;
        }
    }
    // Catches lines that come from no binding. With the list above, 14 normal and 5 search lines
    // plus 3 make 22.
    EXPECT_EQ(lines.size(), listed + 3);  // two headings and the blank line between them
}

TEST(Help, KeysAreYellowAndHeadingsBold) {
    const std::vector<tui::Line> lines = help_lines();
    // Each line is a list of styled spans: a heading has its text in the first, a key line has the
    // label first and the description second.
    EXPECT_TRUE(lines[0][0].style.bold);
    EXPECT_EQ(lines[1][0].style.fg, tui::colors::yellow);
    EXPECT_EQ(lines[1][1].style, tui::Style{});
}

TEST(Help, BoxIsCentredOverTheAreaItFitsAndBlanksWhatIsUnder) {
    tui::Buffer buffer(100, 30);
    // Filling the screen with x makes it visible both that the box blanks what it covers and that
    // it leaves the rest alone.
    for (std::uint16_t y = 0; y < 30; ++y) buffer.set_string(0, y, std::string(100, 'x'), tui::Style{}, 100);
    render_help(tui::Rect{1, 2, 98, 27}, buffer.area(), buffer);
    const std::size_t width = 51;  // the longest line and a border and a blank column each side
    // With these numbers the box starts at column 24 and row 3 and is 24 rows high, the 22 lines
    // and two borders. An odd spare row or column is left over on the far side.
    const std::size_t left = 1 + (98 - width) / 2;
    const std::size_t top = 2 + (27 - 24) / 2;
    const std::string outside(left, 'x');
    const std::string right_side(100 - left - width, 'x');
    EXPECT_EQ(line_text(buffer, static_cast<std::uint16_t>(top - 1)), std::string(100, 'x'));
    EXPECT_EQ(line_text(buffer, static_cast<std::uint16_t>(top)),
              outside + "┌ Keys " + testing_screen::repeat("─", width - 8) + "┐" + right_side);
    EXPECT_EQ(line_text(buffer, static_cast<std::uint16_t>(top + 1)),
              outside + "│ " + padded("Normal mode", width - 4) + " │" + right_side);
    EXPECT_EQ(
        line_text(buffer, static_cast<std::uint16_t>(top + 2)),
        outside + "│ " + padded("  1-9            switch to tab 1 to 9", width - 4) + " │" + right_side);
    EXPECT_EQ(line_text(buffer, static_cast<std::uint16_t>(top + 23)),
              outside + "└" + testing_screen::repeat("─", width - 18) + " any key closes ┘" + right_side);
    EXPECT_EQ(line_text(buffer, static_cast<std::uint16_t>(top + 24)), std::string(100, 'x'));
}

// Where one column is too tall for the area but the two modes side by side
// fit, they stand side by side there.
TEST(Help, BoxTooTallForTheAreaPutsTheModesSideBySide) {
    tui::Buffer buffer(100, 30);
    // One column needs 24 rows and the area has 21. Side by side the box needs 17 rows, the 15
    // normal lines and two borders, so it starts at row 8 + (21 - 17) / 2 = 10.
    render_help(tui::Rect{1, 8, 98, 21}, buffer.area(), buffer);
    EXPECT_EQ(line_text(buffer, 9), std::string(100, ' '));
    EXPECT_EQ(line_text(buffer, 10), " ┌ Keys " + testing_screen::repeat("─", 90) + "┐ ");
    // The left column is the longest normal line, 47, plus a gap of 3. The right one is the
    // longest search line, 44. With borders and blanks that makes 98, exactly the width of the
    // area.
    EXPECT_EQ(line_text(buffer, 11), " │ " + padded("Normal mode", 50) + padded("Search mode", 44) + " │ ");
    EXPECT_EQ(line_text(buffer, 12), " │ " + padded("  1-9            switch to tab 1 to 9", 50) +
                                         padded("  Ctrl+L         redraw the whole screen", 44) + " │ ");
    // The search mode has fewer lines, so the lower rows of its column are blank.
    EXPECT_EQ(line_text(buffer, 25), " │ " + padded("  q Ctrl+C       quit", 94) + " │ ");
    EXPECT_EQ(line_text(buffer, 26), " └" + testing_screen::repeat("─", 80) + " any key closes ┘ ");
    EXPECT_EQ(line_text(buffer, 27), std::string(100, ' '));
}

// The classic terminal size: every key of both modes is on screen, the box
// taking the whole height.
TEST(Help, EveryKeyFitsAnEightyByTwentyFourScreen) {
    tui::Buffer buffer(80, 24);
    // Neither layout fits the area: one column is too tall for 15 rows, and side by side is too
    // wide for 78 columns. The box of 24 rows then fills the screen from row 0 to row 23.
    render_help(tui::Rect{1, 8, 78, 15}, buffer.area(), buffer);
    EXPECT_NE(line_text(buffer, 0).find("┌ Keys "), std::string::npos) << line_text(buffer, 0);
    EXPECT_NE(line_text(buffer, 23).find(" any key closes ┘"), std::string::npos) << line_text(buffer, 23);
    const std::vector<std::string> lines = texts_of(help_lines());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Row 0 is the top border, so help line i is on row i + 1.
        const std::string shown = line_text(buffer, static_cast<std::uint16_t>(i + 1));
        EXPECT_NE(shown.find("│ " + lines[i]), std::string::npos) << shown;
    }
}

TEST(Help, BoxTallerThanTheAreaIsCentredOnTheScreen) {
    tui::Buffer buffer(80, 24);
    render_help(tui::Rect{1, 7, 78, 16}, buffer.area(), buffer);
    EXPECT_TRUE(line_text(buffer, 0).find("┌ Keys ") != std::string::npos) << line_text(buffer, 0);
    EXPECT_TRUE(line_text(buffer, 23).find(" any key closes ┘") != std::string::npos)
        << line_text(buffer, 23);
}

TEST(Help, TinyScreensDoNotFail) {
    // There are no expectations: the test passes if drawing returns normally, even for an empty
    // buffer or one too small to hold borders and text.
    for (std::uint16_t size : {0, 1, 2, 3, 5}) {
        tui::Buffer buffer(size, size);
        render_help(buffer.area(), buffer.area(), buffer);
    }
}

}  // namespace
}  // namespace scanner::ui
