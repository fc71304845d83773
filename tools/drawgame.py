#!/usr/bin/env python3
"""A small game folder for the 2-D drawing and video tests: OUT/ul1/pak0.pak with the palette,
the colour map, gfx.wad and a few pictures of known pixels, and the pattern beside it as a PPM
for other programs to convert.

Contents:
  ul1/pak0.pak  brint.rc (running the command line's "+" commands), gfx/palette.lmp, gfx/colormap.lmp, gfx/conback.lmp (the 320 x 200 pattern),
                gfx/pattern.lmp (the 13 x 9 pattern), gfx/hello.lmp (text "Hi" on transparent),
                gfx/loading.lmp and gfx/pause.lmp (their words on transparent),
                gfx.wad with palette, colormap, conchars (raw), backtile (the 16 x 8 pattern),
                disc and hello (pictures)
  pattern.ppm   the 13 x 9 pattern through the palette
The pattern is pictures.pattern_picture: colour (7x + 13y) mod 255, never the transparent 255.

Command:
  drawgame.py OUT_FOLDER
"""

import os
import sys

import pak
import pictures
import wad

PATTERN_SIZE = (13, 9)
TILE_SIZE = (16, 8)


def game_files():
    pattern = pictures.pattern_picture(*PATTERN_SIZE)
    tile = pictures.pattern_picture(*TILE_SIZE)
    hello = pictures.text_picture("Hi")
    disc = pictures.text_picture("o")
    lumps = [wad.Lump("palette", wad.TYPE_TABLE, pictures.palette()),
             wad.Lump("colormap", wad.TYPE_TABLE, pictures.colormap()),
             wad.Lump("conchars", wad.TYPE_RAW, pictures.conchars()),
             wad.picture("backtile", tile.width, tile.height, tile.pixels),
             wad.picture("disc", disc.width, disc.height, disc.pixels),
             wad.picture("hello", hello.width, hello.height, hello.pixels)]
    return [("brint.rc", b"stuffcmds\n"),
            ("gfx.wad", wad.wad_bytes(lumps)),
            ("gfx/palette.lmp", pictures.palette()),
            ("gfx/colormap.lmp", pictures.colormap()),
            ("gfx/conback.lmp", pictures.pattern_picture(320, 200).lmp()),
            ("gfx/pattern.lmp", pattern.lmp()),
            ("gfx/hello.lmp", hello.lmp()),
            ("gfx/loading.lmp", pictures.text_picture("LOADING").lmp()),
            ("gfx/pause.lmp", pictures.text_picture("PAUSE").lmp())]


def build(out_folder):
    os.makedirs(os.path.join(out_folder, "ul1"), exist_ok=True)
    pak.write_pak(os.path.join(out_folder, "ul1", "pak0.pak"), game_files())
    with open(os.path.join(out_folder, "pattern.ppm"), "wb") as f:
        f.write(pictures.ppm_bytes(pictures.pattern_picture(*PATTERN_SIZE)))


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 1:
        print(__doc__.rsplit("Command:", 1)[1].strip(), file=sys.stderr)
        return 2
    build(argv[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
