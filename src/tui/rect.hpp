// Rectangles of cells and the simple splits the layout needs.
#pragma once

#include <cstdint>
#include <utility>

namespace scanner::tui {

struct Rect {
    std::uint16_t x = 0;  // column of the left edge
    std::uint16_t y = 0;  // line of the top edge
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    constexpr std::uint32_t right() const { return std::uint32_t{x} + width; }    // one past
    constexpr std::uint32_t bottom() const { return std::uint32_t{y} + height; }  // one past
    constexpr bool empty() const { return width == 0 || height == 0; }
    constexpr bool operator==(const Rect&) const = default;
};

// The rectangle less `margin` cells on every side (empty when too small).
Rect inset(Rect area, std::uint16_t margin);

// Splits off the top `lines` lines (fewer if the area is shorter): {top, rest}.
std::pair<Rect, Rect> split_top(Rect area, std::uint16_t lines);

// Splits off the bottom `lines` lines (fewer if the area is shorter): {rest, bottom}.
std::pair<Rect, Rect> split_bottom(Rect area, std::uint16_t lines);

// One line of the area, `offset` lines from its top (empty if outside).
Rect line_of(Rect area, std::uint16_t offset);

}  // namespace scanner::tui
