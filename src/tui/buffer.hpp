// A grid of styled cells: what a frame paints into before it reaches the terminal.
//
// Wide-character rules, applied by set_string:
// - a character of display width 2 occupies its cell and the next one; the next
//   cell becomes a continuation cell (empty symbol) that the diff writer skips;
// - a character of width 0 (a combining mark) joins the symbol of the cell
//   painted just before it; at the start of a run it is dropped;
// - a wide character that would cross the right limit is not drawn at all: its
//   cell is left blank and painting stops there;
// - control characters (C0, DEL, C1) and invalid UTF-8 are replaced with U+FFFD,
//   so no byte painted into a buffer can reach the terminal as a control sequence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/rect.hpp"
#include "tui/style.hpp"

namespace tui {

struct Cell {
    std::string symbol = " ";  // grapheme drawn here; empty for the second half of a wide character
    Color fg;                  // resolved foreground
    Color bg;                  // resolved background
    bool bold = false;
    bool underline = false;

    // Every field equal. The diff writer compares every cell of every frame, and
    // most symbols are one byte: those are compared without a call to memcmp.
    bool operator==(const Cell& other) const {
        const bool same_symbol = symbol.size() == 1 && other.symbol.size() == 1 ? symbol[0] == other.symbol[0]
                                                                                : symbol == other.symbol;
        return same_symbol && fg == other.fg && bg == other.bg && bold == other.bold &&
               underline == other.underline;
    }
};

class Buffer {
public:
    Buffer() = default;
    Buffer(std::uint16_t width, std::uint16_t height);

    std::uint16_t width() const { return width_; }
    std::uint16_t height() const { return height_; }
    Rect area() const { return {0, 0, width_, height_}; }

    // Changes the size; every cell becomes blank.
    void resize(std::uint16_t width, std::uint16_t height);
    // Makes every cell blank (a space with default colours, no attributes).
    void reset();

    const Cell& at(std::uint16_t x, std::uint16_t y) const { return cells_[index(x, y)]; }
    Cell& at(std::uint16_t x, std::uint16_t y) { return cells_[index(x, y)]; }

    // Paints text from (x, y) to the right, applying `style` over each cell it
    // paints, never at or beyond column x + max_width nor past the buffer's edge.
    // Returns the number of columns painted.
    std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text, Style style,
                             std::uint16_t max_width);

    // Applies a style patch to every cell of the area (clipped to the buffer).
    void set_style(Rect area, Style style);

    // The symbols of one line joined, continuation cells skipped: for tests.
    std::string line_text(std::uint16_t y) const;

private:
    std::size_t index(std::uint16_t x, std::uint16_t y) const { return std::size_t{y} * width_ + x; }

    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
    std::vector<Cell> cells_;
};

// The display width of a UTF-8 text under the rules above (control characters
// and invalid bytes count as the one-column U+FFFD that replaces them).
std::size_t display_width(std::string_view text);

}  // namespace tui
