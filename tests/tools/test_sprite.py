"""Sprite maker: sprites of both versions read back as the manifest says; damage is refused."""

import struct
import unittest

import makertest
import pictures
import sprite as sp
from readers import FormatError, read_spr

TOOL = makertest.tool_path(sp)
PALETTE = pictures.palette()


class RoundTrip(unittest.TestCase):
    def test_every_type_version_and_layout_matches_its_manifest(self):
        for version in sp.VERSIONS:
            for kind in sp.TYPES:
                for frames in ("1", "1,g3,1", "g2,g1"):
                    with self.subTest(version=version, type=kind, frames=frames):
                        s = sp.sample_sprite(version=version, type=kind, frames=frames,
                                             sync_type=kind % 2, beam_length=kind * 1.5)
                        self.assertEqual(read_spr(sp.spr_bytes(s), PALETTE), sp.manifest(s))

    def test_images_of_different_sizes_each_come_from_their_own_place(self):
        s = sp.sample_sprite(version=32, frames="1,1,1")
        got = read_spr(sp.spr_bytes(s), PALETTE)
        sizes = [(f["images"][0]["width"], f["images"][0]["height"]) for f in got["frames"]]
        self.assertEqual(sizes, [(8, 6), (10, 7), (12, 8)])
        self.assertEqual([f["images"][0]["pixels"] for f in got["frames"]],
                         [bytes(f.pixels).hex() for f in s.frames])

    def test_version_32_pixels_are_palette_colours_and_transparent_alpha(self):
        s = sp.Sprite([sp.Image(3, 1, 0, 0, bytes([0, 200, 255]))], version=32)
        data = sp.spr_bytes(s)
        pixels = data[36 + 4 + 16:]
        self.assertEqual(pixels[0:4], bytes(PALETTE[0:3]) + b"\xff")
        self.assertEqual(pixels[4:8], bytes(PALETTE[600:603]) + b"\xff")
        self.assertEqual(pixels[11], 0)

    def test_bounds_halve_the_largest_size_toward_zero(self):
        for (w, h), (mins, maxs) in {(33, 17): ([-16, -16, -8], [16, 16, 8]),
                                      (8, 6): ([-4, -4, -3], [4, 4, 3])}.items():
            with self.subTest(size=(w, h)):
                m = sp.manifest(sp.sample_sprite(frames="1", width=w, height=h))
                self.assertEqual((m["mins"], m["maxs"]), (mins, maxs))

    def test_negative_group_type_makes_a_group(self):
        s = sp.sample_sprite(frames="g2", group_type=-1)
        got = read_spr(sp.spr_bytes(s), PALETTE)
        self.assertEqual((got["frames"][0]["type"], len(got["frames"][0]["images"])), (-1, 2))

    def test_edges_follow_the_origin(self):
        s = sp.Sprite([sp.Image(4, 3, -1, 2, bytes(12))])
        image = sp.manifest(s)["frames"][0]["images"][0]
        self.assertEqual((image["up"], image["down"], image["left"], image["right"]), (2, -1, -1, 3))


class Damage(unittest.TestCase):
    REFUSED = {
        "wrong-version": "wrong version",
        "no-frames": "frames",
        "negative-frames": "frames",
        "bad-type": "type",
        "frame-count-past-end": "truncated",
        "group-count-negative": "group count",
        "group-count-huge": "truncated",
        "interval-zero": "interval",
        "interval-negative": "interval",
        "image-size-negative": "image size",
        "image-too-large": "truncated",
        "image-past-end": "truncated",
        "truncated": "truncated",
        "truncated-header": "truncated",
        "truncated-last-image": "truncated",
    }

    def test_every_damage_is_refused_for_its_reason(self):
        self.assertEqual(set(self.REFUSED), set(sp.DAMAGE))
        for version in sp.VERSIONS:
            s = sp.sample_sprite(version=version, frames="1,g2")
            for kind, reason in self.REFUSED.items():
                with self.subTest(version=version, damage=kind):
                    with self.assertRaises(FormatError) as caught:
                        read_spr(sp.spr_bytes(s, kind), PALETTE)
                    self.assertEqual(str(caught.exception), reason)

    def test_oversized_image_multiplies_past_int32(self):
        data = sp.spr_bytes(sp.sample_sprite(frames="1"), "image-too-large")
        w, h = struct.unpack_from("<ii", data, 36 + 4 + 8)
        self.assertGreater(w * h, 0x7FFFFFFF)

    def test_group_damage_needs_a_group(self):
        with self.assertRaises(sp.SpriteError):
            sp.spr_bytes(sp.sample_sprite(frames="1"), "interval-zero")


class Command(unittest.TestCase):
    def test_sprite_and_manifest(self):
        makertest.check_file_and_manifest(
            self, TOOL, "s.spr", lambda data: read_spr(data, PALETTE),
            ["--version", "32", "--type", "3", "--frames", "1,g2"], "bad-type")


if __name__ == "__main__":
    unittest.main()
