#!/usr/bin/env python3
"""Renders a terminal screen captured with colours (tmux capture-pane -e -p) to SVG.

    ansi_to_svg.py CAPTURE [OUTPUT.svg] [--width COLUMNS] [--height LINES]

Understands the SGR sequences tmux writes (reset, bold, faint, italic,
underline, reverse, the 16 palette colours, the 256-colour palette and true
colour, default colours) and ignores any other escape sequence. Every cell
keeps its column: each run of equally styled text is placed at its column and
stretched to exactly its cells, so the picture keeps the terminal's grid
whatever monospace font the viewer has. Double-width characters take two cells.
"""

import argparse
import sys
import unicodedata
from dataclasses import dataclass, replace
from typing import List, Optional, Tuple
from xml.sax.saxutils import escape

CELL_WIDTH = 9.0  # pixels per column
CELL_HEIGHT = 19.0  # pixels per line
FONT_SIZE = 15
PADDING = 12.0
FONT_FAMILY = "'DejaVu Sans Mono', 'Menlo', 'Consolas', 'Liberation Mono', monospace"

DEFAULT_FOREGROUND = "#d0d0d0"
DEFAULT_BACKGROUND = "#1c1c1c"
# The 16 palette colours: black, red, green, yellow, blue, magenta, cyan, white,
# then their bright forms (bright black is the dark grey).
PALETTE = [
    "#000000", "#cd3131", "#0dbc79", "#e5e510", "#2472c8", "#bc3fbc", "#11a8cd", "#e5e5e5",
    "#666666", "#f14c4c", "#23d18b", "#f5f543", "#3b8eea", "#d670d6", "#29b8db", "#ffffff",
]

Color = Optional[str]  # None is the terminal default


