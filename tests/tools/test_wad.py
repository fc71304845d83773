"""WAD2 writer: lumps read back through an independent reader; damage is refused."""

import os
import struct
import tempfile
import unittest

import makertest
import pictures
import wad
from readers import FormatError, read_wad

TOOL = makertest.tool_path(wad)
SAMPLE = [wad.Lump("palette", wad.TYPE_TABLE, bytes(768)),
          wad.Lump("CONCHARS", wad.TYPE_RAW, bytes(range(256)) * 64),
          wad.picture("disc", 3, 2, b"\1\2\3\4\5\6"),
          wad.picture("backtile", 1, 1, b"\xff")]


class RoundTrip(unittest.TestCase):
    def test_lumps_read_back_in_order_with_names_as_stored(self):
        cases = {"empty": [], "mixed": SAMPLE,
                 "16-character name": [wad.Lump("a" * 16, wad.TYPE_RAW, b"odd")]}
        for label, lumps in cases.items():
            with self.subTest(label):
                got = read_wad(wad.wad_bytes(lumps))
                self.assertEqual([(l["name"], l["type"], l["data"], l["disk_size"]) for l in got],
                                 [(l.name, l.type, l.data, len(l.data)) for l in lumps])
                self.assertTrue(all(l["compression"] == 0 for l in got))

    def test_picture_lumps_hold_width_height_and_pixels(self):
        got = {l["name"]: l for l in read_wad(wad.wad_bytes(SAMPLE))}
        self.assertEqual((got["disc"]["width"], got["disc"]["height"]), (3, 2))
        self.assertEqual(got["disc"]["pixels"], b"\1\2\3\4\5\6")
        self.assertEqual(got["disc"]["data"], pictures.lmp_bytes(3, 2, b"\1\2\3\4\5\6"))

    def test_lump_data_is_aligned_to_4_bytes(self):
        data = wad.wad_bytes([wad.Lump("a", wad.TYPE_RAW, b"123"), wad.Lump("b", wad.TYPE_RAW, b"4")])
        offset = struct.unpack_from("<i", data, 8)[0]
        positions = [struct.unpack_from("<i", data, offset + 32 * i)[0] for i in range(2)]
        self.assertEqual([p % 4 for p in positions], [0, 0])

    def test_bad_lumps_are_refused(self):
        cases = {"17-character name": lambda: wad.wad_bytes([wad.Lump("a" * 17, 0, b"")]),
                 "empty name": lambda: wad.wad_bytes([wad.Lump("", 0, b"")]),
                 "pixels do not fit": lambda: wad.picture("p", 2, 2, b"123")}
        for label, make in cases.items():
            with self.subTest(label), self.assertRaises(wad.WadError):
                make()


class Damage(unittest.TestCase):
    REFUSED = {
        "bad-magic": "magic",
        "short-header": "short header",
        "lump-count-negative": "lump count",
        "lump-count-past-end": "directory",
        "dir-offset-past-end": "directory",
        "dir-offset-negative": "directory",
        "lump-past-end": "lump",
        "lump-offset-negative": "lump",
        "lump-size-negative": "lump",
        "lump-overflow": "lump",
        "picture-too-large": "picture",
        "picture-size-negative": "picture",
        "picture-size-overflow": "picture",
        "picture-short": "picture",
        "truncated": "directory",
    }

    def test_every_damage_is_refused_for_its_reason(self):
        self.assertEqual(set(self.REFUSED) | {"name-unterminated"}, set(wad.DAMAGE))
        for kind, reason in self.REFUSED.items():
            with self.subTest(kind):
                with self.assertRaises(FormatError) as caught:
                    read_wad(wad.wad_bytes(SAMPLE, kind))
                self.assertEqual(str(caught.exception), reason)

    def test_unterminated_name_fills_the_field(self):
        first = read_wad(wad.wad_bytes(SAMPLE, "name-unterminated"))[0]
        self.assertEqual(first["raw_name"], b"palettexxxxxxxxx")

    def test_picture_damage_needs_a_picture(self):
        with self.assertRaises(wad.WadError):
            wad.wad_bytes([wad.Lump("palette", wad.TYPE_TABLE, bytes(768))], "picture-short")


class Command(unittest.TestCase):
    def test_lumps_keep_the_order_of_the_options(self):
        with tempfile.TemporaryDirectory() as tmp:
            pic = os.path.join(tmp, "disc.lmp")
            raw = os.path.join(tmp, "chars")
            with open(pic, "wb") as f:
                f.write(pictures.lmp_bytes(2, 1, b"\x07\x08"))
            with open(raw, "wb") as f:
                f.write(b"C" * 10)
            out = os.path.join(tmp, "gfx.wad")
            done = makertest.run(TOOL, out, "--pic", f"disc={pic}", "--raw", f"conchars={raw}",
                                 "--table", f"palette={raw}")
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(out, "rb") as f:
                got = read_wad(f.read())
            self.assertEqual([(l["name"], chr(l["type"])) for l in got],
                             [("disc", "B"), ("conchars", "D"), ("palette", "@")])
            self.assertEqual(got[0]["pixels"], b"\x07\x08")


if __name__ == "__main__":
    unittest.main()
