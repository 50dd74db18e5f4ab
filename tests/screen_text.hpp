// Helpers for tests that compare drawn buffers line by line and look up the
// style of the cells under a piece of text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/buffer_text.hpp"
#include "tui/buffer.hpp"
#include "tui/widgets.hpp"

namespace scanner::testing_screen {

// The text of a line of spans, without its styles.
inline std::string text_of(const tui::Line& line) {
    std::string text;
    for (const tui::Span& span : line) text += span.text;
    return text;
}

// The text of each line, in order.
inline std::vector<std::string> texts_of(const std::vector<tui::Line>& lines) {
    std::vector<std::string> texts;
    for (const tui::Line& line : lines) texts.push_back(text_of(line));
    return texts;
}
using test_support::line_text;

// Number of code points in a UTF-8 text.
inline std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    return count;
}

// `text` followed by spaces up to `columns` columns (every character one column wide).
inline std::string padded(std::string_view text, std::size_t columns) {
    std::string out(text);
    const std::size_t width = code_points(text);
    if (width < columns) out.append(columns - width, ' ');
    return out;
}

// `count` copies of a one-column glyph.
inline std::string repeat(std::string_view glyph, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += glyph;
    return out;
}

// A line of a box `width` wide: left side, content padded, right side.
inline std::string boxed(std::string_view content, std::size_t width) {
    return "│" + padded(content, width - 2) + "│";
}

// The column of the first occurrence of `needle` on line y, for lines whose
// characters are all one column wide.
inline std::uint16_t column_of(const tui::Buffer& buffer, std::uint16_t y, std::string_view needle,
                               std::size_t occurrence = 0) {
    const std::string text = line_text(buffer, y);
    std::size_t at = text.find(needle);
    for (std::size_t i = 0; i < occurrence && at != std::string::npos; ++i) at = text.find(needle, at + 1);
    if (at == std::string::npos) throw std::runtime_error("not on line: " + std::string(needle));
    return static_cast<std::uint16_t>(code_points(std::string_view(text).substr(0, at)));
}

// The cell under the first character of `needle` on line y.
inline const tui::Cell& cell_at(const tui::Buffer& buffer, std::uint16_t y, std::string_view needle,
                                std::size_t occurrence = 0) {
    return buffer.at(column_of(buffer, y, needle, occurrence), y);
}

}  // namespace scanner::testing_screen
