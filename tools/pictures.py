#!/usr/bin/env python3
"""Palette, colour map, console characters and ".lmp" pictures of the project's own drawing.

Formats:
  palette    768 bytes: 256 triples of red, green, blue ("gfx/palette.lmp", lump "palette")
  colour map 64 rows of 256 bytes: row r maps a colour to its shade at light level r, row 0
             brightest (twice as bright), row 32 the colour itself, row 63 nearly black;
             colours 224..255 are full-bright and map to themselves in every row
             ("gfx/colormap.lmp", lump "colormap")
  row map    a test colour map of 64 rows: row r maps colour c to (c + r) mod 256, so that a
             texel of colour 0 shows the light row it was shaded with
  conchars   128 x 128 palette indices, no header: glyph c in column (c & 15) * 8 and
             row (c >> 4) * 8, 8 x 8 pixels; index 0 is transparent; glyphs 128..255 are
             glyphs 0..127 in the alternate colour
  .lmp       width (int32), height (int32), width x height palette indices, rows top first;
             index 255 is transparent

Palette layout: 16 ramps of 16 colours. Ramp 0 is grey from black (0) to white (15); ramps
1..7 run from dark to light, ramps 8..13 from light to dark (so that player colours keep their
shading when a ramp of either half is copied into 16..31 or 96..111); 224..254 are full-bright
fire and sky colours; 255 is the transparent colour. Colours 0..254 are all different.

Command:
  pictures.py palette OUT | colormap OUT | rowmap OUT | conchars OUT | text OUT.lmp TEXT
  pictures.py pattern OUT.lmp W H | ppm OUT.ppm W H
"""

import functools
import struct
import sys

PALETTE_SIZE = 768
COLORMAP_ROWS = 64
COLORMAP_SIZE = COLORMAP_ROWS * 256
COLORMAP_IDENTITY_ROW = 32
FULLBRIGHT_FIRST = 224
TRANSPARENT = 255
CONCHARS_SIZE = 128

# Named colours of the palette.
BLACK = 0
DARK_GREY = 4
GREY = 8
LIGHT_GREY = 12
WHITE = 15
TEXT_PLAIN = 14            # light grey of the plain console characters
TEXT_ALTERNATE = 93        # light gold of the alternate console characters

# (ramp number, darkest colour, lightest colour); ramps 8..13 are stored light first.
_RAMPS = [
    (1, (24, 14, 6), (232, 180, 120)),     # brown / skin, the default shirt range 16..31
    (2, (10, 12, 30), (150, 170, 255)),    # blue
    (3, (6, 24, 6), (140, 240, 120)),      # green
    (4, (30, 8, 8), (255, 120, 100)),      # red
    (5, (28, 20, 4), (255, 230, 110)),     # gold
    (6, (20, 8, 26), (230, 150, 250)),     # purple, the default trouser range 96..111
    (7, (6, 22, 24), (130, 240, 240)),     # teal
    (8, (28, 18, 10), (250, 216, 150)),    # sand
    (9, (20, 20, 6), (220, 230, 120)),     # olive
    (10, (12, 16, 24), (180, 200, 240)),   # steel
    (11, (26, 12, 18), (250, 170, 200)),   # rose
    (12, (22, 16, 8), (240, 200, 140)),    # gold-brown
    (13, (8, 20, 14), (160, 230, 190)),    # moss
]
_FULLBRIGHT_FIRE = ((255, 255, 180), (200, 40, 0))   # 224..239, light to dark
_FULLBRIGHT_SKY = ((190, 230, 255), (30, 60, 160))   # 240..254, light to dark
_TRANSPARENT_RGB = (159, 91, 83)


def _lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


@functools.lru_cache(maxsize=None)
def palette_colours():
    """The 256 (red, green, blue) triples."""
    colours = [(i * 17, i * 17, i * 17) for i in range(16)]
    for ramp, dark, light in _RAMPS:
        shades = [_lerp(dark, light, i / 15) for i in range(16)]
        colours += shades if ramp < 8 else shades[::-1]
    colours += [_lerp(*_FULLBRIGHT_FIRE, i / 15) for i in range(16)]
    colours += [_lerp(*_FULLBRIGHT_SKY, i / 14) for i in range(15)]
    colours.append(_TRANSPARENT_RGB)
    assert len(colours) == 256
    seen = set()
    for i, c in enumerate(colours):  # keep every colour distinct so that lookups are exact
        while c in seen:
            c = (c[0], c[1], min(255, c[2] + 1) if c[2] < 255 else c[2] - 1)
        seen.add(c)
        colours[i] = c
    return tuple(colours)


