// Cell buffers painted with arbitrary UTF-8 in arbitrary styles, and the diff
// writer between two of them. The diff is replayed onto the screen the first
// buffer left, by a small terminal model (cursor moves, SGR, characters with
// their display widths; writing over half of a wide character blanks its other
// half). Checked: the result equals a full redraw of the second buffer; the
// diff holds nothing but cursor moves, SGR and printable characters, and never
// relies on the terminal wrapping a line; every painted cell holds printable
// UTF-8.
#include <unistr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "tui/buffer.hpp"
#include "tui/diff.hpp"

namespace {

using scanner::tui::Buffer;
using scanner::tui::Cell;
using scanner::tui::Color;
using scanner::tui::Style;

// Turns the fuzzer's bytes into choices. Once the data runs out, next() gives 0 and take()
// whatever is left, perhaps nothing, so an input of any length makes a complete run.
struct Reader {
    std::string_view data;
    std::uint8_t next() {
        if (data.empty()) return 0;
        const auto byte = static_cast<std::uint8_t>(data.front());
        data.remove_prefix(1);
        return byte;
    }
    std::string_view take(std::size_t count) {
        const std::string_view taken = data.substr(0, std::min(count, data.size()));
        data.remove_prefix(taken.size());
        return taken;
    }
};

// Bytes below 64 give the default colour, 64 to 223 one of 16 indexed colours (70 gives 70 % 16 =
// 6), and 224 up an RGB colour that takes three more bytes.
Color color_of(Reader& input) {
    const std::uint8_t choice = input.next();
    if (choice < 64) return Color::terminal_default();
    if (choice < 224) return Color::indexed(choice % 16);
    return Color::rgb(input.next(), input.next(), input.next());
}

// Bits 0 and 1 decide whether a colour is set at all, and so whether more bytes are read for it: a
// flags byte of 5 gives a foreground and bold, and leaves the background alone.
Style style_of(Reader& input) {
    const std::uint8_t flags = input.next();
    Style style;
    if (flags & 1) style.fg = color_of(input);
    if (flags & 2) style.bg = color_of(input);
    style.bold = (flags & 4) != 0;
    style.underline = (flags & 8) != 0;
    return style;
}

void paint(Buffer& buffer, Reader& input) {
    const std::size_t operations = input.next() % 16;
    for (std::size_t i = 0; i < operations; ++i) {
        const std::uint8_t kind = input.next();
        // For width 40, x runs from 0 to 41, so an area can start beyond the right edge, and its
        // size, up to 49 by 11, can take it past the bottom too.
        const auto x = static_cast<std::uint16_t>(input.next() % (buffer.width() + 2));
        const auto y = static_cast<std::uint16_t>(input.next() % buffer.height());
        if (kind & 1) {
            const scanner::tui::Rect area{x, y, static_cast<std::uint16_t>(input.next() % 50),
                                          static_cast<std::uint16_t>(input.next() % 12)};
            buffer.set_style(area, style_of(input));
        } else {
            const auto max_width = static_cast<std::uint16_t>(input.next() % 60);
            const Style style = style_of(input);
            // Taken before x is tested, so the bytes used do not depend on it. The cut, at 47
            // bytes or fewer, can fall inside a UTF-8 sequence.
            const std::string_view text = input.take(input.next() % 48);
            if (x < buffer.width()) buffer.set_string(x, y, text, style, max_width);
        }
    }
}

// u8_check returns null for well-formed UTF-8. The loop then rejects the C0 controls, DEL and the
// C1 controls, which are encoded as 0xc2 followed by 0x80 to 0x9f; U+00A0 (0xc2 0xa0) passes, and
// so does an empty string.
bool is_printable_utf8(std::string_view symbol) {
    if (u8_check(reinterpret_cast<const std::uint8_t*>(symbol.data()), symbol.size()) != nullptr)
        return false;
    for (std::size_t i = 0; i < symbol.size(); ++i) {
        const auto byte = static_cast<unsigned char>(symbol[i]);
        if (byte < 0x20 || byte == 0x7f) return false;
        if (byte == 0xc2 && i + 1 < symbol.size() && static_cast<unsigned char>(symbol[i + 1]) < 0xa0)
            return false;
    }
    return true;
}

// What a terminal shows: cells, the cursor and the pen, changed by the diff's bytes.
class Screen {
public:
    Screen(std::uint16_t width, std::uint16_t height)
        : width_(width), height_(height), cells_(width * height) {}

