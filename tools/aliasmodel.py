#!/usr/bin/env python3
"""Polygon-model ("ULPO", version 6) maker, with damaged models for the loader's tests.

Layout (little-endian; offsets in the 84-byte header):
   0 magic "ULPO"          4 version (6)          8 scale float[3]      20 scale origin float[3]
  32 bounding radius      36 eye position float[3]                     48 skin count
  52 skin width           56 skin height         60 vertex count        64 triangle count
  68 frame count          72 sync type           76 flags               80 size (float)
then
  skins      type int32; 0: width x height palette indices; else a group: count int32,
             count interval floats, count skins of width x height
  texcoords  vertex count x (on seam int32, s int32, t int32)
  triangles  triangle count x (faces front int32, three vertex indices int32)
  frames     type int32; 0: a pose; else a group: count int32, box min (4 bytes), box max
             (4 bytes), count interval floats, count poses
  pose       box min (x, y, z, normal bytes), box max, name (16 bytes), vertex count x
             (x, y, z, normal index bytes)

Command:
  aliasmodel.py OUT.mdl [--skins 1,g2] [--frames 1,g3,1] [--vertices N] [--triangles N]
                [--skin-width W] [--skin-height H] [--flags F] [--sync S] [--size F]
                [--shape sample|box] [--holes] [--damage KIND] [--manifest OUT.json]
  aliasmodel.py --damage-kinds
A layout lists the skins or frames in order: "1" is a single one, "gN" a group of N.
The manifest holds what the loader must end up with (counts, bounds, frame descriptions).
"""

import copy
import struct
import sys
import types
from dataclasses import dataclass

import makerutil
from makerutil import f32

MAGIC = b"ULPO"
VERSION = 6
HEADER = struct.Struct("<4si3f3ff3f8if")
MAX_SKIN_HEIGHT = 480
MAX_VERTICES = 3984
MAX_TRIANGLES = 4096
MAX_POSES = 256
NORMAL_COUNT = 162
FLAG_MASK = 0x40FF

# Header field offsets, for damage.
_OFS_VERSION, _OFS_SKINS, _OFS_WIDTH, _OFS_HEIGHT = 4, 48, 52, 56
_OFS_VERTICES, _OFS_TRIANGLES, _OFS_FRAMES = 60, 64, 68


class ModelError(ValueError):
    pass


@dataclass
class Pose:
    name: str
    verts: list                 # (x, y, z, normal index) bytes per vertex
    box_min: tuple = None       # (x, y, z, normal); from the vertices when None
    box_max: tuple = None


@dataclass
class FrameGroup:
    poses: list
    intervals: list
    box_min: tuple = None       # from all poses when None
    box_max: tuple = None
    type: int = 1


@dataclass
class SkinGroup:
    skins: list                 # width x height bytes each
    intervals: list
    type: int = 1


@dataclass
class AliasModel:
    skin_width: int
    skin_height: int
    skins: list                 # bytes or SkinGroup
    texcoords: list             # (on seam, s, t)
    triangles: list             # (faces front, v0, v1, v2)
    frames: list                # Pose or FrameGroup
    scale: tuple = (1.0, 1.0, 1.0)
    scale_origin: tuple = (0.0, 0.0, 0.0)
    radius: float = 0.0
    eye: tuple = (0.0, 0.0, 0.0)
    sync_type: int = 0
    flags: int = 0
    size: float = 0.0
    version: int = VERSION


def _box(poses):
    verts = [v for p in poses for v in p.verts]
    lo = tuple(min(v[i] for v in verts) for i in range(3)) + (0,)
    hi = tuple(max(v[i] for v in verts) for i in range(3)) + (0,)
    return lo, hi


def _pose_bytes(pose, vertex_count):
    if len(pose.verts) != vertex_count:
        raise ModelError(f"pose {pose.name!r} has {len(pose.verts)} vertices, not {vertex_count}")
    lo, hi = (pose.box_min, pose.box_max) if pose.box_min else _box([pose])
    name = pose.name.encode("ascii")
    if len(name) > 16:
        raise ModelError(f"pose name {pose.name!r} is longer than 16 characters")
    return bytes(lo) + bytes(hi) + name.ljust(16, b"\0") + b"".join(bytes(v) for v in pose.verts)


