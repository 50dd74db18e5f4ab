/*
 * Checks what painting, styling, clearing and resizing leave in the cells of a Buffer. The tests
 * paint mostly with set_string, then read cells with at() or a whole line through cells_of or
 * line_text. Much of it concerns wide characters: one fills a lead cell and an empty continuation
 * cell, and losing either half must blank the other. The table cases cover cutting, combining
 * marks and bytes that must not be painted as they are. No test shares a buffer with another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/buffer_text.hpp"
#include "tui/buffer.hpp"

namespace scanner::tui {
namespace {

using scanner::test_support::line_text;

// The symbols of one line, one entry per cell (continuation cells as "").
std::vector<std::string> cells_of(const Buffer& buffer, std::uint16_t y) {
    std::vector<std::string> cells;
    for (std::uint16_t x = 0; x < buffer.width(); ++x) cells.emplace_back(buffer.at(x, y).symbol);
    return cells;
}

using Cells = std::vector<std::string>;

struct PaintCase {
    // Used as the generated test's name, so gtest needs it to be unique in the suite and free of
    // spaces and punctuation.
    const char* name;
    // A std::string rather than a C string, because one case holds a NUL byte that would otherwise
    // end the text.
    std::string text;
    std::uint16_t x;
    // Counted in columns from x. The buffer's edge can end the text sooner: x 3 with a limit of
    // 100 leaves 3 of the 6 columns.
    std::uint16_t max_width;
    Cells expected;  // the first line of a 6-column buffer
    // The return value of set_string, in columns and not characters: two wide characters give 4.
    std::uint16_t painted;
};

class PaintTest : public ::testing::TestWithParam<PaintCase> {};

TEST_P(PaintTest, PaintsCellsAsTheWideCharacterRulesSay) {
    const PaintCase& c = GetParam();
    Buffer buffer(6, 1);
    EXPECT_EQ(buffer.set_string(c.x, 0, c.text, Style{}, c.max_width), c.painted);
    EXPECT_EQ(cells_of(buffer, 0), c.expected);
}

// In WideNotHalfDrawnAtLimit, "a" uses one of the 2 columns and 漢 needs two, so 1 is returned and
// column 1 stays blank. In CombiningAfterLimitStillJoins both columns are taken when the mark
// comes, but a mark needs no column and still joins the "e"; only the "x" is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, PaintTest,
    ::testing::Values(
        PaintCase{"Ascii", "abc", 0, 10, {"a", "b", "c", " ", " ", " "}, 3},
        PaintCase{"CutAtMaxWidth", "abcdef", 1, 3, {" ", "a", "b", "c", " ", " "}, 3},
        PaintCase{"CutAtBufferEdge", "abcdefgh", 3, 100, {" ", " ", " ", "a", "b", "c"}, 3},
        PaintCase{"WideCoversTwoCells", "漢字", 0, 6, {"漢", "", "字", "", " ", " "}, 4},
        PaintCase{"WideNotHalfDrawnAtLimit", "a漢", 0, 2, {"a", " ", " ", " ", " ", " "}, 1},
        PaintCase{"WideNotHalfDrawnAtEdge", "ab漢", 3, 10, {" ", " ", " ", "a", "b", " "}, 2},
        PaintCase{"CombiningJoinsPrevious", "e\u0301x", 0, 6, {"e\u0301", "x", " ", " ", " ", " "}, 2},
        PaintCase{"CombiningJoinsWide", "漢\u0301", 0, 6, {"漢\u0301", "", " ", " ", " ", " "}, 2},
        PaintCase{"CombiningAtStartDropped", "\u0301ab", 0, 6, {"a", "b", " ", " ", " ", " "}, 2},
        PaintCase{
            "CombiningAfterLimitStillJoins", "ae\u0301x", 0, 2, {"a", "e\u0301", " ", " ", " ", " "}, 2},
        PaintCase{"EscapeBecomesReplacement", "\x1b[2J", 0, 6, {"\uFFFD", "[", "2", "J", " ", " "}, 4},
        PaintCase{"C0AndDelBecomeReplacement",
                  std::string("a\0\t\x7f", 4),
                  0,
                  6,
                  {"a", "\uFFFD", "\uFFFD", "\uFFFD", " ", " "},
                  4},
        PaintCase{"C1BecomesReplacement", "\u009b2J", 0, 6, {"\uFFFD", "2", "J", " ", " ", " "}, 3},
        PaintCase{
            "InvalidUtf8BecomesReplacement", "\xff\xc3", 0, 6, {"\uFFFD", "\uFFFD", " ", " ", " ", " "}, 2},
        PaintCase{"OutsideTheBufferPaintsNothing", "abc", 6, 10, {" ", " ", " ", " ", " ", " "}, 0},
        PaintCase{"ZeroWidthLimitPaintsNothing", "abc", 0, 0, {" ", " ", " ", " ", " ", " "}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Buffer, StartsBlank) {
    Buffer buffer(3, 2);
    EXPECT_EQ(buffer.area(), (Rect{0, 0, 3, 2}));
    EXPECT_EQ(buffer.at(2, 1), Cell{});
    EXPECT_EQ(line_text(buffer, 1), "   ");
}

TEST(Buffer, LineTextSkipsContinuationCells) {
    Buffer buffer(5, 1);
    buffer.set_string(0, 0, "漢a", Style{}, 5);
    EXPECT_EQ(line_text(buffer, 0), "漢a  ");
}

TEST(Buffer, ContinuationCellCarriesTheStyleOfItsCharacter) {
    Buffer buffer(2, 1);
    buffer.set_string(0, 0, "漢", Style{}.with_fg(colors::red).with_bold(), 2);
    EXPECT_EQ(buffer.at(1, 0).fg, colors::red);
    EXPECT_TRUE(buffer.at(1, 0).bold);
    EXPECT_TRUE(buffer.at(1, 0).symbol.empty());
}

TEST(Buffer, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
    Buffer buffer(4, 1);
    buffer.set_string(0, 0, "漢字", Style{}, 4);
    // Each write replaces one half of a different character, so the halves left at columns 0 and 3
    // must turn into blanks.
    buffer.set_string(1, 0, "x", Style{}, 1);  // over the continuation of 漢
    buffer.set_string(2, 0, "y", Style{}, 1);  // over the lead of 字
    EXPECT_EQ(cells_of(buffer, 0), (Cells{" ", "x", "y", " "}));
}

TEST(Buffer, ClearBlanksTheAreaAndWideCharactersItCuts) {
    Buffer buffer(6, 2);
    for (std::uint16_t y = 0; y < 2; ++y) {
        buffer.set_string(0, y, "漢字漢", Style{}.with_fg(colors::green).with_bold(), 6);
    }
    buffer.clear(Rect{1, 1, 4, 100});  // from the continuation of the first to the lead of the last
    EXPECT_EQ(cells_of(buffer, 0), (Cells{"漢", "", "字", "", "漢", ""}));
    EXPECT_EQ(cells_of(buffer, 1), (Cells{" ", " ", " ", " ", " ", " "}));
    // Cells inside the area lose their colour and bold too, so they equal a default Cell. Columns
    // 0 and 5 lie outside it and lose only their halves of the cut characters.
    for (std::uint16_t x = 1; x < 5; ++x) EXPECT_EQ(buffer.at(x, 1), Cell{}) << x;
    EXPECT_TRUE(buffer.at(0, 1).bold);  // only the symbol of a cut half goes
}

TEST(Buffer, StyleIsAPatch) {
    Buffer buffer(3, 1);
    buffer.set_style(buffer.area(), Style{}.with_bg(Color::rgb(20, 20, 28)));
    // This style names no background, so the one set before must survive the painting.
    buffer.set_string(0, 0, "ab", Style{}.with_fg(colors::green).with_underline(), 3);
    const Cell& painted = buffer.at(0, 0);
    EXPECT_EQ(painted.fg, colors::green);
    EXPECT_EQ(painted.bg, Color::rgb(20, 20, 28));  // the stripe stays
    EXPECT_TRUE(painted.underline);
    EXPECT_FALSE(painted.bold);
    // set_string was allowed 3 columns but the text fills 2, so column 2 keeps only the earlier
    // background patch.
    EXPECT_EQ(buffer.at(2, 0).fg, Color::terminal_default());
    EXPECT_EQ(buffer.at(2, 0).bg, Color::rgb(20, 20, 28));
}

TEST(Buffer, SetStyleIsClippedToTheBuffer) {
    Buffer buffer(2, 2);
    // Only the cell at 1, 1 lies in both the buffer and this area.
    buffer.set_style(Rect{1, 1, 100, 100}, Style{}.with_bold());
    EXPECT_FALSE(buffer.at(0, 0).bold);
    EXPECT_FALSE(buffer.at(1, 0).bold);
    EXPECT_TRUE(buffer.at(1, 1).bold);
}

TEST(Buffer, WideCharacterThatDoesNotFitLeavesAStyledBlank) {
    Buffer buffer(3, 1);
    buffer.set_string(0, 0, "xyz", Style{}, 3);
    // The "a" takes column 1 and leaves one column of the limit, too few for 漢. The result is 1,
    // yet column 2 is still blanked and styled, so the old "z" does not show through.
    EXPECT_EQ(buffer.set_string(1, 0, "a漢", Style{}.with_bg(colors::blue), 2), 1);
    EXPECT_EQ(cells_of(buffer, 0), (Cells{"x", "a", " "}));
    EXPECT_EQ(buffer.at(2, 0).bg, colors::blue);
}

TEST(Buffer, CombiningMarksAreBoundedPerCell) {
    Buffer buffer(2, 1);
    std::string text = "e";
    // Each mark adds two bytes and no column, so without a bound this one cell would have to hold
    // 20,001 bytes.
    for (int i = 0; i < 10000; ++i) text += "\u0301";
    buffer.set_string(0, 0, text, Style{}, 2);
    EXPECT_LE(buffer.at(0, 0).symbol.size(), Symbol::CAPACITY);
    // The first three bytes are the "e" and one whole two-byte mark, so the bound drops later
    // marks and not the first.
    EXPECT_EQ(buffer.at(0, 0).symbol.view().substr(0, 3), "e\u0301");
}

// Cells compare as bytes, so a cell must not keep bytes of what it held before.
TEST(Buffer, CellsEqualWhateverTheyHeldBefore) {
    Buffer repainted(4, 1);
    std::string marks = "e";
    for (int i = 0; i < 20; ++i) marks += "\u0301";
    // Puts "e" with its marks in column 0 and 漢 in columns 1 and 2. The next write covers columns
    // 0 and 1, which also blanks the cut half in column 2.
    repainted.set_string(0, 0, marks + "漢", Style{}, 4);
    repainted.set_string(0, 0, "ab", Style{}, 4);
    // Assigned straight to the cell, without set_string, so the symbol's own assignment must also
    // leave no old bytes behind when the blank follows.
    repainted.at(3, 0).symbol =
        "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600";  // longer than a cell holds
    repainted.at(3, 0).symbol = " ";

    Buffer fresh(4, 1);
    fresh.set_string(0, 0, "ab", Style{}, 4);
    for (std::uint16_t x = 0; x < 4; ++x) EXPECT_EQ(repainted.at(x, 0), fresh.at(x, 0)) << "column " << x;
}

TEST(Buffer, ResizeAndResetBlankEveryCell) {
    Buffer buffer(3, 1);
    const Style every_attribute =
        Style{}.with_fg(Color::rgb(1, 2, 3)).with_bg(Color::indexed(4)).with_bold().with_underline();
    // Fills all three columns and sets both colours and both attributes, so a field that reset()
    // missed would show up in the comparison with Cell{}.
    buffer.set_string(0, 0, "a\u6f22", every_attribute, 3);  // a wide character leaves a continuation cell
    buffer.reset();
    for (std::uint16_t x = 0; x < 3; ++x) EXPECT_EQ(buffer.at(x, 0), Cell{}) << x;
    buffer.set_string(0, 0, "ab", Style{}, 2);
    buffer.resize(3, 2);
    EXPECT_EQ(buffer.width(), 3);
    EXPECT_EQ(buffer.height(), 2);
    EXPECT_EQ(line_text(buffer, 0), "   ");
}

struct WidthCase {
    std::string text;
    // Columns, as set_string would paint them: the escape character in "\x1b[1m" counts as one,
    // giving 4, and a combining mark counts as none.
    std::size_t width;
};

class DisplayWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(DisplayWidthTest, CountsColumns) { EXPECT_EQ(display_width(GetParam().text), GetParam().width); }

INSTANTIATE_TEST_SUITE_P(Cases, DisplayWidthTest,
                         ::testing::Values(WidthCase{"", 0}, WidthCase{"AAPL", 4}, WidthCase{"漢字", 4},
                                           WidthCase{"e\u0301", 1}, WidthCase{"\x1b[1m", 4},
                                           WidthCase{"\xff", 1}, WidthCase{"─┐", 2},
                                           WidthCase{" v0.9.338 ", 10}));

}  // namespace
}  // namespace scanner::tui
