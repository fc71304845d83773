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

import struct
import sys
import types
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


DAMAGE = makerutil.DamageKinds(WadError)
makerutil.archive_damage(DAMAGE, "WAD2", b"WAD3", HEADER.size, ENTRY.size, "lump", 5, NAME_FIELD)


# Damage to the first picture lump's bytes, to the directory's rows [position, size on disk,
# size, type, compression, name], to the header and to the finished file.
@DAMAGE("picture-too-large", "the first picture's width x height is more than its lump holds",
        "picture")
def _picture_too_large(first):
    w, h = PIC_HEADER.unpack_from(first)
    first[0:8] = PIC_HEADER.pack(w + 1, h + 1)


@DAMAGE("picture-size-negative", "the first picture's width is -1", "picture")
def _picture_size_negative(first):
    first[0:4] = struct.pack("<i", -1)


@DAMAGE("picture-size-overflow",
        "the first picture is 65536 x 65536 (the product overflows int32)", "picture")
def _picture_size_overflow(first):
    first[0:8] = PIC_HEADER.pack(0x10000, 0x10000)


@DAMAGE("picture-short", "the first picture lump is 4 bytes, shorter than its 8-byte header",
        "picture")
def _picture_short(first):
    del first[4:]


@DAMAGE("lump-past-end", "the first lump's position + size reaches beyond the end of the file",
        "rows")
def _lump_past_end(w):
    w.rows[0][1] = w.rows[0][2] = w.file_size - w.rows[0][0] + 1


@DAMAGE("lump-offset-negative", "the first lump's position is negative", "rows")
def _lump_offset_negative(w):
    w.rows[0][0] = -4


@DAMAGE("lump-size-negative", "the first lump's size is negative", "rows")
def _lump_size_negative(w):
    w.rows[0][1] = w.rows[0][2] = -1


@DAMAGE("lump-overflow", "the first lump's position + size overflows a 32-bit integer", "rows")
def _lump_overflow(w):
    w.rows[0][0] = w.rows[0][1] = w.rows[0][2] = 0x7FFFFFF0


@DAMAGE("lump-count-negative", "the lump count is -1", "header")
def _lump_count_negative(w):
    w.count = -1


@DAMAGE("lump-count-past-end", "the lump count claims 1000 more lumps than the file holds",
        "header")
def _lump_count_past_end(w):
    w.count += 1000


def wad_bytes(lumps, damage=None):
    """Returns a WAD2 file holding lumps (Lump records), optionally damaged."""
    DAMAGE.check(damage)
    lumps = list(lumps)
    names = [_encode_name(l.name) for l in lumps]
    DAMAGE.needs(damage, ("rows",), lumps, "at least one lump")
    pictures = [i for i, l in enumerate(lumps) if l.type == TYPE_PICTURE]
    DAMAGE.needs(damage, ("picture",), pictures, "a picture lump")

    datas = [bytearray(l.data) for l in lumps]
    if pictures:
        DAMAGE.do(damage, "picture", datas[pictures[0]])

    w = types.SimpleNamespace(body=bytearray(), rows=[])
    for raw, lump, data in zip(names, lumps, datas):
        w.rows.append([HEADER.size + len(w.body), len(data), len(data), lump.type,
                       lump.compression, raw])
        w.body += data
        w.body += b"\0" * (-len(w.body) % 4)
    w.dir_offset = HEADER.size + len(w.body)
    w.file_size = w.dir_offset + ENTRY.size * len(w.rows)
    DAMAGE.do(damage, "rows", w)

    w.directory = b"".join(ENTRY.pack(pos, disk, size, typ, comp, 0, raw)
                           for pos, disk, size, typ, comp, raw in w.rows)
    w.count = len(w.rows)
    w.magic = MAGIC
    DAMAGE.do(damage, "header", w)

    w.out = HEADER.pack(w.magic, w.count, w.dir_offset) + bytes(w.body) + w.directory
    DAMAGE.do(damage, "file", w)
    return w.out


def write_wad(path, lumps, damage=None):
    data = wad_bytes(lumps, damage)
    makerutil.write_bytes(path, data)
    return data


def main(argv=None):
    parser = makerutil.maker_parser("Write a WAD2 lump file.", "the WAD file to write")
    kinds = (("--table", TYPE_TABLE, "a lump of type '@' holding FILE as it is"),
             ("--pic", TYPE_PICTURE, "a picture lump from a .lmp picture (width, height, pixels)"),
             ("--raw", TYPE_RAW, "a lump of type 'D' holding FILE as it is"))
    for option, lump_type, text in kinds:  # one list, so that the lumps keep their order
        parser.add_argument(option, dest="lumps", action="append", default=[], help=text,
                            metavar="NAME=FILE", type=lambda s, t=lump_type: (t, s))
    makerutil.add_tail(parser, DAMAGE)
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
