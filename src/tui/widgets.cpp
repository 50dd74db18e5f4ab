/*
 * Paints styled lines, boxes and tables into a Buffer, cutting them to the given area. render_line
 * is the base for paragraphs and box titles, while render_table places its cells itself so that
 * each column keeps its start whatever the text length. Running columns are held in 32 bits, so
 * stepping past column 65535 does not wrap before the edge checks.
 */
#include "tui/widgets.hpp"

#include <algorithm>

namespace scanner::tui {
namespace {

// Columns from `x` to the right edge of `area`, as a width limit for set_string.
std::uint16_t room_from(Rect area, std::uint32_t x) {
    // With x = 10 and width 5 the right edge is 15, so column 12 has room for 3 and column 15 for
    // 0. The test keeps the unsigned subtraction from wrapping.
    return x < area.right() ? static_cast<std::uint16_t>(area.right() - x) : std::uint16_t{0};
}

// Paints one symbol at (x, y) if that cell lies inside the buffer.
void put_symbol(Buffer& buffer, std::uint32_t x, std::uint32_t y, std::string_view symbol) {
    // Checked before narrowing to 16 bits, so a box reaching past the buffer just loses its outer
    // cells.
    if (x < buffer.width() && y < buffer.height()) {
        buffer.set_string(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), symbol, Style{}, 1);
    }
}

// Counts display columns, not bytes: a character such as "─" takes three bytes in UTF-8.
std::size_t line_width(const Line& line) {
    std::size_t width = 0;
    for (const Span& span : line) width += display_width(span.text);
    return width;
}

}  // namespace

std::uint16_t render_line(Buffer& buffer, Rect area, const Line& line) {
    if (area.empty()) return 0;
    std::uint32_t x = area.x;
    for (const Span& span : line) {
        // Measured again for each span, as x has moved on by the columns the previous one used.
        const std::uint16_t room = room_from(area, x);
        if (room == 0 || x >= buffer.width()) break;
        x += buffer.set_string(static_cast<std::uint16_t>(x), area.y, span.text, span.style, room);
    }
    return static_cast<std::uint16_t>(x - area.x);
}

void render_paragraph(Buffer& buffer, Rect area, std::span<const Line> lines) {
    // The limit also keeps the index within 16 bits for the cast below.
    const std::size_t shown = std::min<std::size_t>(lines.size(), area.height);
    for (std::size_t i = 0; i < shown; ++i) {
        render_line(buffer, line_of(area, static_cast<std::uint16_t>(i)), lines[i]);
    }
}

Rect render_box(Buffer& buffer, Rect area, const Line& top_title, const Line& bottom_title) {
    // Must come before the edges are computed: with x and width both 0, right would wrap to the
    // largest 32-bit value and the loop up to it would never end.
    if (area.empty()) return inset(area, 1);
    const std::uint32_t left = area.x;
    const std::uint32_t right = area.right() - 1;
    const std::uint32_t top = area.y;
    const std::uint32_t bottom = area.bottom() - 1;

    for (std::uint32_t x = left; x <= right; ++x) {
        put_symbol(buffer, x, top, "─");
        put_symbol(buffer, x, bottom, "─");
    }
    for (std::uint32_t y = top; y <= bottom; ++y) {
        put_symbol(buffer, left, y, "│");
        put_symbol(buffer, right, y, "│");
    }
    // Corners go last, over the ends of the edges. In a one-cell area all four land on the same
    // cell and "┘" remains.
    put_symbol(buffer, left, top, "┌");
    put_symbol(buffer, right, top, "┐");
    put_symbol(buffer, left, bottom, "└");
    put_symbol(buffer, right, bottom, "┘");

    // Titles sit between the corners: the top one from the left, the bottom one
    // ending at the right; a title wider than the room is cut at its end.
    if (area.width > 2 && left + 1 < buffer.width()) {
        const auto room = static_cast<std::uint16_t>(area.width - 2);
        const auto first = static_cast<std::uint16_t>(area.x + 1);
        if (!top_title.empty()) render_line(buffer, Rect{first, area.y, room, 1}, top_title);
        if (!bottom_title.empty() && bottom < buffer.height()) {
            // Right alignment: in a box at x = 0 of width 10, room is 8 and first is 1, so a
            // 3-column title starts at 1 + 8 - 3 = 6 and ends at 8, beside the corner at 9. A
            // title too wide gets width = room and starts at first.
            const auto width =
                static_cast<std::uint16_t>(std::min<std::size_t>(line_width(bottom_title), room));
            const auto start = static_cast<std::uint16_t>(first + room - width);
            render_line(buffer, Rect{start, static_cast<std::uint16_t>(bottom), width, 1}, bottom_title);
        }
    }
    return inset(area, 1);
}

void render_table(Buffer& buffer, Rect area, std::span<const std::uint16_t> widths, const TableRow& header,
                  std::span<const TableRow> rows) {
    auto render_row = [&](const TableRow& row, std::uint16_t offset) {
        const Rect line = line_of(area, offset);
        // Comes before the cells, whose styles are then laid over it; the other way round the
        // row's colours would replace theirs.
        buffer.set_style(line, row.style);
        std::uint32_t x = line.x;
        for (std::size_t column = 0; column < widths.size(); ++column) {
            const std::uint16_t room = std::min(widths[column], room_from(line, x));
            if (x >= line.right() || x >= buffer.width()) break;
            // A row with fewer cells than columns leaves the rest without text.
            if (column < row.cells.size() && room > 0) {
                const Span& cell = row.cells[column];
                buffer.set_string(static_cast<std::uint16_t>(x), line.y, cell.text, cell.style, room);
            }
            // Advances by the column width, not the text painted: widths 9 and 7 from x = 0 put
            // the columns at 0, 10 and 18.
            x += std::uint32_t{widths[column]} + 1;
        }
    };

    if (area.empty()) return;
    render_row(header, 0);
    // One line is taken by the header. The empty check above keeps the subtraction from wrapping
    // at height 0.
    const std::size_t shown = std::min<std::size_t>(rows.size(), area.height - 1u);
    for (std::size_t i = 0; i < shown; ++i) render_row(rows[i], static_cast<std::uint16_t>(i + 1));
}

}  // namespace scanner::tui
