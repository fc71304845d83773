"""Palette, colour map, console characters and pictures: sizes, layouts and the rules the
renderer relies on."""

import os
import subprocess
import sys
import tempfile
import unittest

import pictures
from readers import read_lmp

TOOL = os.path.join(os.path.dirname(pictures.__file__), "pictures.py")


def rgb(pal, i):
    return tuple(pal[3 * i:3 * i + 3])


def brightness(colour):
    return sum(colour)


class Palette(unittest.TestCase):
    pal = pictures.palette()

    def test_size_and_fixed_colours(self):
        self.assertEqual(len(self.pal), 768)
        self.assertEqual(rgb(self.pal, pictures.BLACK), (0, 0, 0))
        self.assertEqual(rgb(self.pal, pictures.WHITE), (255, 255, 255))

    def test_colours_below_255_are_all_different(self):
        # Pictures converted to indices by nearest colour then come back exactly.
        self.assertEqual(len({rgb(self.pal, i) for i in range(255)}), 255)

    def test_ramps_run_dark_to_light_then_light_to_dark(self):
        for ramp in range(14):
            shades = [brightness(rgb(self.pal, ramp * 16 + k)) for k in range(16)]
            with self.subTest(ramp=ramp):
                if ramp < 8:
                    self.assertEqual(shades, sorted(shades))
                else:
                    self.assertEqual(shades, sorted(shades, reverse=True))


class Colormap(unittest.TestCase):
    cmap = pictures.colormap()
    pal = pictures.palette()

    def row(self, r):
        return self.cmap[256 * r:256 * (r + 1)]

    def test_size(self):
        self.assertEqual(len(self.cmap), 64 * 256)

    def test_identity_row_and_fullbright_colours(self):
        self.assertEqual(self.row(32), bytes(range(256)))
        for r in range(64):
            with self.subTest(row=r):
                self.assertEqual(self.row(r)[224:], bytes(range(224, 256)))
                self.assertTrue(all(c < 224 for c in self.row(r)[:224]))

    def test_rows_darken_from_bright_to_black(self):
        for c in (8, 20, 40, 77, 100, 150, 200):
            levels = [brightness(rgb(self.pal, self.row(r)[c])) for r in range(64)]
            with self.subTest(colour=c):
                self.assertGreaterEqual(levels[0], levels[32])
                self.assertLess(levels[63], levels[32] // 4 + 8)
                self.assertEqual(levels, sorted(levels, reverse=True))


class Conchars(unittest.TestCase):
    chars = pictures.conchars()

    def glyph(self, c):
        x0, y0 = (c & 15) * 8, (c >> 4) * 8
        return [self.chars[(y0 + y) * 128 + x0:(y0 + y) * 128 + x0 + 8] for y in range(8)]

    def test_size_and_colours(self):
        self.assertEqual(len(self.chars), 128 * 128)
        self.assertEqual(set(self.chars), {0, pictures.TEXT_PLAIN, pictures.TEXT_ALTERNATE})

    def test_glyphs_sit_in_their_cells(self):
        for ch, rows in (("A", [0x38, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x44, 0]),
                         ("|", [0x10] * 7 + [0]), ("_", [0] * 6 + [0x7C, 0])):
            with self.subTest(ch):
                bits = [sum(128 >> x for x in range(8) if row[x]) for row in self.glyph(ord(ch))]
                self.assertEqual(bits, rows)

    def test_alternate_half_has_the_same_shapes_in_the_other_colour(self):
        for c in range(128):
            plain, alt = self.glyph(c), self.glyph(c + 128)
            with self.subTest(c=c):
                self.assertEqual([[p != 0 for p in r] for r in plain], [[a != 0 for a in r] for r in alt])
                self.assertTrue(all(p in (0, pictures.TEXT_PLAIN) for r in plain for p in r))

    def test_printable_and_drawn_control_glyphs_are_distinct_and_not_empty(self):
        codes = list(range(33, 127)) + [0, 1, 2, 3, 10, 11, 12, 13, 15, 16, 17] + list(range(18, 28)) + [29, 30, 31]
        shapes = [tuple(bytes(r) for r in self.glyph(c)) for c in codes]
        self.assertTrue(all(any(any(r) for r in s) for s in shapes))
        self.assertEqual(len(set(shapes)), len(codes) - 1)   # the bar middle is the slider track
        self.assertFalse(any(any(r) for r in self.glyph(32)))


class Lmp(unittest.TestCase):
    def test_pictures_read_back(self):
        for w, h in ((0, 0), (1, 1), (3, 5), (320, 200)):
            with self.subTest(size=(w, h)):
                pixels = bytes((x * 7 + y) % 256 for y in range(h) for x in range(w))
                self.assertEqual(read_lmp(pictures.lmp_bytes(w, h, pixels)), (w, h, pixels))

    def test_wrong_pixel_count_is_refused(self):
        with self.assertRaises(ValueError):
            pictures.lmp_bytes(2, 2, b"abc")

    def test_text_picture_is_transparent_around_the_letters(self):
        pic = pictures.text_picture("Hi", colour=pictures.WHITE)
        self.assertEqual((pic.width, pic.height), (2 * 8 + 4, 8 + 4))
        self.assertEqual(set(pic.pixels), {pictures.TRANSPARENT, pictures.WHITE})

    def test_command_writes_each_table(self):
        with tempfile.TemporaryDirectory() as tmp:
            for kind, size in (("palette", 768), ("colormap", 16384), ("conchars", 16384)):
                out = os.path.join(tmp, kind)
                subprocess.run([sys.executable, TOOL, kind, out], check=True)
                self.assertEqual(os.path.getsize(out), size)
            out = os.path.join(tmp, "t.lmp")
            subprocess.run([sys.executable, TOOL, "text", out, "abc"], check=True)
            with open(out, "rb") as f:
                self.assertEqual(read_lmp(f.read())[:2], (3 * 8 + 4, 12))

    def test_pattern_and_its_ppm_hold_the_same_colours(self):
        pic = pictures.pattern_picture(6, 4)
        self.assertNotIn(pictures.TRANSPARENT, pic.pixels)
        self.assertNotEqual(pic.pixels[0], pic.pixels[1])
        ppm = pictures.ppm_bytes(pic)
        header = b"P6\n6 4\n255\n"
        self.assertTrue(ppm.startswith(header))
        body = ppm[len(header):]
        colours = pictures.palette_colours()
        self.assertEqual(len(body), 6 * 4 * 3)
        for i, index in enumerate(pic.pixels):
            self.assertEqual(tuple(body[3 * i:3 * i + 3]), colours[index])


if __name__ == "__main__":
    unittest.main()