def _body(m, marks):
    """Everything after the header; marks receives the offsets of the first group counts."""
    out = bytearray()
    skin_size = m.skin_width * m.skin_height
    for skin in m.skins:
        if isinstance(skin, SkinGroup):
            marks.setdefault("skin_group_count", 84 + len(out) + 4)
            out += struct.pack("<ii", skin.type, len(skin.skins))
            out += struct.pack(f"<{len(skin.intervals)}f", *skin.intervals)
            pixels = skin.skins
        else:
            out += struct.pack("<i", 0)
            pixels = [skin]
        for p in pixels:
            if len(p) != skin_size:
                raise ModelError(f"a skin of {len(p)} bytes, not {skin_size}")
            out += p
    marks["texcoords"] = 84 + len(out)
    for onseam, s, t in m.texcoords:
        out += struct.pack("<3i", onseam, s, t)
    marks["triangles"] = 84 + len(out)
    for tri in m.triangles:
        out += struct.pack("<4i", *tri)
    n = len(m.texcoords)
    for frame in m.frames:
        if isinstance(frame, FrameGroup):
            marks.setdefault("frame_group_count", 84 + len(out) + 4)
            lo, hi = (frame.box_min, frame.box_max) if frame.box_min else _box(frame.poses)
            out += struct.pack("<ii", frame.type, len(frame.poses)) + bytes(lo) + bytes(hi)
            out += struct.pack(f"<{len(frame.intervals)}f", *frame.intervals)
            for pose in frame.poses:
                out += _pose_bytes(pose, n)
        else:
            out += struct.pack("<i", 0) + _pose_bytes(frame, n)
    return out


def _header(m):
    return HEADER.pack(MAGIC, m.version, *m.scale, *m.scale_origin, m.radius, *m.eye,
                       len(m.skins), m.skin_width, m.skin_height, len(m.texcoords),
                       len(m.triangles), len(m.frames), m.sync_type, m.flags, m.size)


def _poses(m):
    return [p for f in m.frames for p in (f.poses if isinstance(f, FrameGroup) else [f])]


DAMAGE = makerutil.DamageKinds(ModelError)


def _first(items, kind, damage):
    for item in items:
        if isinstance(item, kind):
            return item
    raise ModelError(f"damage {damage!r} needs a {kind.__name__}")


# Damage to the model before it is written (w.model), then to the written file (w.out, with
# w.marks the offsets of its parts).
def _interval(name, text, items, kind, value):
    @DAMAGE(name, text, "model")
    def set_interval(w):
        _first(getattr(w.model, items), kind, name).intervals[0] = value


def _patch(name, text, offset, value):
    @DAMAGE(name, text, "file")
    def write(w):
        struct.pack_into("<i", w.out, offset, value(w) if callable(value) else value)


def _group_patch(name, text, mark, value):
    @DAMAGE(name, text, "file")
    def write(w):
        if mark not in w.marks:
            raise ModelError(f"damage {name!r} needs a group")
        struct.pack_into("<i", w.out, w.marks[mark], value)


def _cut(name, text, keep):
    @DAMAGE(name, text, "file")
    def cut(w):
        del w.out[keep(w):]


_patch("wrong-version", "version 7", _OFS_VERSION, VERSION + 1)
_patch("skin-too-tall", f"skin height {MAX_SKIN_HEIGHT + 1}", _OFS_HEIGHT, MAX_SKIN_HEIGHT + 1)
_patch("skin-width-not-multiple-of-4", "skin width 318", _OFS_WIDTH, 318)
_patch("skin-too-wide", "skin width 0x40000000 (width x height overflows int32)", _OFS_WIDTH,
       0x40000000)
_patch("skin-width-negative", "skin width -4", _OFS_WIDTH, -4)
_patch("no-vertices", "vertex count 0", _OFS_VERTICES, 0)
_patch("too-many-vertices", f"vertex count {MAX_VERTICES + 1}", _OFS_VERTICES, MAX_VERTICES + 1)
_patch("no-triangles", "triangle count 0", _OFS_TRIANGLES, 0)
_patch("too-many-triangles", f"triangle count {MAX_TRIANGLES + 1}", _OFS_TRIANGLES,
       MAX_TRIANGLES + 1)