def palette():
    """The 768-byte palette."""
    return bytes(v for c in palette_colours() for v in c)


def _nearest(rgb, colours, count):
    r, g, b = rgb
    best, best_d = 0, None
    for i in range(count):
        cr, cg, cb = colours[i]
        d = (r - cr) ** 2 + (g - cg) ** 2 + (b - cb) ** 2
        if best_d is None or d < best_d:
            best, best_d = i, d
    return best


@functools.lru_cache(maxsize=None)
def colormap():
    """The 64 x 256 colour map."""
    colours = palette_colours()
    out = bytearray()
    memo = {}
    for row in range(COLORMAP_ROWS):
        scale = (COLORMAP_ROWS - row) / COLORMAP_IDENTITY_ROW
        for c in range(256):
            if c >= FULLBRIGHT_FIRST or row == COLORMAP_IDENTITY_ROW:
                out.append(c)
                continue
            rgb = tuple(min(255, int(v * scale + 0.5)) for v in colours[c])
            if rgb not in memo:
                memo[rgb] = _nearest(rgb, colours, FULLBRIGHT_FIRST)
            out.append(memo[rgb])
    return bytes(out)


def rowmap():
    """The 64 x 256 test colour map: row r maps c to (c + r) mod 256."""
    return bytes((c + row) % 256 for row in range(COLORMAP_ROWS) for c in range(256))


