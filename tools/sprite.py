#!/usr/bin/env python3
"""Sprite ("ULSP", versions 1 and 32) maker, with damaged sprites for the loader's tests.

Layout (little-endian; offsets in the 36-byte header):
   0 magic "ULSP"     4 version (1: 8-bit pixels, 32: 32-bit pixels)     8 type (0..4)
  12 bounding radius float   16 maximum width   20 maximum height   24 frame count
  28 beam length float       32 sync type
then frame count frames: type int32; 0: one image; else a group: count int32, count interval
floats, count images.
  image   origin x, origin y, width, height (int32 each), then width x height pixels:
          one palette index each (version 1) or red, green, blue, alpha bytes (version 32)
Version-32 pixels are made from palette indices: index 255 becomes alpha 0 (transparent),
every other index its exact palette colour with alpha 255, so a loader converting with the
same palette gets the indices back.

Sprite types: 0 upright facing the view plane, 1 upright facing the viewer, 2 parallel to the
view plane, 3 oriented by the entity, 4 parallel to the view plane turned by the entity's roll.

Command:
  sprite.py OUT.spr [--version 1|32] [--type T] [--frames 1,g3,1] [--group-type N]
            [--width W] [--height H] [--sync S] [--beam F] [--damage KIND] [--manifest OUT.json]
  sprite.py --damage-kinds
"""

import copy
import struct
import sys
import types
from dataclasses import dataclass

import makerutil
from makerutil import f32
import pictures

MAGIC = b"ULSP"
VERSIONS = (1, 32)
HEADER = struct.Struct("<4siifiiifi")
IMAGE = struct.Struct("<4i")
TYPES = {0: "upright, parallel to the view plane", 1: "upright, facing the viewer",
         2: "parallel to the view plane", 3: "oriented by the entity",
         4: "parallel to the view plane, turned by the roll"}

_OFS_VERSION, _OFS_TYPE, _OFS_FRAMES = 4, 8, 24

class SpriteError(ValueError):
    pass


@dataclass
class Image:
    width: int
    height: int
    origin_x: int
    origin_y: int
    pixels: bytes      # palette indices, rows top first


@dataclass
class Group:
    images: list
    intervals: list
    type: int = 1      # any non-zero value makes a group


@dataclass
class Sprite:
    frames: list       # Image or Group
    version: int = 1
    type: int = 0
    radius: float = 0.0
    max_width: int = None    # the largest image when None
    max_height: int = None
    beam_length: float = 0.0
    sync_type: int = 0


def _images(s):
    return [i for f in s.frames for i in (f.images if isinstance(f, Group) else [f])]


def _image_bytes(image, version):
    if len(image.pixels) != image.width * image.height:
        raise SpriteError(f"{len(image.pixels)} pixels for {image.width} x {image.height}")
    head = IMAGE.pack(image.origin_x, image.origin_y, image.width, image.height)
    if version == 32:
        colours = pictures.palette_colours()
        return head + b"".join(bytes(colours[i]) + (b"\0" if i == 255 else b"\xff")
                               for i in image.pixels)
    return head + bytes(image.pixels)


def _size(s):
    images = _images(s)
    w = s.max_width if s.max_width is not None else max(i.width for i in images)
    h = s.max_height if s.max_height is not None else max(i.height for i in images)
    return w, h


DAMAGE = makerutil.DamageKinds(SpriteError)


def _patch(name, text, field, value):
    """A damage that writes one 32-bit word: field(w) gives its offset, value(w) the word."""
    @DAMAGE(name, text, "file")
    def write(w):
        struct.pack_into("<i", w.out, field(w), value(w))


# Damage to the first group before it is written, then to the written file.
@DAMAGE("interval-zero", "the first group's first interval is 0", "groups")
def _interval_zero(w):
    w.groups[0].intervals[0] = 0.0


@DAMAGE("interval-negative", "the first group's first interval is -0.5", "groups")
def _interval_negative(w):
    w.groups[0].intervals[0] = -0.5


_patch("wrong-version", "version 2", lambda w: _OFS_VERSION, lambda w: 2)
_patch("no-frames", "frame count 0", lambda w: _OFS_FRAMES, lambda w: 0)
_patch("negative-frames", "frame count -1", lambda w: _OFS_FRAMES, lambda w: -1)
_patch("bad-type", "sprite type 5", lambda w: _OFS_TYPE, lambda w: 5)
_patch("frame-count-past-end", "one frame more than the file holds", lambda w: _OFS_FRAMES,
       lambda w: len(w.sprite.frames) + 1)
_patch("group-count-negative", "the first group's count is -1", lambda w: w.group_count_at,
       lambda w: -1)
_patch("group-count-huge", "the first group's count is 0x7FFFFFFF", lambda w: w.group_count_at,
       lambda w: 0x7FFFFFFF)
_patch("image-size-negative", "the first image's width is -1", lambda w: w.first_image_at + 8,
       lambda w: -1)


@DAMAGE("image-too-large", "the first image is 65536 x 65536 (width x height overflows int32)",
        "file")
def _image_too_large(w):
    struct.pack_into("<ii", w.out, w.first_image_at + 8, 0x10000, 0x10000)


@DAMAGE("image-past-end", "the first image's height is 1000 times too large", "file")
def _image_past_end(w):
    height = struct.unpack_from("<i", w.out, w.first_image_at + 12)[0]
    struct.pack_into("<i", w.out, w.first_image_at + 12, height * 1000)