_patch("no-frames", "frame count 0", _OFS_FRAMES, 0)
_patch("no-skins", "skin count 0", _OFS_SKINS, 0)
_cut("truncated-in-skins", "the file ends inside the last skin",
     lambda w: w.marks["texcoords"] - 1)
_cut("truncated-in-texcoords", "the file ends inside the texture coordinates",
     lambda w: w.marks["triangles"] - 6)
_patch("frame-count-past-end", "one frame more than the file holds", _OFS_FRAMES,
       lambda w: len(w.model.frames) + 1)
_group_patch("skin-group-count-negative", "the first skin group's count is -1",
             "skin_group_count", -1)
_group_patch("skin-group-count-huge", "the first skin group's count is 0x7FFFFFFF",
             "skin_group_count", 0x7FFFFFFF)
_group_patch("frame-group-count-negative", "the first frame group's count is -1",
             "frame_group_count", -1)
_group_patch("frame-group-count-huge", "the first frame group's count is 0x7FFFFFFF",
             "frame_group_count", 0x7FFFFFFF)
_interval("skin-interval-zero", "the first skin group's first interval is 0", "skins",
          SkinGroup, 0.0)
_interval("skin-interval-negative", "the first skin group's first interval is -0.1", "skins",
          SkinGroup, -0.1)
_interval("frame-interval-zero", "the first frame group's first interval is 0", "frames",
          FrameGroup, 0.0)
_interval("frame-interval-negative", "the first frame group's first interval is -0.1", "frames",
          FrameGroup, -0.1)


@DAMAGE("vertex-index-out-of-range", "the first triangle names vertex number vertex count",
        "model")
def _vertex_index_out_of_range(w):
    m = w.model
    m.triangles[0] = (m.triangles[0][0], len(m.texcoords)) + tuple(m.triangles[0][2:])


@DAMAGE("vertex-index-negative", "the first triangle names vertex -1", "model")
def _vertex_index_negative(w):
    m = w.model
    m.triangles[0] = (m.triangles[0][0], -1) + tuple(m.triangles[0][2:])


@DAMAGE("normal-index-out-of-range",
        f"the first pose's first vertex has normal {NORMAL_COUNT + 38}", "model")
def _normal_index_out_of_range(w):
    pose = _poses(w.model)[0]
    pose.verts[0] = tuple(pose.verts[0][:3]) + (NORMAL_COUNT + 38,)


@DAMAGE("texcoord-out-of-range", "the first texture coordinate lies outside the skin", "model")
def _texcoord_out_of_range(w):
    m = w.model
    m.texcoords[0] = (m.texcoords[0][0], m.skin_width * 2, m.skin_height * 2)


@DAMAGE("normal-index-past-the-table",
        f"the first frame group's last pose has normal {NORMAL_COUNT}, one past the table", "model")
def _normal_index_past_the_table(w):
    pose = _first(w.model.frames, FrameGroup, "normal-index-past-the-table").poses[-1]
    pose.verts[0] = tuple(pose.verts[0][:3]) + (NORMAL_COUNT,)


@DAMAGE("texcoord-s-at-width", "the first texture coordinate's s is the skin width", "model")
def _texcoord_s_at_width(w):
    m = w.model
    m.texcoords[0] = (m.texcoords[0][0], m.skin_width, 0)


@DAMAGE("texcoord-t-negative", "the first texture coordinate's t is -1", "model")
def _texcoord_t_negative(w):
    m = w.model
    m.texcoords[0] = (m.texcoords[0][0], 0, -1)


@DAMAGE("too-many-poses", f"single frames are added up to {MAX_POSES + 1} poses", "model")
def _too_many_poses(w):
    m = w.model
    last = _poses(m)[-1]
    m.frames += [copy.deepcopy(last) for _ in range(MAX_POSES + 1 - len(_poses(m)))]


