"""The sample game: its pak holds the start-up scripts, the palette files and a gfx.wad with
every picture the engine fetches at start-up, each of a size its drawing place can take."""

import os
import subprocess
import sys
import tempfile
import unittest

import pictures
from readers import read_lmp, read_pak, read_wad

BUILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sample", "build.py")

WEAPONS = ["shotgun", "sshotgun", "nailgun", "snailgun", "rlaunch", "srlaunch", "lightng"]
WAD_PICTURES = (
    ["disc", "backtile", "ram", "net", "turtle", "num_colon", "num_slash", "num_minus", "anum_minus"]
    + [f"{p}_{d}" for p in ("num", "anum") for d in range(10)]
    + [f"{row}{w}" for w in WEAPONS
       for row in ["inv_", "inv2_"] + [f"inva{k}_" for k in range(1, 6)]]
    + ["sb_shells", "sb_nails", "sb_rocket", "sb_cells", "sb_armor1", "sb_armor2", "sb_armor3",
       "sb_key1", "sb_key2", "sb_invis", "sb_invuln", "sb_suit", "sb_quad"]
    + [f"sb_sigil{k}" for k in range(1, 5)]
    + [f"face{k}" for k in range(1, 6)] + [f"face_p{k}" for k in range(1, 6)]
    + ["face_invis", "face_invul2", "face_inv2", "face_quad", "sbar", "ibar", "scorebar"])

# Menu and screen pictures: the largest size that fits where they are drawn in 320 x 200.
LOOSE_PICTURES = {
    "conback": (320, 200), "bplaque": (32, 196), "mainmenu": (248, 168), "sp_menu": (248, 168),
    "mp_menu": (248, 168), "bigbox": (160, 136), "menuplyr": (148, 128), "loading": (320, 192),
    "pause": (320, 192), "ranking": (320, 196), "complete": (256, 176), "inter": (320, 144),
    "finale": (320, 224), "ttl_main": (320, 196), "ttl_sgl": (320, 196), "ttl_cstm": (320, 196),
    "p_multi": (320, 196), "p_option": (320, 196), "p_load": (320, 196), "p_save": (320, 196),
    **{f"menudot{k}": (18, 88) for k in range(1, 7)},
    **{f"help{k}": (320, 200) for k in range(6)},
    **{f"box_{p}": (16, 8) for p in ("tl", "tm", "tr", "ml", "mm", "mm2", "mr", "bl", "bm", "br")},
}


class SampleGame(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        subprocess.run([sys.executable, BUILD, cls.tmp.name], check=True)
        with open(os.path.join(cls.tmp.name, "ul1", "pak0.pak"), "rb") as f:
            cls.data = f.read()
        cls.files = dict(read_pak(cls.data))
        cls.lumps = {l["name"]: l for l in read_wad(cls.files["gfx.wad"])}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_start_up_scripts(self):
        rc = self.files["brint.rc"].decode().split("\n")
        self.assertIn("stuffcmds", rc)
        self.assertLess(rc.index("exec default.cfg"), rc.index("stuffcmds"))
        # The stock-file key additions are keyed to a default.cfg of exactly 1914 bytes.
        self.assertNotEqual(len(self.files["default.cfg"]), 1914)
        self.assertIn(b"bind ", self.files["default.cfg"])

    def test_palette_files_and_tables(self):
        self.assertEqual(self.files["gfx/palette.lmp"], pictures.palette())
        self.assertEqual(self.files["gfx/colormap.lmp"], pictures.colormap())
        self.assertEqual(self.lumps["palette"]["data"], pictures.palette())
        self.assertEqual(self.lumps["colormap"]["data"], pictures.colormap())
        conchars = self.lumps["conchars"]
        self.assertEqual((len(conchars["data"]), chr(conchars["type"])), (128 * 128, "D"))

    def test_every_start_up_picture_is_in_the_wad(self):
        missing = [n for n in WAD_PICTURES if n not in self.lumps]
        self.assertEqual(missing, [])
        for name in WAD_PICTURES:
            self.assertEqual(chr(self.lumps[name]["type"]), "B", name)
        sizes = {n: (self.lumps[n]["width"], self.lumps[n]["height"]) for n in WAD_PICTURES}
        self.assertEqual(sizes["sbar"], (320, 24))
        self.assertEqual({sizes[f"num_{d}"] for d in range(10)}, {(24, 24)})
        too_large = [n for n, (w, h) in sizes.items() if (w > 320 or h > 48) and n != "backtile"]
        self.assertEqual(too_large, [])   # the status bar is 320 x 48

    def test_menu_pictures_fit_their_places(self):
        for name, (most_w, most_h) in LOOSE_PICTURES.items():
            with self.subTest(name):
                w, h, _ = read_lmp(self.files[f"gfx/{name}.lmp"])
                self.assertLessEqual(w, most_w)
                self.assertLessEqual(h, most_h)
                self.assertGreater(w * h, 0)
        self.assertEqual(read_lmp(self.files["gfx/conback.lmp"])[:2], (320, 200))

    def test_sounds_are_mono_pcm_and_the_ambient_ones_loop(self):
        import io
        import wave
        for name in ("sound/ambience/water1.wav", "sound/ambience/wind2.wav", "sound/misc/talk.wav",
                     "sound/misc/trigger.wav"):
            with self.subTest(name=name):
                data = self.files[name]
                with wave.open(io.BytesIO(data)) as w:
                    self.assertEqual(w.getnchannels(), 1)
                    self.assertGreater(w.getnframes(), 0)
                self.assertEqual(b"cue " in data, "ambience/" in name)

    def test_build_is_repeatable(self):
        with tempfile.TemporaryDirectory() as other:
            subprocess.run([sys.executable, BUILD, other], check=True)
            with open(os.path.join(other, "ul1", "pak0.pak"), "rb") as f:
                self.assertEqual(f.read(), self.data)


if __name__ == "__main__":
    unittest.main()
