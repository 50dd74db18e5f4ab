/*
 * Checks the bytes that turn one frame on the terminal into the next. Each table case paints a
 * previous and a next buffer of the same size and compares the output of frame_diff with an exact
 * string, so a needless move or style code fails as surely as a missing one. The separate tests
 * set cells directly to reach states that painting avoids, and cover mismatched sizes, buffers
 * without cells and appending to existing output.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tui/diff.hpp"

namespace scanner::tui {
namespace {

struct DiffCase {
    const char* name;
    // Plain function pointers, so a lambda used here must capture nothing. Both painters start
    // from a blank 6 by 3 buffer.
    void (*paint_previous)(Buffer&);
    void (*paint_next)(Buffer&);
    std::string expected;
};

class FrameDiffTest : public ::testing::TestWithParam<DiffCase> {};

TEST_P(FrameDiffTest, WritesExactlyTheseBytes) {
    const DiffCase& c = GetParam();
    Buffer previous(6, 3);
    Buffer next(6, 3);
    c.paint_previous(previous);
    c.paint_next(next);
    EXPECT_EQ(frame_diff(previous, next), c.expected);
}

void nothing(Buffer&) {}
void hello(Buffer& b) { b.set_string(0, 0, "hello", Style{}, 6); }

// Moves are written as row;column counted from 1, so the cell at x 2, y 1 is reached with
// "\x1b[2;3H". From "hello" to "jelly" only columns 0 and 4 differ, which gives two moves with one
// character each.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameDiffTest,
    ::testing::Values(
        DiffCase{"IdenticalFramesWriteNothing", hello, hello, ""},
        DiffCase{"BlankToBlankWritesNothing", nothing, nothing, ""},
        DiffCase{"OneChangedCellIsAMoveAndTheCharacter", nothing,
                 [](Buffer& b) { b.set_string(2, 1, "x", Style{}, 1); }, "\x1b[2;3Hx"},
        DiffCase{"ARunNeedsOneMove", nothing, hello, "\x1b[1;1Hhello"},
        DiffCase{"OnlyChangedCellsAndAMoveWhereTheRunBreaks", hello,
                 [](Buffer& b) { b.set_string(0, 0, "jelly", Style{}, 6); }, "\x1b[1;1Hj\x1b[1;5Hy"},
        DiffCase{"ClearedCellsAreWrittenAsBlanks", hello,
                 [](Buffer& b) { b.set_string(0, 0, "he", Style{}, 6); }, "\x1b[1;3H   "},
        DiffCase{"RunsContinueOnTheNextLineOnlyAfterAMove", nothing,
                 [](Buffer& b) {
                     b.set_string(4, 0, "ab", Style{}, 2);
                     b.set_string(0, 1, "c", Style{}, 1);
                 },
                 "\x1b[1;5Hab\x1b[2;1Hc"},
        DiffCase{"StyleIsSetOnceForARunAndResetAtTheEnd", nothing,
                 [](Buffer& b) { b.set_string(0, 0, "ab", Style{}.with_fg(colors::red), 2); },
                 "\x1b[1;1H\x1b[31mab\x1b[0m"},
        DiffCase{"OnlyChangedAttributesAreSent", nothing,
                 [](Buffer& b) {
                     // Both cells are bold, so the second needs only its new colour, 32.
                     b.set_string(0, 0, "a", Style{}.with_fg(colors::red).with_bold(), 1);
                     b.set_string(1, 0, "b", Style{}.with_fg(colors::green).with_bold(), 1);
                 },
                 "\x1b[1;1H\x1b[1;31ma\x1b[32mb\x1b[0m"},
        DiffCase{"ResetIsUsedWhenShorter", nothing,
                 [](Buffer& b) {
                     // Going back to the default style by switching off bold, underline and red
                     // would take "\x1b[22;24;39m", 11 bytes against 4 for the reset.
                     b.set_string(0, 0, "a", Style{}.with_fg(colors::red).with_bold().with_underline(), 1);
                     b.set_string(1, 0, "b", Style{}, 1);
                 },
                 "\x1b[1;1H\x1b[1;4;31ma\x1b[0mb"},
        DiffCase{"ColourEncodings", nothing,
                 [](Buffer& b) {
                     b.set_string(0, 0, "a", Style{}.with_fg(colors::dark_gray).with_bg(colors::blue), 1);
                     b.set_string(1, 0, "b", Style{}.with_fg(colors::white).with_bg(Color::indexed(9)), 1);
                     b.set_string(2, 0, "c",
                                  Style{}.with_fg(Color::rgb(1, 2, 3)).with_bg(Color::rgb(20, 20, 28)), 1);
                     // Follows a cell with a background and has none itself. Reset plus black,
                     // "\x1b[0;30m", is one byte shorter than "\x1b[30;49m".
                     b.set_string(3, 0, "d", Style{}.with_fg(colors::black), 1);
                 },
                 "\x1b[1;1H\x1b[90;44ma\x1b[97;101mb\x1b[38;2;1;2;3;48;2;20;20;28mc\x1b[0;30md\x1b[0m"},
        DiffCase{"AttributesSwitchOffOneByOne", nothing,
                 [](Buffer& b) {
                     b.set_string(0, 0, "a",
                                  Style{}.with_fg(Color::rgb(9, 9, 9)).with_bold().with_underline(), 1);
                     // Only bold goes here. A reset would also drop the underline and the long RGB
                     // colour, which would have to be sent again, so the single code 22 is
                     // shorter.
                     b.set_string(1, 0, "b", Style{}.with_fg(Color::rgb(9, 9, 9)).with_underline(), 1);
                 },
                 "\x1b[1;1H\x1b[1;4;38;2;9;9;9ma\x1b[22mb\x1b[0m"},
        DiffCase{"WideCharacterSkipsItsContinuationCell", nothing,
                 [](Buffer& b) { b.set_string(0, 0, "漢x", Style{}, 6); }, "\x1b[1;1H漢x"},
        DiffCase{"NarrowOverAWideCharacterRewritesBothHalves",
                 [](Buffer& b) { b.set_string(0, 0, "漢", Style{}, 6); },
                 [](Buffer& b) { b.set_string(0, 0, "ab", Style{}, 6); }, "\x1b[1;1Hab"},
        DiffCase{"LastColumnForcesAMove", nothing,
                 [](Buffer& b) {
                     // After a character in the last column, terminals differ on where the cursor
                     // stands, so the next line is reached by an explicit move.
                     b.set_string(5, 0, "z", Style{}, 1);
                     b.set_string(0, 1, "y", Style{}, 1);
                 },
                 "\x1b[1;6Hz\x1b[2;1Hy"},
        DiffCase{"StyleOnlyChangeRewritesTheCell", hello,
                 [](Buffer& b) {
                     hello(b);
                     // The "e" is the same in both frames; its underline alone makes the cell
                     // differ and be written again.
                     b.set_style(Rect{1, 0, 1, 1}, Style{}.with_underline());
                 },
                 "\x1b[1;2H\x1b[4me\x1b[0m"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameDiff, ControlCharactersSetDirectlyInACellNeverReachTheTerminal) {
    Buffer previous(4, 1);
    Buffer next(4, 1);
    next.at(0, 0).symbol = "\x1b";
    // Alone this is an incomplete UTF-8 sequence. Each cell has to be checked by itself, since two
    // harmless-looking neighbours could join into a control character in the output.
    next.at(1, 0).symbol = "\xc2";  // with the next cell, the UTF-8 bytes of C1 CSI
    next.at(2, 0).symbol = "\x9b";
    next.at(3, 0).symbol = "\xc2\x9b";
    EXPECT_EQ(frame_diff(previous, next), "\x1b[1;1H\uFFFD\uFFFD\uFFFD\uFFFD");
}

TEST(FrameDiff, BrokenWideCellsAreWrittenAsBlanks) {
    Buffer previous(3, 1);
    Buffer next(3, 1);
    next.at(0, 0).symbol = "";    // a continuation with no wide character in front
    // Column 2 is the last of 3, so the continuation cell would fall outside the buffer.
    next.at(2, 0).symbol = "漢";  // a wide character with no room
    // Column 1 is blank in both frames and is skipped, hence the second move, to column 3.
    EXPECT_EQ(frame_diff(previous, next), "\x1b[1;1H \x1b[1;3H ");
}

TEST(FrameDiff, SizeMismatchIsABrokenInvariant) {
    // The sizes must match because cells are compared by position; a mismatch throws instead of
    // giving a partial diff.
    EXPECT_THROW(frame_diff(Buffer(2, 2), Buffer(3, 2)), std::logic_error);
}

// A terminal reporting no columns gives buffers without cells.
TEST(FrameDiff, BuffersWithoutCellsDiffToNothing) {
    EXPECT_EQ(frame_diff(Buffer(0, 3), Buffer(0, 3)), "");
    EXPECT_EQ(frame_diff(Buffer(), Buffer()), "");
}

TEST(FrameDiff, AppendsToWhatIsThere) {
    Buffer next(2, 1);
    next.set_string(0, 0, "a", Style{}, 1);
    std::string out = "\x1b[2J";
    // The bytes already in out must stay in front, so a caller can put a screen clear and the
    // frame into one string.
    append_frame_diff(out, Buffer(2, 1), next);
    EXPECT_EQ(out, "\x1b[2J\x1b[1;1Ha");
}

}  // namespace
}  // namespace scanner::tui
