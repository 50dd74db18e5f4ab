/*
 * Paints styled lines, paragraphs, boxes and tables into small character buffers and checks which
 * cells changed and how they are styled. The expected pictures cover the whole buffer, not just
 * the target area, so a cell painted outside the area fails the comparison too. Text checks can't
 * see colours or bold, so styles are probed separately at single cells, chosen mostly where one
 * span, column or area meets the next. Areas are given as x, y, width, height, with y growing
 * downwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/buffer_text.hpp"
#include "tui/widgets.hpp"

namespace scanner::tui {
namespace {

using scanner::test_support::line_text;

// Returns one string per buffer row, top row first and blanks included, so an expected picture
// must spell out its trailing spaces.
std::vector<std::string> lines_of(const Buffer& buffer) {
    std::vector<std::string> lines;
    for (std::uint16_t y = 0; y < buffer.height(); ++y) lines.push_back(line_text(buffer, y));
    return lines;
}

using Lines = std::vector<std::string>;

TEST(RenderLine, WritesSpansOneAfterAnother) {
    Buffer buffer(12, 1);
    const Line line{{"ab", Style{}.with_fg(colors::red)}, {"cd", Style{}.with_bold()}};
    // The result counts the columns painted, 4, and is not the end column, which would be 5 when
    // starting at x = 1.
    EXPECT_EQ(render_line(buffer, Rect{1, 0, 10, 1}, line), 4);
    EXPECT_EQ(line_text(buffer, 0), " abcd       ");
    // x = 2 holds "b" and x = 3 holds "c", so these checks sit on both sides of the span boundary:
    // neither the red nor the bold may leak across.
    EXPECT_EQ(buffer.at(2, 0).fg, colors::red);
    EXPECT_FALSE(buffer.at(2, 0).bold);
    EXPECT_TRUE(buffer.at(3, 0).bold);
    EXPECT_EQ(buffer.at(3, 0).fg, Color::terminal_default());
}

TEST(RenderLine, IsCutAtTheAreaEdge) {
    Buffer buffer(10, 2);
    const Line line{{"abc", Style{}}, {"defgh", Style{}}};
    // "abc" uses 3 of the 5 columns, which leaves 2 for "de". The buffer has three more columns to
    // the right, so it is the area that cuts the text.
    EXPECT_EQ(render_line(buffer, Rect{2, 1, 5, 1}, line), 5);
    EXPECT_EQ(lines_of(buffer), (Lines{"          ", "  abcde   "}));
}

TEST(RenderLine, EmptyAreaPaintsNothing) {
    Buffer buffer(4, 1);
    EXPECT_EQ(render_line(buffer, Rect{0, 0, 0, 1}, Line{{"abc", Style{}}}), 0);
    // This area has a size of its own but lies below the one-row buffer, and must count as nothing
    // painted.
    EXPECT_EQ(render_line(buffer, Rect{0, 5, 4, 1}, Line{{"abc", Style{}}}), 0);
    EXPECT_EQ(line_text(buffer, 0), "    ");
}

TEST(RenderParagraph, OneLinePerAreaLineWithoutWrapping) {
    Buffer buffer(6, 4);
    const std::vector<Line> lines{{{"first line", Style{}}}, {{"2", Style{}}}, {{"3", Style{}}}};
    // "first line" is cut to 4 columns instead of running on into the next row, and "3" is dropped
    // because the area is 2 high, although the buffer has a row left.
    render_paragraph(buffer, Rect{1, 1, 4, 2}, lines);
    EXPECT_EQ(lines_of(buffer), (Lines{"      ", " firs ", " 2    ", "      "}));
}

TEST(RenderBox, DrawsThinLinesAndTitles) {
    Buffer buffer(24, 4);
    const Rect inner = render_box(buffer, buffer.area(), Line{{" tickstone Scanner ", Style{}}},
                                  Line{{" v1.0 ", Style{}.with_fg(colors::dark_gray)}});
    EXPECT_EQ(inner, (Rect{1, 1, 22, 2}));
    EXPECT_EQ(lines_of(buffer), (Lines{
                                    "┌ tickstone Scanner ───┐",
                                    "│                      │",
                                    "│                      │",
                                    "└──────────────── v1.0 ┘",
                                }));
    // The bottom title ends against the right corner at x = 23, so its 6 cells are x = 17 to 22
    // and the "v" is at 18.
    EXPECT_EQ(buffer.at(18, 3).fg, colors::dark_gray);
    EXPECT_EQ(buffer.at(0, 0).fg, Color::terminal_default());
}

TEST(RenderBox, CutsTitlesWhenNarrow) {
    Buffer buffer(8, 2);
    // A width of 8 leaves 6 cells between the corners. Both titles keep their beginning, even the
    // right-aligned bottom one.
    render_box(buffer, buffer.area(), Line{{"long title", Style{}}}, Line{{"bottom text", Style{}}});
    EXPECT_EQ(lines_of(buffer), (Lines{"┌long t┐", "└bottom┘"}));
}

TEST(RenderBox, BordersAnInnerAreaOfTheBuffer) {
    Buffer buffer(6, 5);
    const Rect inner = render_box(buffer, Rect{1, 1, 4, 3});
    EXPECT_EQ(inner, (Rect{2, 2, 2, 1}));
    EXPECT_EQ(lines_of(buffer), (Lines{"      ", " ┌──┐ ", " │  │ ", " └──┘ ", "      "}));
}

struct DegenerateBox {
    Rect area;
    Lines expected;  // a 3 x 3 buffer
};

class RenderBoxDegenerate : public ::testing::TestWithParam<DegenerateBox> {};

TEST_P(RenderBoxDegenerate, StaysInsideItsArea) {
    Buffer buffer(3, 3);
    const Rect inner = render_box(buffer, GetParam().area, Line{{"title", Style{}}}, Line{{"v", Style{}}});
    EXPECT_EQ(inner, inset(GetParam().area, 1));
    EXPECT_EQ(lines_of(buffer), GetParam().expected);
}

// Where edges share cells, the bottom one wins over the top and the right one over the left: a 1 x
// 1 box shows only the bottom right corner, and a 3 x 1 box shows the bottom title, not the top
// one. The 5 x 5 box runs past the buffer and loses its right and bottom edges. In the last case
// 65535 + 3 would wrap to 2 in 16 bits, back inside the buffer, so nothing may be painted.
INSTANTIATE_TEST_SUITE_P(Sizes, RenderBoxDegenerate,
                         ::testing::Values(DegenerateBox{{0, 0, 0, 0}, {"   ", "   ", "   "}},
                                           DegenerateBox{{0, 0, 1, 1}, {"┘  ", "   ", "   "}},
                                           DegenerateBox{{0, 0, 2, 1}, {"└┘ ", "   ", "   "}},
                                           DegenerateBox{{0, 0, 3, 1}, {"└v┘", "   ", "   "}},
                                           DegenerateBox{{0, 0, 1, 3}, {"┐  ", "│  ", "┘  "}},
                                           DegenerateBox{{0, 0, 2, 2}, {"┌┐ ", "└┘ ", "   "}},
                                           DegenerateBox{{1, 1, 5, 5}, {"   ", " ┌t", " │ "}},
                                           DegenerateBox{{65535, 65535, 3, 3}, {"   ", "   ", "   "}}));

TEST(RenderTable, PacksColumnsWithOneColumnGaps) {
    Buffer buffer(14, 4);
    // With one blank column between them, the columns start at x = 0, 5 and 9 and end before x =
    // 13.
    const std::uint16_t widths[] = {4, 3, 4};
    const TableRow header{{{"Sym", Style{}}, {"Px", Style{}}, {"Chg%", Style{}}},
                          Style{}.with_fg(colors::white).with_bold().with_underline()};
    const std::vector<TableRow> rows{
        {{{"AAPL", Style{}}, {"190", Style{}}, {"+1.2", Style{}.with_fg(colors::green)}}, Style{}},
        {{{"MSFTX", Style{}}, {"4200", Style{}}, {"-0.3", Style{}.with_fg(colors::red)}},
         Style{}.with_bg(Color::rgb(20, 20, 28))},
        {{{"NEVER", Style{}}}, Style{}},
    };
    // The header takes one of the three lines, so two rows fit and "NEVER" must not appear.
    render_table(buffer, Rect{0, 1, 14, 3}, widths, header, rows);
    EXPECT_EQ(lines_of(buffer),
              (Lines{"              ", "Sym  Px  Chg% ", "AAPL 190 +1.2 ", "MSFT 420 -0.3 "}));

    // The header style covers the whole header line, gaps included.
    for (std::uint16_t x = 0; x < 14; ++x) {
        EXPECT_TRUE(buffer.at(x, 1).bold) << x;
        EXPECT_TRUE(buffer.at(x, 1).underline) << x;
        EXPECT_EQ(buffer.at(x, 1).fg, colors::white) << x;
    }
    // The row style lies under the cells' own styles and covers the gaps.
    for (std::uint16_t x = 0; x < 14; ++x) EXPECT_EQ(buffer.at(x, 3).bg, Color::rgb(20, 20, 28)) << x;
    EXPECT_EQ(buffer.at(9, 3).fg, colors::red);
    EXPECT_EQ(buffer.at(9, 2).fg, colors::green);
    EXPECT_EQ(buffer.at(9, 2).bg, Color::terminal_default());
    EXPECT_FALSE(buffer.at(0, 0).bold);
}

TEST(RenderTable, CutsColumnsAtTheAreaEdge) {
    Buffer buffer(10, 2);
    // The columns start at 0, 5 and 12. In an area 8 wide the second keeps 3 of its 6 cells and
    // the third is left out.
    const std::uint16_t widths[] = {4, 6, 3};
    const TableRow header{{{"Sym", Style{}}, {"Volume", Style{}}, {"X", Style{}}}, Style{}.with_bold()};
    const std::vector<TableRow> rows{{{{"AAPL", Style{}}, {"123456", Style{}}, {"9", Style{}}}, Style{}}};
    render_table(buffer, Rect{0, 0, 8, 2}, widths, header, rows);
    EXPECT_EQ(lines_of(buffer), (Lines{"Sym  Vol  ", "AAPL 123  "}));
    EXPECT_TRUE(buffer.at(7, 0).bold);
    EXPECT_FALSE(buffer.at(8, 0).bold);
}

TEST(RenderTable, RowsWithFewerCellsLeaveColumnsBlank) {
    Buffer buffer(7, 2);
    const std::uint16_t widths[] = {3, 3};
    render_table(buffer, buffer.area(), widths, TableRow{{{"A", Style{}}}, Style{}},
                 std::vector<TableRow>{{{}, Style{}.with_bg(colors::blue)}});
    EXPECT_EQ(lines_of(buffer), (Lines{"A      ", "       "}));
    // The row has no cells at all, yet its background still reaches the last column.
    EXPECT_EQ(buffer.at(6, 1).bg, colors::blue);
}

TEST(RenderTable, EmptyAreaAndHeaderOnly) {
    Buffer buffer(5, 2);
    const std::uint16_t widths[] = {5};
    const std::vector<TableRow> rows{{{{"row", Style{}}}, Style{}}};
    // With no height even the header is left out; with a height of 1, below, the header takes the
    // only line.
    render_table(buffer, Rect{0, 0, 5, 0}, widths, TableRow{{{"H", Style{}}}, Style{}}, rows);
    EXPECT_EQ(lines_of(buffer), (Lines{"     ", "     "}));
    render_table(buffer, Rect{0, 0, 5, 1}, widths, TableRow{{{"H", Style{}}}, Style{}}, rows);
    EXPECT_EQ(lines_of(buffer), (Lines{"H    ", "     "}));
}

}  // namespace
}  // namespace scanner::tui
