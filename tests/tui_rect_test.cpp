#include <gtest/gtest.h>

#include "tui/rect.hpp"

namespace scanner::tui {
namespace {

TEST(Inset, TakesTheMarginOffEverySide) {
    EXPECT_EQ(inset(Rect{0, 6, 80, 18}, 1), (Rect{1, 7, 78, 16}));
    EXPECT_EQ(inset(Rect{2, 3, 10, 5}, 2), (Rect{4, 5, 6, 1}));
}

// The width is 2 - 2 = 0 and the height 5 - 2 = 3; an area without width must not lose its height.
TEST(Inset, KeepsTheRealHeightWhenOnlyTheWidthRunsOut) {
    const Rect inner = inset(Rect{0, 6, 2, 5}, 1);
    EXPECT_TRUE(inner.empty());
    EXPECT_EQ(inner.height, 3);
    EXPECT_EQ(inner.width, 0);
}

TEST(Inset, IsEmptyWhenTooSmall) {
    EXPECT_TRUE(inset(Rect{0, 0, 1, 1}, 1).empty());
    EXPECT_TRUE(inset(Rect{0, 0, 0, 0}, 3).empty());
    // 65535 is the largest 16-bit value, so adding the margin to this corner would leave that
    // range.
    EXPECT_TRUE(inset(Rect{65535, 65535, 1, 1}, 1).empty());
}

TEST(SplitTop, TakesTheTopLines) {
    const auto [top, rest] = split_top(Rect{0, 0, 80, 24}, 6);
    EXPECT_EQ(top, (Rect{0, 0, 80, 6}));
    EXPECT_EQ(rest, (Rect{0, 6, 80, 18}));
}

TEST(SplitTop, TakesFewerLinesFromAShortArea) {
    const auto [top, rest] = split_top(Rect{0, 0, 80, 4}, 6);
    EXPECT_EQ(top, (Rect{0, 0, 80, 4}));
    EXPECT_EQ(rest.height, 0);
    EXPECT_TRUE(rest.empty());
}

TEST(SplitBottom, TakesTheBottomLines) {
    const auto [rest, bottom] = split_bottom(Rect{1, 8, 78, 15}, 1);
    EXPECT_EQ(rest, (Rect{1, 8, 78, 14}));
    EXPECT_EQ(bottom, (Rect{1, 22, 78, 1}));
    const auto [none, all] = split_bottom(Rect{0, 0, 5, 2}, 3);
    EXPECT_EQ(none.height, 0);
    EXPECT_EQ(all, (Rect{0, 0, 5, 2}));
}

TEST(LineOf, GivesOneLineOrNothing) {
    EXPECT_EQ(line_of(Rect{1, 7, 78, 16}, 0), (Rect{1, 7, 78, 1}));
    EXPECT_EQ(line_of(Rect{1, 7, 78, 16}, 15), (Rect{1, 22, 78, 1}));
    // Lines count from 0, so 16 is one past the last.
    EXPECT_TRUE(line_of(Rect{1, 7, 78, 16}, 16).empty());
}

}  // namespace
}  // namespace scanner::tui
