#!/usr/bin/env python3
"""The README picture's renderer: a known capture gives the expected SVG, and
each part of the terminal's styling lands where it belongs.

    screenshot_render_test.py RENDERER FIXTURES_DIR
"""

import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

RENDERER = sys.argv[1]
FIXTURES = sys.argv[2]
SVG = "{http://www.w3.org/2000/svg}"

module_source = importlib.util.spec_from_file_location("ansi_to_svg", RENDERER)
ansi_to_svg = importlib.util.module_from_spec(module_source)
module_source.loader.exec_module(ansi_to_svg)
Style = ansi_to_svg.Style


def render(capture: str, columns: int, rows: int) -> ElementTree.Element:
    svg = ansi_to_svg.render_svg(ansi_to_svg.parse_capture(capture), columns, rows)
    return ElementTree.fromstring(svg)


def texts(root):
    """(x, text, attributes) of every text element."""
    return [(float(node.get("x")), node.text, node.attrib) for node in root.iter(SVG + "text")]


def backgrounds(root):
    """(x, width, fill) of every cell background (the first rect is the page)."""
    rects = list(root.iter(SVG + "rect"))[1:]
    return [(float(rect.get("x")), float(rect.get("width")), rect.get("fill")) for rect in rects]


class KnownCapture(unittest.TestCase):
    def test_the_fixture_renders_to_the_expected_svg(self):
        with tempfile.TemporaryDirectory() as scratch:
            output = os.path.join(scratch, "screen.svg")
            subprocess.run([sys.executable, RENDERER, os.path.join(FIXTURES, "screen_capture.ans"), output,
                            "--width", "80", "--height", "20"], check=True)
            with open(output, encoding="utf-8") as actual, \
                    open(os.path.join(FIXTURES, "screen_capture.svg"), encoding="utf-8") as expected:
                self.assertEqual(actual.read(), expected.read())

    def test_the_fixture_shows_the_screen_parts(self):
        with open(os.path.join(FIXTURES, "screen_capture.ans"), encoding="utf-8") as capture:
            root = render(capture.read(), 80, 20)
        words = " ".join(text for _, text, _ in texts(root))
        for part in ("Connected", "1:Volume", "Sym", "TJVOD", ":quit"):
            self.assertIn(part, words)
        # The row stripe, a true colour in the capture, on every other table row
        # across the table's width; the current tab on white.
        fills = [fill for _, _, fill in backgrounds(root)]
        self.assertEqual(fills.count("#14141c"), 4, fills)
        self.assertEqual(fills.count("#ffffff"), 1, fills)


class Styling(unittest.TestCase):
    def test_sgr_sequences_set_and_clear_each_attribute(self):
        palette = ansi_to_svg.PALETTE
        cases = [
            ([], Style(fg="#111111", bold=True), Style()),
            ([0], Style(fg="#111111", bold=True), Style()),
            ([1], Style(), Style(bold=True)),
            ([4], Style(), Style(underline=True)),
            ([22, 24], Style(bold=True, underline=True), Style()),
            ([31], Style(), Style(fg=palette[1])),
            ([92], Style(), Style(fg=palette[10])),
            ([90], Style(), Style(fg=palette[8])),
            ([44], Style(), Style(bg=palette[4])),
            ([39, 49], Style(fg="#010203", bg="#040506"), Style()),
            ([38, 5, 196], Style(), Style(fg="#ff0000")),
            ([38, 5, 244], Style(), Style(fg="#808080")),
            ([48, 2, 24, 28, 36], Style(), Style(bg="#181c24")),
            ([1, 38, 2, 1, 2, 3, 4], Style(), Style(fg="#010203", bold=True, underline=True)),
            ([7], Style(), Style(reverse=True)),
        ]
        for params, before, after in cases:
            with self.subTest(params=params):
                self.assertEqual(ansi_to_svg.apply_sgr(before, params), after)

    def test_each_run_sits_on_its_cells_and_keeps_its_colour(self):
        root = render("ab\x1b[1;32mCD\x1b[0m  \x1b[48;2;10;20;30mxy\x1b[49m\n", 10, 1)
        cell = ansi_to_svg.CELL_WIDTH
        left = ansi_to_svg.PADDING
        runs = [(x, text, attributes.get("fill"), attributes.get("font-weight")) for x, text, attributes in texts(root)]
        self.assertEqual(runs, [
            (left, "ab", ansi_to_svg.DEFAULT_FOREGROUND, None),
            (left + 2 * cell, "CD", ansi_to_svg.PALETTE[2], "bold"),
            (left + 6 * cell, "xy", ansi_to_svg.DEFAULT_FOREGROUND, None),
        ])
        self.assertEqual(backgrounds(root), [(left + 6 * cell, 2 * cell, "#0a141e")])
        for node in root.iter(SVG + "text"):
            self.assertEqual(float(node.get("textLength")), len(node.text) * cell)

    def test_wide_characters_take_two_cells_and_combining_marks_none(self):
        root = render("\u6f22\u5b57\x1b[31mx\x1b[0m e\u0301\x1b[32mz\n", 10, 1)
        cell = ansi_to_svg.CELL_WIDTH
        left = ansi_to_svg.PADDING
        positions = {text: x for x, text, _ in texts(root)}
        self.assertEqual(positions["x"], left + 4 * cell)
        self.assertEqual(positions["z"], left + 7 * cell)

    def test_reverse_video_swaps_the_colours(self):
        root = render("\x1b[7mR\x1b[0m\n", 1, 1)
        self.assertEqual(backgrounds(root), [(ansi_to_svg.PADDING, ansi_to_svg.CELL_WIDTH,
                                              ansi_to_svg.DEFAULT_FOREGROUND)])
        self.assertEqual(texts(root)[0][2]["fill"], ansi_to_svg.DEFAULT_BACKGROUND)

    def test_markup_and_control_characters_never_reach_the_svg(self):
        svg = ansi_to_svg.render_svg(ansi_to_svg.parse_capture("<b>&\x07\x1b]0;title\x07\x1bc x\n"), 20, 1)
        ElementTree.fromstring(svg)  # well-formed
        self.assertIn("&lt;b&gt;&amp; x", svg)
        self.assertNotIn("title", svg)
        for control in ("\x07", "\x1b"):
            self.assertNotIn(control, svg)

    def test_lines_and_columns_beyond_the_size_are_cut(self):
        root = render("0123456789\nsecond\nthird\n", 4, 2)
        self.assertEqual([text for _, text, _ in texts(root)], ["0123", "second"[:4]])
        self.assertEqual(root.get("width"), f"{2 * ansi_to_svg.PADDING + 4 * ansi_to_svg.CELL_WIDTH:g}")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
