#!/usr/bin/env python3
"""Pak archive writer, with deliberately damaged archives for the loaders' tests.

Layout (little-endian):
  header    0  4  magic "PACK"
            4  4  directory offset from the start of the file (int32)
            8  4  directory length in bytes (int32)
  entry     0 56  file name, '/' separators, NUL-terminated within the field
           56  4  file position from the start of the pak (int32)
           60  4  file length in bytes (int32)
The files follow the header in the order given; the directory comes last.

Command:
  pak.py OUT.pak [--damage KIND] [--dir DIR] [--text NAME=TEXT] [NAME=PATH ...]
  pak.py --damage-kinds
"""

import os
import struct
import sys
import types

import makerutil

MAGIC = b"PACK"
HEADER = struct.Struct("<4sii")
ENTRY = struct.Struct("<56sii")
NAME_FIELD = 56
MAX_NAME = NAME_FIELD - 1
MAX_FILES = 2048

class PakError(ValueError):
    pass


DAMAGE = makerutil.DamageKinds(PakError)
makerutil.archive_damage(DAMAGE, "PACK", b"KCAP", HEADER.size, ENTRY.size, "entry", 0, NAME_FIELD)


# Damage to the list of files, to the directory's rows [name, position, length], to the header
# and to the finished file.
@DAMAGE("too-many-files", "the directory holds 2049 entries", "files")
def _too_many_files(w):
    w.entries += [(b"pad/%04d" % i, b"") for i in range(MAX_FILES + 1 - len(w.entries))]


@DAMAGE("entry-past-end",
        "the first entry's position + length reaches beyond the end of the file", "rows")
def _entry_past_end(w):
    w.rows[0][2] = w.file_size - w.rows[0][1] + 1


@DAMAGE("entry-offset-negative", "the first entry's position is negative", "rows")
def _entry_offset_negative(w):
    w.rows[0][1] = -1


@DAMAGE("entry-length-negative", "the first entry's length is negative", "rows")
def _entry_length_negative(w):
    w.rows[0][2] = -1


@DAMAGE("entry-overflow", "the first entry's position + length overflows a 32-bit integer", "rows")
def _entry_overflow(w):
    w.rows[0][1] = w.rows[0][2] = 0x7FFFFFF0


@DAMAGE("dir-length-past-end", "the directory length reaches beyond the end of the file", "header")
def _dir_length_past_end(w):
    w.dir_length += 4 * ENTRY.size


@DAMAGE("dir-length-negative", "the directory length is negative", "header")
def _dir_length_negative(w):
    w.dir_length = -ENTRY.size


@DAMAGE("dir-length-remainder",
        "the directory length is 2 bytes over a multiple of 64 (valid: the rest is ignored)",
        "header")
def _dir_length_remainder(w):
    w.dir_length += 2


def _encode_name(name):
    return makerutil.encode_name(name, "utf-8", "file name", MAX_NAME, "bytes", PakError)


def pak_bytes(files, damage=None):
    """Returns a pak holding files, a sequence of (name, data) pairs, optionally damaged."""
    DAMAGE.check(damage)
    w = types.SimpleNamespace(entries=[(_encode_name(name), bytes(data)) for name, data in files])
    if not DAMAGE.do(damage, "files", w) and len(w.entries) > MAX_FILES:
        raise PakError(f"{len(w.entries)} files: a pak holds at most {MAX_FILES}")
    DAMAGE.needs(damage, ("rows",), w.entries, "at least one file")

    w.body = bytearray()
    w.rows = []
    for raw, data in w.entries:
        w.rows.append([raw, HEADER.size + len(w.body), len(data)])
        w.body += data
    w.dir_offset = HEADER.size + len(w.body)
    w.file_size = w.dir_offset + ENTRY.size * len(w.rows)
    DAMAGE.do(damage, "rows", w)

    w.directory = b"".join(ENTRY.pack(raw, pos, length) for raw, pos, length in w.rows)
    w.dir_length = len(w.directory)
    w.magic = MAGIC
    DAMAGE.do(damage, "header", w)

    w.out = HEADER.pack(w.magic, w.dir_offset, w.dir_length) + bytes(w.body) + w.directory
    DAMAGE.do(damage, "file", w)
    return w.out


def write_pak(path, files, damage=None):
    data = pak_bytes(files, damage)
    makerutil.write_bytes(path, data)
    return data


def files_under(folder):
    """(name, data) for every file below folder, names relative with '/' separators, sorted."""
    found = []
    for root, dirs, names in os.walk(folder):
        dirs.sort()
        for name in sorted(names):
            full = os.path.join(root, name)
            rel = os.path.relpath(full, folder).replace(os.sep, "/")
            with open(full, "rb") as f:
                found.append((rel, f.read()))
    return found


def main(argv=None):
    parser = makerutil.maker_parser("Write a pak archive.", "the pak file to write")
    parser.add_argument("files", nargs="*", metavar="NAME=PATH",
                        help="store the file at PATH under NAME")
    parser.add_argument("--dir", action="append", default=[],
                        help="store every file below DIR under its relative name")
    parser.add_argument("--text", action="append", default=[], metavar="NAME=TEXT",
                        help="store TEXT under NAME")
    makerutil.add_tail(parser, DAMAGE)
    args = parser.parse_intermixed_args(argv)
    if makerutil.listed_damage_kinds(parser, args, DAMAGE):
        return 0
    files = []
    for folder in args.dir:
        files += files_under(folder)
    for item in args.text:
        name, sep, text = item.partition("=")
        if not sep:
            parser.error(f"--text {item!r}: expected NAME=TEXT")
        files.append((name, text.encode("utf-8")))
    for item in args.files:
        name, sep, path = item.partition("=")
        if not sep:
            parser.error(f"{item!r}: expected NAME=PATH")
        with open(path, "rb") as f:
            files.append((name, f.read()))
    try:
        write_pak(args.out, files, args.damage)
    except (PakError, OSError) as e:
        return makerutil.failed("pak.py", e)
    return 0


if __name__ == "__main__":
    sys.exit(main())
