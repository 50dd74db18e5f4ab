// The few widgets the screen needs. A widget only paints cells inside the
// rectangle it is given; nothing here writes to the terminal.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/style.hpp"

namespace scanner::tui {

// A piece of text in one style.
struct Span {
    std::string text;
    Style style;
};

// Spans written left to right with nothing between them.
using Line = std::vector<Span>;

// Paints the line on the first line of the area, cut at its right edge.
// Returns the number of columns painted.
std::uint16_t render_line(Buffer& buffer, Rect area, const Line& line);

// Paints one line per area line, top down, without wrapping; lines beyond the
// area's height are not shown.
void render_paragraph(Buffer& buffer, Rect area, std::span<const Line> lines);

// A box of single thin lines ("┌", "┐", "└", "┘", "│", "─") over the whole area,
// `top_title` left-aligned just after the top-left corner, `bottom_title`
// right-aligned ending just before the bottom-right corner. Returns the inner
// area (the area less one cell on every side).
Rect render_box(Buffer& buffer, Rect area, const Line& top_title = {}, const Line& bottom_title = {});

// One table line: a cell text per column, and a style over the whole line
// (gaps included), under the cells' own styles.
struct TableRow {
    std::vector<Span> cells;
    Style style;
};

// A table with fixed column widths packed from the left edge, one blank column
// between adjacent columns: the header on the area's first line, then the rows
// as far as the area's height allows. Each cell is cut at its column's right
// edge, and columns are cut at the area's right edge.
void render_table(Buffer& buffer, Rect area, std::span<const std::uint16_t> widths, const TableRow& header,
                  std::span<const TableRow> rows);

}  // namespace scanner::tui