    // Applies one frame's bytes to the cells that earlier frames left. The pen starts afresh, but
    // the cursor stays where it was. ESC [ 3;5 H sets y_ to 2 and x_ to 4, as the sequence counts
    // from 1.
    void play(std::string_view bytes) {
        pen_ = Cell{};
        std::size_t i = 0;
        while (i < bytes.size()) {
            if (bytes[i] == '\x1b') {
                FUZZ_CHECK(i + 1 < bytes.size() && bytes[i + 1] == '[');
                std::size_t end = i + 2;
                while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';'))
                    ++end;
                FUZZ_CHECK(end < bytes.size());
                const std::vector<unsigned> params = numbers(bytes.substr(i + 2, end - i - 2));
                if (bytes[end] == 'H') {
                    FUZZ_CHECK(params.size() == 2 && params[0] >= 1 && params[1] >= 1);
                    FUZZ_CHECK(params[0] <= height_ && params[1] <= width_);
                    y_ = params[0] - 1;
                    x_ = params[1] - 1;
                } else {
                    FUZZ_CHECK(bytes[end] == 'm');
                    select_graphic_rendition(params);
                }
                i = end + 1;
                continue;
            }
            ucs4_t ch = 0;
            // u8_mbtouc gives a positive length for malformed bytes too, so it is the check on
            // character below that rejects them.
            const int length =
                u8_mbtouc(&ch, reinterpret_cast<const std::uint8_t*>(bytes.data() + i), bytes.size() - i);
            FUZZ_CHECK(length > 0);
            const std::string_view character = bytes.substr(i, static_cast<std::size_t>(length));
            FUZZ_CHECK(is_printable_utf8(character));
            write(character);
            i += static_cast<std::size_t>(length);
        }
        FUZZ_CHECK(pen_ == Cell{});  // a frame ends with the default attributes
    }

    // Leaves out the cursor and pen: two ways of drawing the same frame may end with the cursor in
    // different places.
    bool operator==(const Screen& other) const { return cells_ == other.cells_; }

