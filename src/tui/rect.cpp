/*
 * Derives smaller rectangles from a given one, by value and without touching any buffer. Sizes are
 * limited to what the area has, so an oversized request gives an empty part, not a wrapped one.
 */
#include "tui/rect.hpp"

#include <algorithm>

#include "text/saturating.hpp"

namespace scanner::tui {

// Coordinates saturate at the largest column or line instead of wrapping.
using scanner::text::saturating_add;
using scanner::text::saturating_sub;

Rect inset(Rect area, std::uint16_t margin) {
    // Doubled in 32 bits: a margin of 40000 gives 80000, which 16 bits would wrap to 14464.
    const std::uint32_t both_sides = std::uint32_t{margin} * 2;
    return Rect{saturating_add(area.x, margin), saturating_add(area.y, margin),
                saturating_sub(area.width, both_sides), saturating_sub(area.height, both_sides)};
}

std::pair<Rect, Rect> split_top(Rect area, std::uint16_t lines) {
    // Keeps the subtraction below from going negative: 5 lines off a height of 3 gives 3 and 0.
    const std::uint16_t taken = std::min(lines, area.height);
    return {Rect{area.x, area.y, area.width, taken}, Rect{area.x, saturating_add(area.y, taken), area.width,
                                                          static_cast<std::uint16_t>(area.height - taken)}};
}

std::pair<Rect, Rect> split_bottom(Rect area, std::uint16_t lines) {
    const std::uint16_t taken = std::min(lines, area.height);
    const auto rest = static_cast<std::uint16_t>(area.height - taken);
    return {Rect{area.x, area.y, area.width, rest},
            Rect{area.x, saturating_add(area.y, rest), area.width, taken}};
}

Rect line_of(Rect area, std::uint16_t offset) {
    // The empty result sits just below the area, so painters that test empty() draw nothing.
    if (offset >= area.height) return Rect{area.x, saturating_add(area.y, area.height), area.width, 0};
    return Rect{area.x, saturating_add(area.y, offset), area.width, 1};
}

}  // namespace scanner::tui
