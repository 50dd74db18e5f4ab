// A grid of styled cells: what a frame paints into before it reaches the terminal.
//
// Wide-character rules, applied by set_string:
// - a character of display width 2 occupies its cell and the next one; the next
//   cell becomes a continuation cell (empty symbol) that the diff writer skips;
// - a character of width 0 (a combining mark) joins the symbol of the cell
//   painted just before it while that symbol has room (Symbol::CAPACITY
//   bytes); at the start of a run, or without room, it is dropped;
// - a wide character that would cross the right limit is not drawn at all: its
//   cell is left blank and painting stops there;
// - control characters (C0, DEL, C1) and invalid UTF-8 are replaced with U+FFFD,
//   so no byte painted into a buffer can reach the terminal as a control sequence.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tui/rect.hpp"
#include "tui/style.hpp"

namespace scanner::tui {

// The grapheme drawn in one cell, kept in the cell itself: at most
// Symbol::CAPACITY bytes of UTF-8, so a frame's cells own no memory and a frame
// is blanked and compared as plain bytes. The bytes past size() are always
// zero, which keeps equal symbols equal byte for byte.
class Symbol {
public:
    static constexpr std::size_t CAPACITY = 19;

    constexpr Symbol() = default;  // a space
    explicit Symbol(std::string_view text) { assign(text); }
    Symbol& operator=(std::string_view text) {
        assign(text);
        return *this;
    }

    // Takes text's first CAPACITY bytes at most.
    void assign(std::string_view text) {
        bytes_ = {};
        size_ = static_cast<std::uint8_t>(std::min(text.size(), CAPACITY));
        std::copy_n(text.data(), size_, bytes_.data());
    }
    // Holds one code point, a Unicode scalar value.
    void assign(char32_t ch) {
        if (ch < 0x80) {
            bytes_ = {};
            bytes_[0] = static_cast<char>(ch);
            size_ = 1;
        } else {
            assign_multibyte(ch);
        }
    }
    // Appends bytes when they fit whole; returns false, changing nothing, when not.
    bool append(std::string_view more) {
        if (more.size() > CAPACITY - size_) return false;
        std::copy_n(more.data(), more.size(), bytes_.data() + size_);
        size_ = static_cast<std::uint8_t>(size_ + more.size());
        return true;
    }
    void clear() { assign(std::string_view{}); }

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {bytes_.data(), size_}; }
    operator std::string_view() const { return view(); }

    bool operator==(const Symbol&) const = default;
    bool operator==(std::string_view text) const { return view() == text; }

private:
    void assign_multibyte(char32_t ch);

    std::uint8_t size_ = 1;
    std::array<char, CAPACITY> bytes_{' '};
};

struct Cell {
    Symbol symbol;  // grapheme drawn here; empty for the second half of a wide character
    Color fg;       // resolved foreground
    Color bg;       // resolved background
    bool bold = false;
    bool underline = false;

    // Every field equal. The diff writer compares every cell of every frame:
    // as bytes, that is two loads and a compare.
    bool operator==(const Cell& other) const { return std::memcmp(this, &other, sizeof(Cell)) == 0; }
};
static_assert(std::has_unique_object_representations_v<Cell>, "cells must compare as bytes");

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

    // Makes every cell of the area (clipped to the buffer) blank, as a box
    // drawn over other content needs; a wide character cut by the area's
    // edges is blanked whole.
    void clear(Rect area);

private:
    std::size_t index(std::uint16_t x, std::uint16_t y) const { return std::size_t{y} * width_ + x; }

    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
    std::vector<Cell> cells_;
};

// The display width of a UTF-8 text under the rules above (control characters
// and invalid bytes count as the one-column U+FFFD that replaces them).
std::size_t display_width(std::string_view text);

}  // namespace scanner::tui
