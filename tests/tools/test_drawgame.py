"""The drawing test game: its pak holds the palette files, a gfx.wad with the console characters,
the tile and the pictures the drawing tests draw, and the pattern beside it as a PPM."""

import os
import subprocess
import sys
import tempfile
import unittest

import drawgame
import pictures
from readers import read_lmp, read_pak, read_wad

TOOL = os.path.join(os.path.dirname(drawgame.__file__), "drawgame.py")


class DrawGame(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        subprocess.run([sys.executable, TOOL, cls.tmp.name], check=True)
        with open(os.path.join(cls.tmp.name, "ul1", "pak0.pak"), "rb") as f:
            cls.files = dict(read_pak(f.read()))
        with open(os.path.join(cls.tmp.name, "pattern.ppm"), "rb") as f:
            cls.ppm = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_pak_holds_the_scripts_palette_files_and_pictures(self):
        self.assertEqual(self.files["gfx/palette.lmp"], pictures.palette())
        self.assertEqual(self.files["gfx/colormap.lmp"], pictures.colormap())
        self.assertEqual(self.files["brint.rc"], b"stuffcmds\n")
        self.assertEqual(read_lmp(self.files["gfx/conback.lmp"])[:2], (320, 200))
        w, h, pixels = read_lmp(self.files["gfx/pattern.lmp"])
        self.assertEqual((w, h), drawgame.PATTERN_SIZE)
        self.assertEqual(pixels, bytes(pictures.pattern_picture(w, h).pixels))

    def test_wad_holds_the_characters_tile_and_pictures(self):
        lumps = {lump["name"]: lump for lump in read_wad(self.files["gfx.wad"])}
        self.assertEqual(lumps["conchars"]["data"], pictures.conchars())
        tile = lumps["backtile"]
        self.assertEqual((tile["width"], tile["height"]), drawgame.TILE_SIZE)
        self.assertEqual(tile["pixels"], bytes(pictures.pattern_picture(*drawgame.TILE_SIZE).pixels))
        self.assertEqual(lumps["hello"]["pixels"], bytes(pictures.text_picture("Hi").pixels))
        self.assertIn("disc", lumps)

    def test_ppm_is_the_pattern_through_the_palette(self):
        self.assertEqual(self.ppm, pictures.ppm_bytes(pictures.pattern_picture(*drawgame.PATTERN_SIZE)))


if __name__ == "__main__":
    unittest.main()