_cut("truncated", "the file ends halfway", lambda w: len(w.out) // 2)
_cut("truncated-header", "the file ends inside the header", lambda w: 40)
_cut("truncated-last-pose", "the last byte of the last pose is missing", lambda w: -1)


def mdl_bytes(model, damage=None):
    """Returns the model file, optionally damaged."""
    DAMAGE.check(damage)
    w = types.SimpleNamespace(model=copy.deepcopy(model), marks={})
    DAMAGE.do(damage, "model", w)
    body = _body(w.model, w.marks)
    w.out = bytearray(_header(w.model) + body)
    DAMAGE.do(damage, "file", w)
    return bytes(w.out)


def manifest(model):
    """What a correct loader holds after loading the undamaged model."""
    m = model
    poses = _poses(m)
    scale = [f32(v) for v in m.scale]
    origin = [f32(v) for v in m.scale_origin]
    mins = [f32(min(v[i] * scale[i] + origin[i] for p in poses for v in p.verts)) for i in range(3)]
    maxs = [f32(max(v[i] * scale[i] + origin[i] for p in poses for v in p.verts)) for i in range(3)]
    frames = []
    first = 0
    for f in m.frames:
        if isinstance(f, FrameGroup):
            last = f.poses[-1]
            lo, hi = (last.box_min, last.box_max) if last.box_min else _box([last])
            frames.append({"type": f.type, "first_pose": first, "pose_count": len(f.poses),
                           "interval": f32(f.intervals[0]), "name": last.name,
                           "box_min": list(lo[:3]), "box_max": list(hi[:3]),
                           "intervals": [f32(i) for i in f.intervals]})
            first += len(f.poses)
        else:
            lo, hi = (f.box_min, f.box_max) if f.box_min else _box([f])
            frames.append({"type": 0, "first_pose": first, "pose_count": 1, "interval": 0.0,
                           "name": f.name, "box_min": list(lo[:3]), "box_max": list(hi[:3])})
            first += 1
    skins = []
    for s in m.skins:
        if isinstance(s, SkinGroup):
            skins.append({"type": s.type, "count": len(s.skins),
                          "intervals": [f32(i) for i in s.intervals]})
        else:
            skins.append({"type": 0, "count": 1})
    return {
        "kind": "alias",
        "version": m.version,
        "frame_count": len(m.frames),
        "pose_count": len(poses),
        "skin_count": len(m.skins),
        "skin_width": m.skin_width,
        "skin_height": m.skin_height,
        "vertex_count": len(m.texcoords),
        "triangle_count": len(m.triangles),
        "sync_type": m.sync_type,
        "flags": m.flags & FLAG_MASK,
        "size": f32(f32(m.size) * (1.0 / 11.0)),
        "radius": f32(m.radius),
        "scale": scale,
        "scale_origin": origin,
        "eye": [f32(v) for v in m.eye],
        "mins": mins,
        "maxs": maxs,
        "frames": frames,
        "skins": skins,
    }


def parse_layout(text):
    """The skins or frames of a layout such as "1,g3,1"; ModelError for a bad item."""
    return makerutil.parse_layout(text, ModelError)


def of_layout(layout, make, group):
    """The entries of a layout text: a single one for each 1, a group of n made one after another,
    0.1 s apart, for each gn; group is SkinGroup or FrameGroup."""
    entries = []
    for item in parse_layout(layout):
        if item == 1:
            entries.append(make())
        else:
            entries.append(group([make() for _ in range(item[1])], [0.1 * (k + 1) for k in range(item[1])]))
    return entries


def sample_model(vertices=12, triangles=8, skins="1,g2", frames="1,g3,1",
                 skin_width=8, skin_height=8, flags=0, sync_type=0, size=11.0):
    """A small valid model with the given counts and layouts; every pose differs."""
    n = vertices
    skin_no = 0

    def skin():
        nonlocal skin_no
        skin_no += 1
        return bytes((x + y * 3 + skin_no * 17) % 224
                     for y in range(skin_height) for x in range(skin_width))

    skin_list = of_layout(skins, skin, SkinGroup)
    pose_no = 0

    def pose():
        nonlocal pose_no
        p = pose_no
        pose_no += 1
        verts = [((i * 37 + p * 3) % 256, (i * 91 + p * 5) % 256, (i * 53 + p * 7) % 256,
                  (i + p) % NORMAL_COUNT) for i in range(n)]
        return Pose(f"pose{p}", verts)

    frame_list = of_layout(frames, pose, FrameGroup)
    texcoords = [((i % 2) * 32, i % skin_width, i % skin_height) for i in range(n)]
    tris = [(t % 2, t % n, (t + 1) % n, (t + 2) % n) for t in range(triangles)]
    return AliasModel(skin_width, skin_height, skin_list, texcoords, tris, frame_list,
                      scale=(0.5, 0.25, 1.0), scale_origin=(-32.0, -16.0, -24.0),
                      radius=40.0, eye=(0.0, 0.0, 22.0), sync_type=sync_type, flags=flags,
                      size=size)


# Normal indexes of the axis directions in the vertex-normal table.
_NORMAL_X_MINUS, _NORMAL_X_PLUS = 143, 52


def box_model(skins="1", frames="1", skin_width=16, skin_height=16, flags=0, sync_type=0, holes=False):
    """A box 64 units wide, deep and high around its origin, drawn with a checked skin: every
    pose pulls the top corners in by 16 packed units more than the one before."""
    skin_no = 0

    def skin():
        nonlocal skin_no
        skin_no += 1
        return bytes(255 if holes and (x + y) % 5 == 0 else
                     (16 * (1 + (x * 4 // skin_width) + 4 * (y * 2 // skin_height)) + skin_no * 3) % 224
                     for y in range(skin_height) for x in range(skin_width))

    skin_list = of_layout(skins, skin, SkinGroup)
    pose_no = 0

    def pose():
        nonlocal pose_no
        inset = min(16 * pose_no, 112)
        verts = []
        for i in range(8):
            x, y, z = (i & 1) * 255, ((i >> 1) & 1) * 255, (i >> 2) * 255
            if z:
                x = inset if x == 0 else 255 - inset
            verts.append((x, y, z, _NORMAL_X_MINUS if x < 128 else _NORMAL_X_PLUS))
        pose_no += 1
        return Pose(f"pose{pose_no - 1}", verts)

    frame_list = of_layout(frames, pose, FrameGroup)
    faces = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    triangles = []
    for a, b, c, d in faces:
        triangles += [(1, a, c, b), (1, a, d, c)]  # clockwise as seen from outside
    texcoords = [(0, (i & 1) * (skin_width - 1), (1 - (i >> 2)) * (skin_height - 1)) for i in range(8)]
    return AliasModel(skin_width, skin_height, skin_list, texcoords, triangles, frame_list,
                      scale=(64 / 255, 64 / 255, 64 / 255), scale_origin=(-32.0, -32.0, -32.0),
                      radius=56.0, eye=(0.0, 0.0, 22.0), sync_type=sync_type, flags=flags, size=64.0)


def main(argv=None):
    parser = makerutil.maker_parser("Write a polygon model.", "the model file to write")
    parser.add_argument("--skins", default="1,g2")
    parser.add_argument("--frames", default="1,g3,1")
    parser.add_argument("--vertices", type=int, default=12)
    parser.add_argument("--triangles", type=int, default=8)
    parser.add_argument("--skin-width", type=int, default=8)
    parser.add_argument("--skin-height", type=int, default=8)
    parser.add_argument("--flags", type=lambda s: int(s, 0), default=0)
    parser.add_argument("--sync", type=int, default=0)
    parser.add_argument("--size", type=float, default=11.0)
    parser.add_argument("--shape", choices=("sample", "box"), default="sample",
                        help="box: a 64-unit box with a checked skin (--skins, --frames, --flags, --sync)")
    parser.add_argument("--holes", action="store_true", help="box: every fifth texel is 255")
    makerutil.add_tail(parser, DAMAGE, manifest=True)
    args = parser.parse_args(argv)
    if makerutil.listed_damage_kinds(parser, args, DAMAGE):
        return 0
    try:
        if args.shape == "box":
            model = box_model(args.skins, args.frames, args.skin_width, args.skin_height, args.flags,
                              args.sync, args.holes)
        else:
            model = sample_model(args.vertices, args.triangles, args.skins, args.frames,
                                 args.skin_width, args.skin_height, args.flags, args.sync, args.size)
        data = mdl_bytes(model, args.damage)
        makerutil.write_bytes(args.out, data)
        if args.manifest:
            makerutil.write_manifest(args.manifest, manifest(model))
    except (ModelError, OSError) as e:
        return makerutil.failed("aliasmodel.py", e)
    return 0


if __name__ == "__main__":
    sys.exit(main())
