#include "tui/diff.hpp"

#include <unistr.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace scanner::tui {
namespace {

// The colours and attributes the terminal draws with.
struct Pen {
    Color fg;
    Color bg;
    bool bold = false;
    bool underline = false;
    bool operator==(const Pen&) const = default;
};

Pen pen_of(const Cell& cell) { return Pen{cell.fg, cell.bg, cell.bold, cell.underline}; }

void append_number(std::string& out, unsigned value) { out += std::to_string(value); }

void append_param(std::string& params, unsigned value) {
    if (!params.empty()) params += ';';
    append_number(params, value);
}

void append_color(std::string& params, const Color& color, bool background) {
    switch (color.kind) {
        case Color::Kind::Default:
            append_param(params, background ? 49 : 39);
            break;
        case Color::Kind::Indexed:
            if (color.index < 8) {
                append_param(params, (background ? 40u : 30u) + color.index);
            } else if (color.index < 16) {
                append_param(params, (background ? 100u : 90u) + (color.index - 8u));
            } else {
                append_param(params, background ? 48 : 38);
                append_param(params, 5);
                append_param(params, color.index);
            }
            break;
        case Color::Kind::Rgb:
            append_param(params, background ? 48 : 38);
            append_param(params, 2);
            append_param(params, color.r);
            append_param(params, color.g);
            append_param(params, color.b);
            break;
    }
}

// SGR parameters that change only what differs between the two pens.
std::string changed_params(const Pen& from, const Pen& to) {
    std::string params;
    if (from.bold != to.bold) append_param(params, to.bold ? 1 : 22);
    if (from.underline != to.underline) append_param(params, to.underline ? 4 : 24);
    if (from.fg != to.fg) append_color(params, to.fg, false);
    if (from.bg != to.bg) append_color(params, to.bg, true);
    return params;
}

// SGR parameters that reset everything and then set the pen.
std::string reset_params(const Pen& to) {
    std::string params = "0";
    if (to.bold) params += ";1";
    if (to.underline) params += ";4";
    if (to.fg != Color{}) append_color(params, to.fg, false);
    if (to.bg != Color{}) append_color(params, to.bg, true);
    return params;
}

void append_pen_change(std::string& out, const Pen& from, const Pen& to) {
    if (from == to) return;
    std::string changed = changed_params(from, to);
    std::string reset = reset_params(to);
    out += "\x1b[";
    out += reset.size() < changed.size() ? reset : changed;
    out += 'm';
}

void append_cursor_move(std::string& out, unsigned x, unsigned y) {
    out += "\x1b[";
    append_number(out, y + 1);
    out += ';';
    append_number(out, x + 1);
    out += 'H';
}

// True when the symbol is invalid UTF-8 or holds a C0, DEL or C1 control
// character (in UTF-8, C1 characters are 0xC2 followed by 0x80 to 0x9F).
// Buffer::set_string never stores such a symbol, but cells can also be set
// directly.
bool is_unsafe(std::string_view symbol) {
    if (u8_check(reinterpret_cast<const std::uint8_t*>(symbol.data()), symbol.size()) != nullptr) return true;
    for (std::size_t i = 0; i < symbol.size(); ++i) {
        const auto byte = static_cast<unsigned char>(symbol[i]);
        if (byte < 0x20 || byte == 0x7f) return true;
        if (byte == 0xc2 && i + 1 < symbol.size()) {
            const auto next = static_cast<unsigned char>(symbol[i + 1]);
            if (next >= 0x80 && next < 0xa0) return true;
        }
    }
    return false;
}

}  // namespace

void append_frame_diff(std::string& out, const Buffer& previous, const Buffer& next) {
    if (previous.width() != next.width() || previous.height() != next.height()) {
        throw std::logic_error("frame diff of buffers of different sizes");
    }
    const unsigned width = next.width();
    const unsigned height = next.height();
    if (width == 0) return;

    Pen pen;                    // the terminal's pen: default at the start of every frame
    bool cursor_known = false;  // false at the start and after writing into the last column
    unsigned cursor_x = 0;
    unsigned cursor_y = 0;

    for (unsigned y = 0; y < height; ++y) {
        // Most lines of a frame are as they were: one compare of the whole
        // line passes them by.
        const auto line = static_cast<std::uint16_t>(y);
        if (std::memcmp(&next.at(0, line), &previous.at(0, line), width * sizeof(Cell)) == 0) continue;
        for (unsigned x = 0; x < width; ++x) {
            const auto cx = static_cast<std::uint16_t>(x);
            const auto cy = static_cast<std::uint16_t>(y);
            const Cell& cell = next.at(cx, cy);
            if (cell == previous.at(cx, cy)) continue;

            // A continuation cell is drawn by the wide character before it;
            // one without such a character in front of it is written as a blank.
            std::string_view symbol = cell.symbol;
            unsigned columns = 1;
            if (symbol.empty()) {
                const bool covered = x > 0 && display_width(next.at(cx - 1, cy).symbol) == 2;
                if (covered) continue;
                symbol = " ";
            } else if (is_unsafe(symbol)) {
                symbol = "\uFFFD";
            } else if (display_width(symbol) == 2) {
                // A wide character needs its continuation cell to its right.
                const bool has_room = x + 1 < width && next.at(cx + 1, cy).symbol.empty();
                if (has_room) {
                    columns = 2;
                } else {
                    symbol = " ";
                }
            } else if (display_width(symbol) != 1) {
                symbol = " ";
            }

            if (!cursor_known || cursor_x != x || cursor_y != y) append_cursor_move(out, x, y);
            const Pen cell_pen = pen_of(cell);
            append_pen_change(out, pen, cell_pen);
            pen = cell_pen;
            out += symbol;

            cursor_x = x + columns;
            cursor_y = y;
            // In the last column the terminal holds a pending wrap; move explicitly next time.
            cursor_known = cursor_x < width;
        }
    }
    if (pen != Pen{}) out += "\x1b[0m";
}

std::string frame_diff(const Buffer& previous, const Buffer& next) {
    std::string out;
    append_frame_diff(out, previous, next);
    return out;
}

}  // namespace scanner::tui
