// Colours and text attributes of one terminal cell.
#pragma once

#include <cstdint>
#include <optional>

namespace scanner::tui {

// A cell colour: the terminal's default, one of the 16 palette entries, or one
// true-colour value.
struct Color {
    enum class Kind : std::uint8_t { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    std::uint8_t index = 0;            // palette entry 0 to 15, for Kind::Indexed
    std::uint8_t r = 0, g = 0, b = 0;  // for Kind::Rgb

    static constexpr Color terminal_default() { return {}; }
    static constexpr Color indexed(std::uint8_t palette_index) {
        return {Kind::Indexed, palette_index, 0, 0, 0};
    }
    static constexpr Color rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        return {Kind::Rgb, 0, red, green, blue};
    }
    constexpr bool operator==(const Color&) const = default;
};

// The palette entries the screen uses, by their usual names.
namespace colors {
inline constexpr Color black = Color::indexed(0);
inline constexpr Color red = Color::indexed(1);
inline constexpr Color green = Color::indexed(2);
inline constexpr Color yellow = Color::indexed(3);
inline constexpr Color blue = Color::indexed(4);
inline constexpr Color magenta = Color::indexed(5);
inline constexpr Color cyan = Color::indexed(6);
inline constexpr Color gray = Color::indexed(7);
inline constexpr Color dark_gray = Color::indexed(8);
inline constexpr Color white = Color::indexed(15);
}  // namespace colors

// A style patch: set members override what a cell has, unset ones leave it.
// Painting a span over a striped row background therefore keeps the stripe.
struct Style {
    std::optional<Color> fg;
    std::optional<Color> bg;
    bool bold = false;       // sets bold when true; never clears it
    bool underline = false;  // sets underline when true; never clears it

    constexpr Style with_fg(Color color) const {
        Style s = *this;
        s.fg = color;
        return s;
    }
    constexpr Style with_bg(Color color) const {
        Style s = *this;
        s.bg = color;
        return s;
    }
    constexpr Style with_bold() const {
        Style s = *this;
        s.bold = true;
        return s;
    }
    constexpr Style with_underline() const {
        Style s = *this;
        s.underline = true;
        return s;
    }
    constexpr bool operator==(const Style&) const = default;
};

}  // namespace scanner::tui
