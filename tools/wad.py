#!/usr/bin/env python3
"""WAD2 lump file writer (gfx.wad), with deliberately damaged files for the loader's tests.

Layout (little-endian):
  header    0  4  magic "WAD2"
            4  4  number of lumps (int32)
            8  4  offset of the lump directory (int32)
  entry     0  4  position of the lump data (int32)
            4  4  size on disk (int32)
            8  4  size (int32)
           12  1  type: '@' palette and tables, 'B' picture, 'D' raw picture data
           13  1  compression (0)
           14  2  filler
           16 16  name, NUL-padded (a name of 16 characters fills the field)
  picture lump data ('B'): width (int32), height (int32), width x height palette indices.
The lump data follow the header in the order given, each padded to 4 bytes; the directory
comes last.

Command:
  wad.py OUT.wad [--damage KIND] [--pic NAME=FILE.lmp] [--raw NAME=FILE] [--table NAME=FILE]
  wad.py --damage-kinds
"""

import argparse
import struct
import sys
from dataclasses import dataclass

import makerutil

MAGIC = b"WAD2"
HEADER = struct.Struct("<4sii")
ENTRY = struct.Struct("<iiiBBH16s")
PIC_HEADER = struct.Struct("<ii")
NAME_FIELD = 16

TYPE_TABLE = ord("@")     # palette, colour map
TYPE_PICTURE = ord("B")   # width, height, pixels
TYPE_RAW = ord("D")       # pixels without a header (conchars)

DAMAGE = {
    "bad-magic": "the magic is not WAD2",
    "short-header": "the file ends inside the 12-byte header",
    "lump-count-negative": "the lump count is -1",
    "lump-count-past-end": "the lump count claims 1000 more lumps than the file holds",
    "dir-offset-past-end": "the directory offset lies beyond the end of the file",
    "dir-offset-negative": "the directory offset is negative",
    "lump-past-end": "the first lump's position + size reaches beyond the end of the file",
    "lump-offset-negative": "the first lump's position is negative",
    "lump-size-negative": "the first lump's size is negative",
    "lump-overflow": "the first lump's position + size overflows a 32-bit integer",
    "picture-too-large": "the first picture's width x height is more than its lump holds",
    "picture-size-negative": "the first picture's width is -1",
    "picture-size-overflow": "the first picture is 65536 x 65536 (the product overflows int32)",
    "picture-short": "the first picture lump is 4 bytes, shorter than its 8-byte header",
    "name-unterminated": "the first lump's name fills all 16 bytes without a NUL",
    "truncated": "the file ends in the middle of its directory",
}


class WadError(ValueError):
    pass


@dataclass
class Lump:
    name: str
    type: int
    data: bytes
    compression: int = 0


def picture(name, width, height, pixels):
    """A picture lump ('B')."""
    pixels = bytes(pixels)
    if width < 0 or height < 0 or len(pixels) != width * height:
        raise WadError(f"lump {name!r}: {len(pixels)} pixels for {width} x {height}")
    return Lump(name, TYPE_PICTURE, PIC_HEADER.pack(width, height) + pixels)


def _encode_name(name):
    return makerutil.encode_name(name, "ascii", "lump name", NAME_FIELD, "characters", WadError)