@DAMAGE("truncated", "the file ends halfway", "file")
def _truncated(w):
    del w.out[len(w.out) // 2:]


@DAMAGE("truncated-header", "the file ends inside the header", "file")
def _truncated_header(w):
    del w.out[20:]


@DAMAGE("truncated-last-image", "the last byte of the last image is missing", "file")
def _truncated_last_image(w):
    del w.out[-1:]


_GROUP_DAMAGE = ("interval-zero", "interval-negative", "group-count-negative", "group-count-huge")


def spr_bytes(sprite, damage=None):
    """Returns the sprite file, optionally damaged."""
    DAMAGE.check(damage)
    s = copy.deepcopy(sprite)
    if s.version not in VERSIONS:
        raise SpriteError(f"version {s.version}: expected 1 or 32")
    w = types.SimpleNamespace(sprite=s, groups=[f for f in s.frames if isinstance(f, Group)])
    if damage in _GROUP_DAMAGE and not w.groups:
        raise SpriteError(f"damage {damage!r} needs a group")
    DAMAGE.do(damage, "groups", w)

    width, height = _size(s)
    w.out = bytearray(HEADER.pack(MAGIC, s.version, s.type, s.radius, width, height,
                                  len(s.frames), s.beam_length, s.sync_type))
    w.group_count_at = w.first_image_at = None
    for frame in s.frames:
        if isinstance(frame, Group):
            w.group_count_at = w.group_count_at or len(w.out) + 4
            w.out += struct.pack("<ii", frame.type, len(frame.images))
            w.out += struct.pack(f"<{len(frame.intervals)}f", *frame.intervals)
            images = frame.images
        else:
            w.out += struct.pack("<i", 0)
            images = [frame]
        for image in images:
            w.first_image_at = w.first_image_at or len(w.out)
            w.out += _image_bytes(image, s.version)
    DAMAGE.do(damage, "file", w)
    return bytes(w.out)


def manifest(sprite):
    """What a correct loader holds after loading the undamaged sprite."""
    s = sprite
    w, h = _size(s)
    hw, hh = int(w / 2), int(h / 2)   # halved toward zero

    def image(i):
        return {"width": i.width, "height": i.height,
                "up": float(i.origin_y), "down": float(i.origin_y - i.height),
                "left": float(i.origin_x), "right": float(i.origin_x + i.width),
                "pixels": bytes(i.pixels).hex()}

    frames = []
    for f in s.frames:
        if isinstance(f, Group):
            frames.append({"type": f.type, "intervals": [f32(v) for v in f.intervals],
                           "images": [image(i) for i in f.images]})
        else:
            frames.append({"type": 0, "images": [image(f)]})
    return {
        "kind": "sprite",
        "version": s.version,
        "type": s.type,
        "max_width": w,
        "max_height": h,
        "frame_count": len(s.frames),
        "beam_length": f32(s.beam_length),
        "sync_type": s.sync_type,
        "mins": [float(-hw), float(-hw), float(-hh)],
        "maxs": [float(hw), float(hw), float(hh)],
        "frames": frames,
    }


def parse_layout(text):
    """The frames of a layout such as "1,g3,1"; SpriteError for a bad item."""
    return makerutil.parse_layout(text, SpriteError)


def sample_sprite(version=1, type=0, frames="1,g3,1", width=8, height=6, group_type=1,
                  sync_type=0, beam_length=0.0):
    """A small valid sprite; image k is (width + 2k) x (height + k) with its own pixels and
    a transparent corner."""
    count = 0

    def image():
        nonlocal count
        k = count
        count += 1
        w, h = width + 2 * k, height + k
        pixels = bytearray((x * 5 + y * 11 + k * 29) % 224 for y in range(h) for x in range(w))
        pixels[0] = pictures.TRANSPARENT
        return Image(w, h, -(w // 2), h // 2 + k, bytes(pixels))

    frame_list = []
    for item in parse_layout(frames):
        if item == 1:
            frame_list.append(image())
        else:
            frame_list.append(Group([image() for _ in range(item[1])],
                                    [0.1 * (n + 1) for n in range(item[1])], group_type))
    return Sprite(frame_list, version=version, type=type, radius=12.0, sync_type=sync_type,
                  beam_length=beam_length)


def main(argv=None):
    parser = makerutil.maker_parser("Write a sprite.", "the sprite file to write")
    parser.add_argument("--version", type=int, choices=VERSIONS, default=1)
    parser.add_argument("--type", type=int, default=0, help="sprite type 0..4")
    parser.add_argument("--frames", default="1,g3,1")
    parser.add_argument("--group-type", type=int, default=1,
                        help="the type word of groups (any non-zero value)")
    parser.add_argument("--width", type=int, default=8)
    parser.add_argument("--height", type=int, default=6)
    parser.add_argument("--sync", type=int, default=0)
    parser.add_argument("--beam", type=float, default=0.0)
    makerutil.add_tail(parser, DAMAGE, manifest=True)
    args = parser.parse_args(argv)
    if makerutil.listed_damage_kinds(parser, args, DAMAGE):
        return 0
    if args.group_type == 0:
        parser.error("--group-type 0 would make a single frame")
    try:
        sprite = sample_sprite(args.version, args.type, args.frames, args.width, args.height,
                               args.group_type, args.sync, args.beam)
        data = spr_bytes(sprite, args.damage)
        makerutil.write_bytes(args.out, data)
        if args.manifest:
            makerutil.write_manifest(args.manifest, manifest(sprite))
    except (SpriteError, OSError) as e:
        return makerutil.failed("sprite.py", e)
    return 0


if __name__ == "__main__":
    sys.exit(main())
