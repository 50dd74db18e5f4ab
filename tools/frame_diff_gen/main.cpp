// frame-diff-gen CASES FIRST_SEED: for each case, a seeded random sequence of
// frames (text with wide characters, combining marks, control characters,
// colours and attributes, boxes and style patches), written as
//   C <seed> <width> <height> <frame count>
//   I <hex>  the bytes of every frame's diff against the one before, from blank
//   F <hex>  a full redraw of the last frame: clear screen, diff against blank
//   R <cell> <cell> ...  the last frame's cells, one line per screen line, each
//            cell as symbol-hex,fg,bg,bold,underline ("-" for a continuation cell;
//            colours named as the emulator names them)
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tui/diff.hpp"
#include "tui/widgets.hpp"

namespace {

using Random = std::mt19937;

int uniform(Random& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

const std::vector<std::string> pieces = {
    "a",      "b",    "Z",    "7",    " ",      "-",    ".",    "é",      "ü",       "€",
    "─",      "│",    "┌",    "漢",   "字",     "あ",   "한",   "ｱ",      "e\u0301", "a\u0308",
    "\u0301", "\x1b", "\x07", "\x7f", "\u009b", "\xff", "AAPL", "+1.25%", "漢字"};

std::string random_text(Random& random) {
    std::string text;
    const int count = uniform(random, 0, 10);
    for (int i = 0; i < count; ++i)
        text += pieces[static_cast<std::size_t>(uniform(random, 0, int(pieces.size()) - 1))];
    return text;
}

std::optional<scanner::tui::Color> random_color(Random& random) {
    switch (uniform(random, 0, 9)) {
        case 0:
        case 1:
        case 2:
        case 3:
            return std::nullopt;
        case 4:
            return scanner::tui::Color::terminal_default();
        case 5:
            return scanner::tui::Color::rgb(static_cast<std::uint8_t>(uniform(random, 0, 255)),
                                            static_cast<std::uint8_t>(uniform(random, 0, 255)),
                                            static_cast<std::uint8_t>(uniform(random, 0, 255)));
        default:
            return scanner::tui::Color::indexed(static_cast<std::uint8_t>(uniform(random, 0, 15)));
    }
}

scanner::tui::Style random_style(Random& random) {
    scanner::tui::Style style;
    style.fg = random_color(random);
    style.bg = random_color(random);
    style.bold = uniform(random, 0, 3) == 0;
    style.underline = uniform(random, 0, 4) == 0;
    return style;
}

scanner::tui::Rect random_rect(Random& random, const scanner::tui::Buffer& buffer) {
    const int x = uniform(random, 0, buffer.width());
    const int y = uniform(random, 0, buffer.height());
    return scanner::tui::Rect{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                              static_cast<std::uint16_t>(uniform(random, 0, buffer.width() - x + 1)),
                              static_cast<std::uint16_t>(uniform(random, 0, buffer.height() - y + 1))};
}

void paint(Random& random, scanner::tui::Buffer& buffer) {
    const int operations = uniform(random, 0, 12);
    for (int i = 0; i < operations; ++i) {
        const scanner::tui::Rect area = random_rect(random, buffer);
        switch (uniform(random, 0, 9)) {
            case 0:
                buffer.set_style(area, random_style(random));
                break;
            case 1:
                scanner::tui::render_box(buffer, area,
                                         scanner::tui::Line{{random_text(random), random_style(random)}},
                                         scanner::tui::Line{{random_text(random), random_style(random)}});
                break;
            default:
                buffer.set_string(area.x, area.y, random_text(random), random_style(random),
                                  static_cast<std::uint16_t>(uniform(random, 0, buffer.width())));
                break;
        }
    }
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// Colour names as the emulator (pyte) reports them.
std::string color_name(const scanner::tui::Color& color) {
    static const char* names[] = {"black", "red", "green", "brown", "blue", "magenta", "cyan", "white"};
    char rgb[8];
    switch (color.kind) {
        case scanner::tui::Color::Kind::Default:
            return "default";
        case scanner::tui::Color::Kind::Indexed:
            return (color.index >= 8 ? std::string("bright") : std::string()) + names[color.index & 7];
        case scanner::tui::Color::Kind::Rgb:
            std::snprintf(rgb, sizeof rgb, "%02x%02x%02x", color.r, color.g, color.b);
            return rgb;
    }
    return "default";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: frame-diff-gen CASES FIRST_SEED\n");
        return 2;
    }
    const int cases = std::atoi(argv[1]);
    const unsigned first_seed = static_cast<unsigned>(std::atoi(argv[2]));
    for (int n = 0; n < cases; ++n) {
        const unsigned seed = first_seed + static_cast<unsigned>(n);
        Random random(seed);
        const auto width = static_cast<std::uint16_t>(uniform(random, 1, 40));
        const auto height = static_cast<std::uint16_t>(uniform(random, 1, 10));
        const int frames = uniform(random, 1, 8);

        scanner::tui::Buffer previous(width, height);
        std::string incremental;
        for (int f = 0; f < frames; ++f) {
            // Either a frame composed afresh, or the last one with a few changes.
            scanner::tui::Buffer next =
                uniform(random, 0, 2) == 0 ? scanner::tui::Buffer(width, height) : previous;
            paint(random, next);
            scanner::tui::append_frame_diff(incremental, previous, next);
            previous = std::move(next);
        }
        std::string full = "\x1b[2J";
        scanner::tui::append_frame_diff(full, scanner::tui::Buffer(width, height), previous);

        std::printf("C %u %u %u %d\nI %s\nF %s\n", seed, width, height, frames, hex(incremental).c_str(),
                    hex(full).c_str());
        for (std::uint16_t y = 0; y < height; ++y) {
            std::string row = "R";
            for (std::uint16_t x = 0; x < width; ++x) {
                const scanner::tui::Cell& cell = previous.at(x, y);
                row += ' ';
                row += cell.symbol.empty() ? std::string("-") : hex(cell.symbol);
                row += ',' + color_name(cell.fg) + ',' + color_name(cell.bg) + ',' + (cell.bold ? "1" : "0") +
                       ',' + (cell.underline ? "1" : "0");
            }
            std::printf("%s\n", row.c_str());
        }
    }
    return 0;
}