# The project's own 5 x 7 letters (row 7 holds descenders), drawn in columns 1..5 of a cell.
_FONT = {
    " ": ".....|.....|.....|.....|.....|.....|.....|.....",
    "!": "..#..|..#..|..#..|..#..|..#..|.....|..#..|.....",
    '"': ".#.#.|.#.#.|.....|.....|.....|.....|.....|.....",
    "#": ".#.#.|.#.#.|#####|.#.#.|#####|.#.#.|.#.#.|.....",
    "$": "..#..|.####|#.#..|.###.|..#.#|####.|..#..|.....",
    "%": "##...|##..#|...#.|..#..|.#...|#..##|...##|.....",
    "&": ".##..|#..#.|#.#..|.#...|#.#.#|#..#.|.##.#|.....",
    "'": "..#..|..#..|.....|.....|.....|.....|.....|.....",
    "(": "...#.|..#..|.#...|.#...|.#...|..#..|...#.|.....",
    ")": ".#...|..#..|...#.|...#.|...#.|..#..|.#...|.....",
    "*": ".....|..#..|#.#.#|.###.|#.#.#|..#..|.....|.....",
    "+": ".....|..#..|..#..|#####|..#..|..#..|.....|.....",
    ",": ".....|.....|.....|.....|.....|..#..|..#..|.#...",
    "-": ".....|.....|.....|#####|.....|.....|.....|.....",
    ".": ".....|.....|.....|.....|.....|.....|..#..|.....",
    "/": "....#|....#|...#.|..#..|.#...|#....|#....|.....",
    "0": ".###.|#...#|#..##|#.#.#|##..#|#...#|.###.|.....",
    "1": "..#..|.##..|..#..|..#..|..#..|..#..|.###.|.....",
    "2": ".###.|#...#|....#|...#.|..#..|.#...|#####|.....",
    "3": "#####|...#.|..#..|...#.|....#|#...#|.###.|.....",
    "4": "...#.|..##.|.#.#.|#..#.|#####|...#.|...#.|.....",
    "5": "#####|#....|####.|....#|....#|#...#|.###.|.....",
    "6": "..##.|.#...|#....|####.|#...#|#...#|.###.|.....",
    "7": "#####|....#|...#.|..#..|.#...|.#...|.#...|.....",
    "8": ".###.|#...#|#...#|.###.|#...#|#...#|.###.|.....",
    "9": ".###.|#...#|#...#|.####|....#|...#.|.##..|.....",
    ":": ".....|.....|..#..|.....|.....|..#..|.....|.....",
    ";": ".....|.....|..#..|.....|.....|..#..|..#..|.#...",
    "<": "...#.|..#..|.#...|#....|.#...|..#..|...#.|.....",
    "=": ".....|.....|#####|.....|#####|.....|.....|.....",
    ">": ".#...|..#..|...#.|....#|...#.|..#..|.#...|.....",
    "?": ".###.|#...#|....#|...#.|..#..|.....|..#..|.....",
    "@": ".###.|#...#|#.###|#.#.#|#.###|#....|.####|.....",
    "A": ".###.|#...#|#...#|#####|#...#|#...#|#...#|.....",
    "B": "####.|#...#|#...#|####.|#...#|#...#|####.|.....",
    "C": ".###.|#...#|#....|#....|#....|#...#|.###.|.....",
    "D": "###..|#..#.|#...#|#...#|#...#|#..#.|###..|.....",
    "E": "#####|#....|#....|####.|#....|#....|#####|.....",
    "F": "#####|#....|#....|####.|#....|#....|#....|.....",
    "G": ".###.|#...#|#....|#.###|#...#|#...#|.####|.....",
    "H": "#...#|#...#|#...#|#####|#...#|#...#|#...#|.....",
    "I": ".###.|..#..|..#..|..#..|..#..|..#..|.###.|.....",
    "J": "..###|...#.|...#.|...#.|...#.|#..#.|.##..|.....",
    "K": "#...#|#..#.|#.#..|##...|#.#..|#..#.|#...#|.....",
    "L": "#....|#....|#....|#....|#....|#....|#####|.....",
    "M": "#...#|##.##|#.#.#|#.#.#|#...#|#...#|#...#|.....",
    "N": "#...#|#...#|##..#|#.#.#|#..##|#...#|#...#|.....",
    "O": ".###.|#...#|#...#|#...#|#...#|#...#|.###.|.....",
    "P": "####.|#...#|#...#|####.|#....|#....|#....|.....",
    "Q": ".###.|#...#|#...#|#...#|#.#.#|#..#.|.##.#|.....",
    "R": "####.|#...#|#...#|####.|#.#..|#..#.|#...#|.....",
    "S": ".####|#....|#....|.###.|....#|....#|####.|.....",
    "T": "#####|..#..|..#..|..#..|..#..|..#..|..#..|.....",
    "U": "#...#|#...#|#...#|#...#|#...#|#...#|.###.|.....",
    "V": "#...#|#...#|#...#|#...#|#...#|.#.#.|..#..|.....",
    "W": "#...#|#...#|#...#|#.#.#|#.#.#|#.#.#|.#.#.|.....",
    "X": "#...#|#...#|.#.#.|..#..|.#.#.|#...#|#...#|.....",
    "Y": "#...#|#...#|#...#|.#.#.|..#..|..#..|..#..|.....",
    "Z": "#####|....#|...#.|..#..|.#...|#....|#####|.....",
    "[": ".###.|.#...|.#...|.#...|.#...|.#...|.###.|.....",
    "\\": "#....|#....|.#...|..#..|...#.|....#|....#|.....",
    "]": ".###.|...#.|...#.|...#.|...#.|...#.|.###.|.....",
    "^": "..#..|.#.#.|#...#|.....|.....|.....|.....|.....",
    "_": ".....|.....|.....|.....|.....|.....|#####|.....",
    "`": ".#...|..#..|.....|.....|.....|.....|.....|.....",
    "a": ".....|.....|.###.|....#|.####|#...#|.####|.....",
    "b": "#....|#....|#.##.|##..#|#...#|#...#|####.|.....",
    "c": ".....|.....|.###.|#....|#....|#...#|.###.|.....",
    "d": "....#|....#|.##.#|#..##|#...#|#...#|.####|.....",
    "e": ".....|.....|.###.|#...#|#####|#....|.###.|.....",
    "f": "..##.|.#..#|.#...|###..|.#...|.#...|.#...|.....",
    "g": ".....|.....|.####|#...#|#...#|.####|....#|.###.",
    "h": "#....|#....|#.##.|##..#|#...#|#...#|#...#|.....",
    "i": "..#..|.....|.##..|..#..|..#..|..#..|.###.|.....",
    "j": "...#.|.....|..##.|...#.|...#.|...#.|#..#.|.##..",
    "k": "#....|#....|#..#.|#.#..|##...|#.#..|#..#.|.....",
    "l": ".##..|..#..|..#..|..#..|..#..|..#..|.###.|.....",
    "m": ".....|.....|##.#.|#.#.#|#.#.#|#.#.#|#.#.#|.....",
    "n": ".....|.....|#.##.|##..#|#...#|#...#|#...#|.....",
    "o": ".....|.....|.###.|#...#|#...#|#...#|.###.|.....",
    "p": ".....|.....|####.|#...#|#...#|####.|#....|#....",
    "q": ".....|.....|.####|#...#|#...#|.####|....#|....#",
    "r": ".....|.....|#.##.|##..#|#....|#....|#....|.....",
    "s": ".....|.....|.####|#....|.###.|....#|####.|.....",
    "t": ".#...|.#...|###..|.#...|.#...|.#..#|..##.|.....",
    "u": ".....|.....|#...#|#...#|#...#|#..##|.##.#|.....",
    "v": ".....|.....|#...#|#...#|#...#|.#.#.|..#..|.....",
    "w": ".....|.....|#...#|#...#|#.#.#|#.#.#|.#.#.|.....",
    "x": ".....|.....|#...#|.#.#.|..#..|.#.#.|#...#|.....",
    "y": ".....|.....|#...#|#...#|#...#|.####|....#|.###.",
    "z": ".....|.....|#####|...#.|..#..|.#...|#####|.....",
    "{": "...##|..#..|..#..|##...|..#..|..#..|...##|.....",
    "|": "..#..|..#..|..#..|..#..|..#..|..#..|..#..|.....",
    "}": "##...|..#..|..#..|...##|..#..|..#..|##...|.....",
    "~": ".....|.....|.#..#|#.#.#|#..#.|.....|.....|.....",
}