def palette_256(index: int) -> str:
    if index < 16:
        return PALETTE[index]
    if index < 232:
        index -= 16
        levels = [0, 95, 135, 175, 215, 255]
        red, green, blue = levels[index // 36], levels[index // 6 % 6], levels[index % 6]
        return f"#{red:02x}{green:02x}{blue:02x}"
    grey = 8 + 10 * (index - 232)
    return f"#{grey:02x}{grey:02x}{grey:02x}"


@dataclass(frozen=True)
class Style:
    fg: Color = None
    bg: Color = None
    bold: bool = False
    faint: bool = False
    italic: bool = False
    underline: bool = False
    reverse: bool = False


def apply_sgr(style: Style, params: List[int]) -> Style:
    """The style after one SGR sequence (an empty list means reset)."""
    if not params:
        return Style()
    i = 0
    while i < len(params):
        code = params[i]
        i += 1
        if code == 0:
            style = Style()
        elif code == 1:
            style = replace(style, bold=True)
        elif code == 2:
            style = replace(style, faint=True)
        elif code == 3:
            style = replace(style, italic=True)
        elif code == 4:
            style = replace(style, underline=True)
        elif code == 7:
            style = replace(style, reverse=True)
        elif code == 22:
            style = replace(style, bold=False, faint=False)
        elif code == 23:
            style = replace(style, italic=False)
        elif code == 24:
            style = replace(style, underline=False)
        elif code == 27:
            style = replace(style, reverse=False)
        elif 30 <= code <= 37:
            style = replace(style, fg=PALETTE[code - 30])
        elif 90 <= code <= 97:
            style = replace(style, fg=PALETTE[code - 90 + 8])
        elif 40 <= code <= 47:
            style = replace(style, bg=PALETTE[code - 40])
        elif 100 <= code <= 107:
            style = replace(style, bg=PALETTE[code - 100 + 8])
        elif code == 39:
            style = replace(style, fg=None)
        elif code == 49:
            style = replace(style, bg=None)
        elif code in (38, 48):
            color = None
            if i < len(params) and params[i] == 5 and i + 1 < len(params):
                color = palette_256(params[i + 1] % 256)
                i += 2
            elif i < len(params) and params[i] == 2 and i + 3 < len(params):
                red, green, blue = (min(value, 255) for value in params[i + 1:i + 4])
                color = f"#{red:02x}{green:02x}{blue:02x}"
                i += 4
            else:
                break  # malformed: ignore the rest of the sequence
            style = replace(style, fg=color) if code == 38 else replace(style, bg=color)
    return style


Cell = Tuple[str, Style]  # the character and its style; "" for the right half of a wide character


def char_width(char: str) -> int:
    if unicodedata.combining(char):
        return 0
    return 2 if unicodedata.east_asian_width(char) in ("W", "F") else 1


def parse_capture(text: str) -> List[List[Cell]]:
    """The screen as lines of cells; the style carries over line ends, as tmux writes it."""
    lines: List[List[Cell]] = []
    style = Style()
    for raw_line in text.split("\n"):
        cells: List[Cell] = []
        i = 0
        while i < len(raw_line):
            char = raw_line[i]
            if char == "\x1b":
                i += 1
                if i < len(raw_line) and raw_line[i] == "[":
                    end = i + 1
                    while end < len(raw_line) and not ("\x40" <= raw_line[end] <= "\x7e"):
                        end += 1
                    if end < len(raw_line) and raw_line[end] == "m":
                        body = raw_line[i + 1:end]
                        params = [int(part) if part.isdigit() else 0 for part in body.replace(":", ";").split(";")]
                        style = apply_sgr(style, [] if body == "" else params)
                    i = end + 1
                elif i < len(raw_line) and raw_line[i] == "]":
                    # An operating system command, up to BEL or ESC \: skipped whole.
                    end = i + 1
                    while end < len(raw_line) and raw_line[end] not in "\x07\x1b":
                        end += 1
                    i = end + (2 if raw_line[end:end + 1] == "\x1b" else 1)
                elif i < len(raw_line):
                    i += 1  # a two-character escape: skipped
                continue
            i += 1
            if ord(char) < 0x20 or ord(char) == 0x7f:
                continue  # no control character reaches the picture
            width = char_width(char)
            if width == 0:  # a combining mark joins the character before it
                base = len(cells) - 1
                while base >= 0 and not cells[base][0]:
                    base -= 1
                if base >= 0:
                    cells[base] = (cells[base][0] + char, cells[base][1])
                continue
            cells.append((char, style))
            if width == 2:
                cells.append(("", style))
        lines.append(cells)
    if lines and not lines[-1]:
        lines.pop()  # the line end after the last line
    return lines


def colors_of(style: Style) -> Tuple[str, Color]:
    """Foreground and background as painted, with reverse video applied."""
    fg = style.fg or DEFAULT_FOREGROUND
    bg = style.bg
    if style.reverse:
        fg, bg = (bg or DEFAULT_BACKGROUND), fg
    return fg, bg


def runs(cells: List[Cell], key) -> List[Tuple[int, int, object]]:
    """Maximal runs of cells with the same key: (first column, end column, key)."""
    result = []
    start = 0
    for column in range(1, len(cells) + 1):
        if column == len(cells) or key(cells[column]) != key(cells[start]):
            result.append((start, column, key(cells[start])))
            start = column
    return result


def render_svg(lines: List[List[Cell]], columns: int, rows: int) -> str:
    width = 2 * PADDING + columns * CELL_WIDTH
    height = 2 * PADDING + rows * CELL_HEIGHT
    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width:g}" height="{height:g}" '
        f'viewBox="0 0 {width:g} {height:g}" role="img" aria-label="scanner-tui screen">',
        f'<rect width="100%" height="100%" rx="6" fill="{DEFAULT_BACKGROUND}"/>',
        f'<g font-family="{escape(FONT_FAMILY, {chr(34): "&quot;"})}" font-size="{FONT_SIZE}" '
        f'xml:space="preserve">',
    ]
    for row, cells in enumerate(lines[:rows]):
        cells = cells[:columns]
        top = PADDING + row * CELL_HEIGHT
        for start, end, bg in runs(cells, lambda cell: colors_of(cell[1])[1]):
            if bg is not None:
                out.append(f'<rect x="{PADDING + start * CELL_WIDTH:g}" y="{top:g}" '
                           f'width="{(end - start) * CELL_WIDTH:g}" height="{CELL_HEIGHT:g}" fill="{bg}"/>')
        baseline = top + CELL_HEIGHT * 0.78
        for start, end, style in runs(cells, lambda cell: cell[1]):
            text = "".join(cell[0] for cell in cells[start:end])
            if not text.strip() and not style.underline:
                continue
            fg, _ = colors_of(style)
            attributes = f'fill="{fg}"'
            if style.bold:
                attributes += ' font-weight="bold"'
            if style.faint:
                attributes += ' opacity="0.6"'
            if style.italic:
                attributes += ' font-style="italic"'
            if style.underline:
                attributes += ' text-decoration="underline"'
            out.append(f'<text x="{PADDING + start * CELL_WIDTH:g}" y="{baseline:g}" '
                       f'textLength="{(end - start) * CELL_WIDTH:g}" lengthAdjust="spacingAndGlyphs" '
                       f'{attributes}>{escape(text)}</text>')
    out.append("</g>")
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description="Render a colour terminal capture to SVG.")
    parser.add_argument("capture", help="output of tmux capture-pane -e -p")
    parser.add_argument("output", nargs="?", help="SVG file to write (default: standard output)")
    parser.add_argument("--width", type=int, help="columns (default: the longest line)")
    parser.add_argument("--height", type=int, help="lines (default: the captured lines)")
    options = parser.parse_args(argv)
    with open(options.capture, encoding="utf-8", errors="replace") as capture:
        lines = parse_capture(capture.read())
    columns = options.width or max((len(cells) for cells in lines), default=0)
    rows = options.height or len(lines)
    svg = render_svg(lines, columns, rows)
    if options.output:
        with open(options.output, "w", encoding="utf-8") as output:
            output.write(svg)
    else:
        sys.stdout.write(svg)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