def wad_bytes(lumps, damage=None):
    """Returns a WAD2 file holding lumps (Lump records), optionally damaged."""
    if damage is not None and damage not in DAMAGE:
        raise WadError(f"unknown damage {damage!r}")
    lumps = list(lumps)
    names = [_encode_name(l.name) for l in lumps]
    if damage in ("lump-past-end", "lump-offset-negative", "lump-size-negative",
                  "lump-overflow", "name-unterminated") and not lumps:
        raise WadError(f"damage {damage!r} needs at least one lump")
    pictures = [i for i, l in enumerate(lumps) if l.type == TYPE_PICTURE]
    if damage and damage.startswith("picture-") and not pictures:
        raise WadError(f"damage {damage!r} needs a picture lump")

    datas = [bytearray(l.data) for l in lumps]
    if pictures:
        first = datas[pictures[0]]
        if damage == "picture-too-large":
            w, h = PIC_HEADER.unpack_from(first)
            first[0:8] = PIC_HEADER.pack(w + 1, h + 1)
        elif damage == "picture-size-negative":
            first[0:4] = struct.pack("<i", -1)
        elif damage == "picture-size-overflow":
            first[0:8] = PIC_HEADER.pack(0x10000, 0x10000)
        elif damage == "picture-short":
            del first[4:]

    body = bytearray()
    rows = []
    for raw, lump, data in zip(names, lumps, datas):
        rows.append([HEADER.size + len(body), len(data), len(data), lump.type,
                     lump.compression, raw])
        body += data
        body += b"\0" * (-len(body) % 4)
    dir_offset = HEADER.size + len(body)
    file_size = dir_offset + ENTRY.size * len(rows)

    if damage == "lump-past-end":
        rows[0][1] = rows[0][2] = file_size - rows[0][0] + 1
    elif damage == "lump-offset-negative":
        rows[0][0] = -4
    elif damage == "lump-size-negative":
        rows[0][1] = rows[0][2] = -1
    elif damage == "lump-overflow":
        rows[0][0] = rows[0][1] = rows[0][2] = 0x7FFFFFF0
    elif damage == "name-unterminated":
        rows[0][5] = (rows[0][5] + b"x" * NAME_FIELD)[:NAME_FIELD]

    directory = b"".join(ENTRY.pack(pos, disk, size, typ, comp, 0, raw)
                         for pos, disk, size, typ, comp, raw in rows)
    count = len(rows)
    magic = MAGIC
    if damage == "bad-magic":
        magic = b"WAD3"
    elif damage == "lump-count-negative":
        count = -1
    elif damage == "lump-count-past-end":
        count += 1000
    elif damage == "dir-offset-past-end":
        dir_offset = file_size + ENTRY.size
    elif damage == "dir-offset-negative":
        dir_offset = -ENTRY.size

    out = HEADER.pack(magic, count, dir_offset) + bytes(body) + directory
    if damage == "short-header":
        out = out[:8]
    elif damage == "truncated":
        out = out[:HEADER.size + len(body) + len(directory) // 2]
    return out


def write_wad(path, lumps, damage=None):
    data = wad_bytes(lumps, damage)
    makerutil.write_bytes(path, data)
    return data


def main(argv=None):
    parser = argparse.ArgumentParser(description="Write a WAD2 lump file.")
    parser.add_argument("out", nargs="?", help="the WAD file to write")
    kinds = (("--table", TYPE_TABLE, "a lump of type '@' holding FILE as it is"),
             ("--pic", TYPE_PICTURE, "a picture lump from a .lmp picture (width, height, pixels)"),
             ("--raw", TYPE_RAW, "a lump of type 'D' holding FILE as it is"))
    for option, lump_type, text in kinds:  # one list, so that the lumps keep their order
        parser.add_argument(option, dest="lumps", action="append", default=[], help=text,
                            metavar="NAME=FILE", type=lambda s, t=lump_type: (t, s))
    parser.add_argument("--damage", choices=sorted(DAMAGE), help="write a damaged file")
    parser.add_argument("--damage-kinds", action="store_true", help="list the damage kinds")
    args = parser.parse_args(argv)
    if makerutil.listed_damage_kinds(parser, args, DAMAGE):
        return 0
    lumps = []
    try:
        for lump_type, item in args.lumps:
            name, sep, path = item.partition("=")
            if not sep:
                parser.error(f"{item!r}: expected NAME=FILE")
            with open(path, "rb") as f:
                lumps.append(Lump(name, lump_type, f.read()))
        write_wad(args.out, lumps, args.damage)
    except (WadError, OSError) as e:
        return makerutil.failed("wad.py", e)
    return 0


if __name__ == "__main__":
    sys.exit(main())