# Small digits 0..9 (console characters 18..27), 3 x 5 in columns 2..4, rows 2..6.
_SMALL_DIGITS = [
    "###|#.#|#.#|#.#|###", ".#.|##.|.#.|.#.|###", "###|..#|###|#..|###", "###|..#|.##|..#|###",
    "#.#|#.#|###|..#|..#", "###|#..|###|..#|###", "###|#..|###|#.#|###", "###|..#|.#.|.#.|.#.",
    "###|#.#|###|#.#|###", "###|#.#|###|..#|###",
]

# Full-cell glyphs of the control range, 8 x 8.
_SPECIAL = {
    0: "........|........|.#######|##......|##......|.#######|........|........",   # slider left end
    1: "........|........|########|........|........|########|........|........",   # slider track
    2: "........|........|#######.|......##|......##|#######.|........|........",   # slider right end
    3: "........|..####..|.######.|.######.|.######.|.######.|..####..|........",   # slider knob
    10: "........|........|........|........|........|........|........|########",  # text cursor, off
    11: "########|########|########|########|########|########|########|########",  # text cursor, on
    12: "........|..#.....|..##....|..#.#...|..#..#..|..#.#...|..##....|..#.....",  # list cursor, dim
    13: "........|..#.....|..##....|..###...|..####..|..###...|..##....|..#.....",  # list cursor, bright
    15: "........|........|........|...##...|...##...|........|........|........",  # dot (crosshair)
    16: "..####..|..#.....|..#.....|..#.....|..#.....|..#.....|..#.....|..####..",  # open bracket
    17: "..####..|.....#..|.....#..|.....#..|.....#..|.....#..|.....#..|..####..",  # close bracket
    29: "........|........|...#####|..#.....|..#.....|...#####|........|........",  # bar, left end
    30: "........|........|########|........|........|########|........|........",  # bar, middle
    31: "........|........|#####...|.....#..|.....#..|#####...|........|........",  # bar, right end
}


def glyph_rows(code):
    """The 8 rows of glyph code (0..127) as strings of 8 characters, '#' for ink."""
    code &= 127
    if code in _SPECIAL:
        return _SPECIAL[code].split("|")
    if 18 <= code <= 27:
        rows = ["........"] * 2
        rows += ["..%s..." % r for r in _SMALL_DIGITS[code - 18].split("|")]
        return rows + ["........"]
    ch = chr(code)
    if ch in _FONT:
        return ["." + r + ".." for r in _FONT[ch].split("|")]
    return ["........"] * 8


