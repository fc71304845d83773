"""Polygon-model maker: models read back as the manifest says; every damage is refused."""

import unittest

import aliasmodel as am
import makertest
from readers import FormatError, read_mdl

TOOL = makertest.tool_path(am)


def summary(got):
    return {k: v for k, v in got.items() if k not in ("skin_pixels", "poses", "texcoords", "triangles")}


class RoundTrip(unittest.TestCase):
    CASES = {
        "default": {},
        "single skin, single frame": {"skins": "1", "frames": "1"},
        "groups only": {"skins": "g3", "frames": "g2,g4"},
        "flags and sync": {"flags": 0x7FFF, "sync_type": 1, "size": 33.0},
        "skin 480 high": {"skin_height": 480, "skin_width": 4, "skins": "1"},
        "vertex and triangle limits": {"vertices": am.MAX_VERTICES, "triangles": am.MAX_TRIANGLES,
                                       "frames": "1", "skins": "1"},
        "256 poses": {"vertices": 3, "triangles": 1, "frames": ",".join(["g16"] * 16)},
    }

    def test_models_match_their_manifests(self):
        for label, params in self.CASES.items():
            with self.subTest(label):
                model = am.sample_model(**params)
                got = read_mdl(am.mdl_bytes(model))
                self.assertEqual(summary(got), am.manifest(model))

    def test_contents_come_back_unchanged(self):
        model = am.sample_model()
        got = read_mdl(am.mdl_bytes(model))
        skins = [p for s in model.skins for p in (s.skins if isinstance(s, am.SkinGroup) else [s])]
        self.assertEqual(got["skin_pixels"], skins)
        self.assertEqual([tuple(t) for t in got["texcoords"]], model.texcoords)
        self.assertEqual([tuple(t) for t in got["triangles"]], model.triangles)
        poses = [b"".join(bytes(v) for v in p.verts) for p in am._poses(model)]
        self.assertEqual(got["poses"], poses)
        self.assertEqual(len(set(poses)), len(poses))

    def test_group_description_takes_last_pose_and_first_interval(self):
        model = am.sample_model(frames="1,g3")
        group = am.manifest(model)["frames"][1]
        last = model.frames[1].poses[-1]
        self.assertEqual((group["first_pose"], group["pose_count"], group["name"]), (1, 3, last.name))
        self.assertEqual(group["box_min"], [min(v[i] for v in last.verts) for i in range(3)])
        self.assertAlmostEqual(group["interval"], 0.1, places=6)

    def test_bounds_cover_every_pose(self):
        model = am.sample_model(vertices=2, triangles=1, frames="1,1")
        model.frames[0].verts = [(0, 10, 20, 0), (4, 4, 4, 0)]
        model.frames[1].verts = [(255, 0, 1, 0), (2, 2, 2, 0)]
        m = am.manifest(model)
        self.assertEqual(m["mins"], [0 * 0.5 - 32, 0 * 0.25 - 16, 1 - 24])
        self.assertEqual(m["maxs"], [255 * 0.5 - 32, 10 * 0.25 - 16, 20 - 24])

    def test_inconsistent_models_are_refused(self):
        model = am.sample_model(frames="1")
        model.frames[0].verts.pop()
        for label, make in {"pose vertex count": lambda: am.mdl_bytes(model),
                            "bad layout": lambda: am.parse_layout("1,x2"),
                            "interval damage without a group": lambda: am.mdl_bytes(
                                am.sample_model(skins="1"), "skin-interval-zero")}.items():
            with self.subTest(label), self.assertRaises(am.ModelError):
                make()


class Damage(unittest.TestCase):
    REFUSED = {
        "wrong-version": "wrong version",
        "skin-too-tall": "skin taller",
        "skin-width-not-multiple-of-4": "skinwidth",
        "skin-too-wide": "truncated",
        "skin-width-negative": "skin size",
        "no-vertices": "no vertices",
        "too-many-vertices": "too many vertices",
        "no-triangles": "no triangles",
        "too-many-triangles": "too many triangles",
        "no-frames": "frames",
        "no-skins": "skins",
        "truncated-in-skins": "truncated",
        "truncated-in-texcoords": "truncated",
        "frame-count-past-end": "truncated",
        "skin-group-count-negative": "group count",
        "skin-group-count-huge": "truncated",
        "frame-group-count-negative": "group count",
        "frame-group-count-huge": "truncated",
        "skin-interval-zero": "interval",
        "skin-interval-negative": "interval",
        "frame-interval-zero": "interval",
        "frame-interval-negative": "interval",
        "vertex-index-out-of-range": "vertex index",
        "vertex-index-negative": "vertex index",
        "normal-index-out-of-range": "normal",
        "normal-index-past-the-table": "normal",
        "texcoord-out-of-range": "texcoord",
        "texcoord-s-at-width": "texcoord",
        "texcoord-t-negative": "texcoord",
        "too-many-poses": "too many poses",
        "truncated": "truncated",
        "truncated-header": "truncated",
        "truncated-last-pose": "truncated",
    }

    def test_every_damage_is_refused_for_its_reason(self):
        self.assertEqual(set(self.REFUSED), set(am.DAMAGE))
        model = am.sample_model()
        for kind, reason in self.REFUSED.items():
            with self.subTest(kind):
                with self.assertRaises(FormatError) as caught:
                    read_mdl(am.mdl_bytes(model, kind))
                self.assertEqual(str(caught.exception), reason)

    def test_damage_leaves_the_model_itself_alone(self):
        model = am.sample_model()
        before = am.mdl_bytes(model)
        for kind in am.DAMAGE:
            am.mdl_bytes(model, kind)
        self.assertEqual(am.mdl_bytes(model), before)


class Command(unittest.TestCase):
    def test_model_and_manifest(self):
        want = makertest.check_file_and_manifest(
            self, TOOL, "m.mdl", lambda data: summary(read_mdl(data)),
            ["--frames", "g2,1", "--skins", "1", "--flags", "0x4008"], "no-frames")
        self.assertEqual((want["frame_count"], want["pose_count"], want["flags"]), (2, 3, 0x4008))


if __name__ == "__main__":
    unittest.main()
