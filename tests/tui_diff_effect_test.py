#!/usr/bin/python3
"""Checks the frame diff writer by its effect in a terminal emulator (pyte).

Usage: tui_diff_effect_test.py FRAME_DIFF_GEN CASES FIRST_SEED

For every seeded random frame sequence that frame-diff-gen writes, the diffs
from frame to frame, replayed from a blank screen, must leave the same screen
(characters, colours, bold, underline) as a full redraw of the last frame, and
that screen must show the last frame's cells.
"""
import subprocess
import sys
import unicodedata

import pyte

COLOR_NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]


class Screen(pyte.Screen):
    """pyte's screen, except where pyte differs from real terminals: bright
    colours (90-97, 100-107) do not also switch bold on, and a combining mark
    after a character in the last column joins that character instead of
    wrapping to the next line."""

    def draw(self, data):
        for char in data:
            if self.cursor.x == self.columns and unicodedata.combining(char):
                line = self.buffer[self.cursor.y]
                last = line[self.columns - 1]
                line[self.columns - 1] = last._replace(data=nfc(last.data + char))
            else:
                super().draw(char)

    def select_graphic_rendition(self, *attrs, **kwargs):
        attrs = list(attrs) or [0]
        i = 0
        while i < len(attrs):
            attr = attrs[i]
            if 90 <= attr <= 97:
                self.cursor.attrs = self.cursor.attrs._replace(fg="bright" + COLOR_NAMES[attr - 90])
                i += 1
            elif 100 <= attr <= 107:
                self.cursor.attrs = self.cursor.attrs._replace(bg="bright" + COLOR_NAMES[attr - 100])
                i += 1
            else:
                # A colour in 38;5;n, 38;2;r;g;b and the 48 forms goes whole to pyte.
                length = 1
                if attr in (38, 48) and i + 1 < len(attrs):
                    length = 3 if attrs[i + 1] == 5 else 5
                super().select_graphic_rendition(*attrs[i:i + length])
                i += length


def replay(width, height, data):
    screen = Screen(width, height)
    pyte.ByteStream(screen).feed(data)
    return screen


def cell_tuple(cell):
    return (cell.data, cell.fg, cell.bg, cell.bold, cell.underscore)


def nfc(text):
    return unicodedata.normalize("NFC", text)


def check_case(header, incremental, full, rows):
    _, seed, width, height, frames = header.split()
    width, height = int(width), int(height)
    after_diffs = replay(width, height, incremental)
    after_redraw = replay(width, height, full)
    problems = []
    for y in range(height):
        for x in range(width):
            a = cell_tuple(after_diffs.buffer[y][x])
            b = cell_tuple(after_redraw.buffer[y][x])
            if a != b:
                problems.append(f"cell {x},{y}: after diffs {a!r}, after a full redraw {b!r}")
        expected = [cell.split(",") for cell in rows[y].split()[1:]]
        shown = "".join(after_redraw.buffer[y][x].data for x in range(width))
        wanted = "".join("" if c[0] == "-" else bytes.fromhex(c[0]).decode() for c in expected)
        if nfc(shown) != nfc(wanted):
            problems.append(f"line {y}: shows {shown!r}, the frame has {wanted!r}")
        for x, (symbol, fg, bg, bold, underline) in enumerate(expected):
            if symbol == "-":
                continue
            cell = after_redraw.buffer[y][x]
            got = (cell.fg, cell.bg, cell.bold, cell.underscore)
            want = (fg, bg, bold == "1", underline == "1")
            if got != want:
                problems.append(f"cell {x},{y}: attributes {got!r}, the frame has {want!r}")
    if problems:
        print(f"seed {seed} ({width}x{height}, {frames} frames):")
        for problem in problems[:10]:
            print("  " + problem)
        print("  diffs: " + repr(incremental))
    return not problems


def main():
    generator, cases, first_seed = sys.argv[1], sys.argv[2], sys.argv[3]
    output = subprocess.run([generator, cases, first_seed], check=True, capture_output=True, text=True).stdout
    lines = output.splitlines()
    failures = 0
    checked = 0
    diff_bytes = 0
    redraw_bytes = 0
    i = 0
    while i < len(lines):
        header = lines[i]
        height = int(header.split()[3])
        incremental = bytes.fromhex(lines[i + 1][2:])
        full = bytes.fromhex(lines[i + 2][2:])
        rows = lines[i + 3:i + 3 + height]
        i += 3 + height
        checked += 1
        diff_bytes += len(incremental)
        redraw_bytes += len(full)
        if not check_case(header, incremental, full, rows):
            failures += 1
    print(f"{checked} frame sequences checked, {failures} failed; "
          f"{diff_bytes} bytes of diffs, {redraw_bytes} bytes of full redraws of the last frames")
    if checked != int(cases):
        print("the generator wrote fewer cases than asked")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