class Picture:
    """A picture of palette indices being drawn: width, height and rows top first."""

    def __init__(self, width, height, fill=TRANSPARENT):
        if width < 0 or height < 0:
            raise ValueError("negative picture size")
        self.width, self.height = width, height
        self.pixels = bytearray([fill]) * (width * height)

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y * self.width + x] = colour

    def fill(self, x, y, w, h, colour):
        for yy in range(max(0, y), min(self.height, y + h)):
            start = yy * self.width
            x0, x1 = max(0, x), min(self.width, x + w)
            if x1 > x0:
                self.pixels[start + x0:start + x1] = bytes([colour]) * (x1 - x0)

    def frame(self, x, y, w, h, colour):
        self.fill(x, y, w, 1, colour)
        self.fill(x, y + h - 1, w, 1, colour)
        self.fill(x, y, 1, h, colour)
        self.fill(x + w - 1, y, 1, h, colour)

    def glyph(self, x, y, code, colour, scale=1):
        for gy, row in enumerate(glyph_rows(code)):
            for gx, bit in enumerate(row):
                if bit == "#":
                    self.fill(x + gx * scale, y + gy * scale, scale, scale, colour)

    def text(self, x, y, text, colour, scale=1):
        for i, ch in enumerate(text):
            self.glyph(x + i * 8 * scale, y, ord(ch), colour, scale)

    def centred_text(self, text, colour, scale=1, y=None):
        w = len(text) * 8 * scale
        if y is None:
            y = (self.height - 7 * scale) // 2
        self.text((self.width - w) // 2, y, text, colour, scale)

    def lmp(self):
        return lmp_bytes(self.width, self.height, self.pixels)


def lmp_bytes(width, height, pixels):
    """A ".lmp" picture (also the data of a picture lump)."""
    pixels = bytes(pixels)
    if len(pixels) != width * height:
        raise ValueError(f"{len(pixels)} pixels for a {width} x {height} picture")
    return struct.pack("<ii", width, height) + pixels


def conchars(plain=TEXT_PLAIN, alternate=TEXT_ALTERNATE):
    """The 128 x 128 console characters, without a header."""
    pic = Picture(CONCHARS_SIZE, CONCHARS_SIZE, fill=0)
    for code in range(256):
        colour = plain if code < 128 else alternate
        pic.glyph((code & 15) * 8, (code >> 4) * 8, code, colour)
    return bytes(pic.pixels)


def text_picture(text, colour=WHITE, background=TRANSPARENT, scale=1, pad=2):
    """A picture just large enough for text."""
    pic = Picture(len(text) * 8 * scale + 2 * pad, 8 * scale + 2 * pad, fill=background)
    pic.text(pad, pad, text, colour, scale)
    return pic


def pattern_picture(width, height):
    """A picture of colours 0..254 that differ between neighbours: (7x + 13y) mod 255."""
    pic = Picture(width, height)
    pic.pixels = bytearray((x * 7 + y * 13) % 255 for y in range(height) for x in range(width))
    return pic


def ppm_bytes(pic):
    """The picture through the palette as a binary PPM, for other programs to convert."""
    colours = palette_colours()
    body = bytes(c for index in pic.pixels for c in colours[index])
    return b"P6\n%d %d\n255\n" % (pic.width, pic.height) + body


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    makers = {"palette": palette, "colormap": colormap, "rowmap": rowmap, "conchars": conchars}
    if len(argv) == 2 and argv[0] in makers:
        data = makers[argv[0]]()
    elif len(argv) == 3 and argv[0] == "text":
        data = text_picture(argv[2]).lmp()
    elif len(argv) == 4 and argv[0] in ("pattern", "ppm"):
        pic = pattern_picture(int(argv[2]), int(argv[3]))
        data = pic.lmp() if argv[0] == "pattern" else ppm_bytes(pic)
    else:
        print(__doc__.rsplit("Command:", 1)[1].strip(), file=sys.stderr)
        return 2
    with open(argv[1], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