private:
    static std::vector<unsigned> numbers(std::string_view text) {
        // Starts with one 0, so an empty text gives {0} and ESC [ m resets the pen as ESC [ 0 m
        // does.
        std::vector<unsigned> out(1, 0);
        for (char c : text) {
            if (c == ';') {
                out.push_back(0);
            } else {
                // The cap keeps a long run of digits from overflowing, and is itself above every
                // value the callers accept.
                out.back() = std::min(out.back() * 10 + static_cast<unsigned>(c - '0'), 100000u);
            }
        }
        return out;
    }

    // Applies the parameters from left to right. 34 and 38;5;4 both end as indexed colour 4, and
    // 94 as 94 - 90 + 8 = 12, so the way the diff spells an indexed colour does not affect the
    // comparison.
    void select_graphic_rendition(const std::vector<unsigned>& params) {
        for (std::size_t i = 0; i < params.size(); ++i) {
            const unsigned p = params[i];
            if (p == 0) {
                pen_ = Cell{};
            } else if (p == 1) {
                pen_.bold = true;
            } else if (p == 22) {
                pen_.bold = false;
            } else if (p == 4) {
                pen_.underline = true;
            } else if (p == 24) {
                pen_.underline = false;
            } else if (p >= 30 && p <= 37) {
                pen_.fg = Color::indexed(static_cast<std::uint8_t>(p - 30));
            } else if (p >= 90 && p <= 97) {
                pen_.fg = Color::indexed(static_cast<std::uint8_t>(p - 90 + 8));
            } else if (p >= 40 && p <= 47) {
                pen_.bg = Color::indexed(static_cast<std::uint8_t>(p - 40));
            } else if (p >= 100 && p <= 107) {
                pen_.bg = Color::indexed(static_cast<std::uint8_t>(p - 100 + 8));
            } else if (p == 39) {
                pen_.fg = Color::terminal_default();
            } else if (p == 49) {
                pen_.bg = Color::terminal_default();
            } else {
                // Any parameter not handled above must open an extended colour. Its operands are
                // skipped by the steps below, or they would be read as codes of their own.
                FUZZ_CHECK(p == 38 || p == 48);
                Color& target = p == 38 ? pen_.fg : pen_.bg;
                FUZZ_CHECK(i + 1 < params.size());
                if (params[i + 1] == 5) {
                    FUZZ_CHECK(i + 2 < params.size() && params[i + 2] < 256);
                    target = Color::indexed(static_cast<std::uint8_t>(params[i + 2]));
                    i += 2;
                } else {
                    FUZZ_CHECK(params[i + 1] == 2 && i + 4 < params.size());
                    FUZZ_CHECK(params[i + 2] < 256 && params[i + 3] < 256 && params[i + 4] < 256);
                    target = Color::rgb(static_cast<std::uint8_t>(params[i + 2]),
                                        static_cast<std::uint8_t>(params[i + 3]),
                                        static_cast<std::uint8_t>(params[i + 4]));
                    i += 4;
                }
            }
        }
    }

    Cell& at(unsigned x) { return cells_[y_ * width_ + x]; }

    // Puts one character at the cursor and moves the cursor on by its width. A wide character
    // fills two cells, its text in the left one and an empty symbol in the right one, which is how
    // a half is recognised later.
    void write(std::string_view character) {
        const std::size_t columns = scanner::tui::display_width(character);
        if (columns == 0) {
            // A combining mark joins the character written just before it.
            FUZZ_CHECK(last_written_ != nullptr);
            FUZZ_CHECK(last_written_->symbol.append(character));
            return;
        }
        FUZZ_CHECK(columns <= 2);
        // Never past the right edge: the diff must not rely on the terminal wrapping.
        FUZZ_CHECK(x_ + columns <= width_);
        // Writing over half of a wide character blanks its other half.
        if (at(x_).symbol.empty() && x_ > 0) at(x_ - 1).symbol = " ";
        // The column just after the new character. If a wide character spans columns 4 and 5,
        // writing a narrow one at 4 blanks 5 here, and writing it at 5 blanks 4 above. The blanked
        // cell keeps its own colours.
        const unsigned after = x_ + static_cast<unsigned>(columns);
        if (after < width_ && at(after).symbol.empty()) at(after).symbol = " ";
        Cell cell = pen_;
        cell.symbol = character;
        at(x_) = cell;
        // The left cell even for a wide character, so that a combining mark joins the text and not
        // the empty half.
        last_written_ = &at(x_);
        if (columns == 2) {
            cell.symbol.clear();
            at(x_ + 1) = cell;
        }
        // May leave x_ equal to width_; another character then fails the edge check unless a
        // cursor move comes first.
        x_ += static_cast<unsigned>(columns);
    }

    unsigned width_;
    unsigned height_;
    std::vector<Cell> cells_;
    Cell pen_;
    unsigned x_ = 0;
    unsigned y_ = 0;
    // Points into cells_, which is never resized, so it stays valid across cursor moves and
    // frames.
    Cell* last_written_ = nullptr;
};

void check_cells(const Buffer& buffer) {
    for (std::uint16_t y = 0; y < buffer.height(); ++y) {
        for (std::uint16_t x = 0; x < buffer.width(); ++x) {
            const std::string_view symbol = buffer.at(x, y).symbol;
            if (!symbol.empty()) FUZZ_CHECK(is_printable_utf8(symbol));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader input{std::string_view(reinterpret_cast<const char*>(data), size)};
    // Both sizes are at least 1, which paint needs for its remainder by the height.
    const auto width = static_cast<std::uint16_t>(input.next() % 40 + 1);
    const auto height = static_cast<std::uint16_t>(input.next() % 10 + 1);
    const Buffer blank(width, height);
    Buffer previous(width, height);
    paint(previous, input);
    Buffer next = previous;  // mostly alike, as consecutive frames are
    paint(next, input);
    check_cells(previous);
    check_cells(next);

    // Two routes to the same picture: shown gets previous and then the diff to next, redrawn gets
    // next from blank. A changed cell that the diff left out would keep its old content in shown
    // and fail the comparison.
    Screen shown(width, height);
    shown.play(scanner::tui::frame_diff(blank, previous));
    shown.play(scanner::tui::frame_diff(previous, next));
    Screen redrawn(width, height);
    redrawn.play(scanner::tui::frame_diff(blank, next));
    FUZZ_CHECK(shown == redrawn);
    return 0;
}
