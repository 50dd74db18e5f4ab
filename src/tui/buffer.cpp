#include "tui/buffer.hpp"

#include <uniwidth.h>

#include <algorithm>

#include "text/utf8.hpp"

namespace scanner::tui {
namespace {

constexpr char32_t replacement_character = scanner::text::REPLACEMENT_CHARACTER;

struct Decoded {
    char32_t ch;
    int width;           // 0, 1 or 2 columns
    std::size_t length;  // bytes consumed
};

bool is_control(char32_t ch) { return ch < 0x20 || (ch >= 0x7f && ch < 0xa0); }

// Decodes the character at `pos`; invalid bytes, controls and characters
// without a display width come out as U+FFFD.
Decoded decode_at(std::string_view text, std::size_t pos) {
    // Printable ASCII, most of any screen, needs neither decoding nor a width lookup.
    if (const auto byte = static_cast<unsigned char>(text[pos]); byte >= 0x20 && byte < 0x7f)
        return {byte, 1, 1};
    const scanner::text::DecodedChar decoded = scanner::text::decode_front(text.substr(pos));
    char32_t ch = decoded.ch;
    if (is_control(ch)) ch = replacement_character;
    int width = uc_width(ch, "UTF-8");
    if (width < 0) {
        ch = replacement_character;
        width = 1;
    }
    return {ch, width, decoded.length};
}

void apply_style(Cell& cell, const Style& style) {
    if (style.fg) cell.fg = *style.fg;
    if (style.bg) cell.bg = *style.bg;
    cell.bold = cell.bold || style.bold;
    cell.underline = cell.underline || style.underline;
}

}  // namespace

void Symbol::assign_multibyte(char32_t ch) {
    bytes_ = {};
    size_ = static_cast<std::uint8_t>(scanner::text::write_utf8(ch, bytes_.data()));
}

Buffer::Buffer(std::uint16_t width, std::uint16_t height) { resize(width, height); }

void Buffer::resize(std::uint16_t width, std::uint16_t height) {
    width_ = width;
    height_ = height;
    cells_.assign(std::size_t{width} * height, Cell{});
}

void Buffer::reset() {
    // From a constant: GCC rebuilds a temporary Cell{} on the stack for every
    // cell, and reading it back stalls each store.
    static constexpr Cell blank{};
    std::fill(cells_.begin(), cells_.end(), blank);
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text, Style style,
                                 std::uint16_t max_width) {
    if (y >= height_ || x >= width_) return 0;
    const std::uint32_t limit = std::min<std::uint32_t>(std::uint32_t{x} + max_width, width_);
    const std::size_t row = std::size_t{y} * width_;

    // Before cells [column, column + width) are overwritten, the other half of
    // any wide character they cut into becomes a blank, so that no lone half of
    // a wide character is left behind.
    auto detach_neighbours = [&](std::uint32_t column, std::uint32_t width) {
        if (column > 0 && cells_[row + column].symbol.empty()) cells_[row + column - 1].symbol = Symbol{};
        const std::uint32_t after = column + width;
        if (after < width_ && cells_[row + after].symbol.empty()) cells_[row + after].symbol = Symbol{};
    };

    std::uint32_t column = x;
    bool painted_any = false;
    std::size_t last_painted = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded decoded = decode_at(text, pos);
        pos += decoded.length;
        if (decoded.width == 0) {
            if (!painted_any) continue;
            // A mark that no longer fits the cell is dropped, so a run of
            // marks in feed text cannot grow one cell without bound.
            char mark[scanner::text::MAX_UTF8_BYTES];
            cells_[last_painted].symbol.append({mark, scanner::text::write_utf8(decoded.ch, mark)});
            continue;
        }
        const auto width = static_cast<std::uint32_t>(decoded.width);
        if (column + width > limit) {
            if (column < limit) {
                detach_neighbours(column, 1);
                Cell& cell = cells_[row + column];
                cell.symbol = Symbol{};
                apply_style(cell, style);
            }
            break;
        }
        detach_neighbours(column, width);
        Cell& lead = cells_[row + column];
        lead.symbol.assign(decoded.ch);
        apply_style(lead, style);
        if (width == 2) {
            Cell& continuation = cells_[row + column + 1];
            continuation = lead;
            continuation.symbol.clear();
        }
        last_painted = row + column;
        painted_any = true;
        column += width;
    }
    return static_cast<std::uint16_t>(column - x);
}

void Buffer::set_style(Rect area, Style style) {
    const std::uint32_t right = std::min<std::uint32_t>(area.right(), width_);
    const std::uint32_t bottom = std::min<std::uint32_t>(area.bottom(), height_);
    for (std::uint32_t y = area.y; y < bottom; ++y) {
        for (std::uint32_t x = area.x; x < right; ++x)
            apply_style(cells_[y * std::size_t{width_} + x], style);
    }
}

void Buffer::clear(Rect area) {
    static constexpr Cell blank{};
    const std::uint32_t right = std::min<std::uint32_t>(area.right(), width_);
    const std::uint32_t bottom = std::min<std::uint32_t>(area.bottom(), height_);
    if (area.x >= right) return;
    for (std::uint32_t y = area.y; y < bottom; ++y) {
        const std::size_t row = y * std::size_t{width_};
        // A wide character cut by the edges loses its other half too.
        if (area.x > 0 && cells_[row + area.x].symbol.empty()) cells_[row + area.x - 1].symbol = Symbol{};
        if (right < width_ && cells_[row + right].symbol.empty()) cells_[row + right].symbol = Symbol{};
        std::fill(cells_.begin() + static_cast<std::ptrdiff_t>(row + area.x),
                  cells_.begin() + static_cast<std::ptrdiff_t>(row + right), blank);
    }
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded decoded = decode_at(text, pos);
        pos += decoded.length;
        width += static_cast<std::size_t>(decoded.width);
    }
    return width;
}

}  // namespace scanner::tui
