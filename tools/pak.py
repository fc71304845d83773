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

import argparse
import os
import struct
import sys

import makerutil

MAGIC = b"PACK"
HEADER = struct.Struct("<4sii")
ENTRY = struct.Struct("<56sii")
NAME_FIELD = 56
MAX_NAME = NAME_FIELD - 1
MAX_FILES = 2048

DAMAGE = {
    "bad-magic": "the magic is not PACK",
    "short-header": "the file ends inside the 12-byte header",
    "dir-offset-past-end": "the directory offset lies beyond the end of the file",
    "dir-offset-negative": "the directory offset is negative",
    "dir-length-past-end": "the directory length reaches beyond the end of the file",
    "dir-length-negative": "the directory length is negative",
    "dir-length-remainder": "the directory length is 2 bytes over a multiple of 64 (valid: the rest is ignored)",
    "entry-past-end": "the first entry's position + length reaches beyond the end of the file",
    "entry-offset-negative": "the first entry's position is negative",
    "entry-length-negative": "the first entry's length is negative",
    "entry-overflow": "the first entry's position + length overflows a 32-bit integer",
    "name-unterminated": "the first entry's name fills all 56 bytes without a NUL",
    "too-many-files": "the directory holds 2049 entries",
    "truncated": "the file ends in the middle of its directory",
}


class PakError(ValueError):
    pass


def _encode_name(name):
    return makerutil.encode_name(name, "utf-8", "file name", MAX_NAME, "bytes", PakError)


def pak_bytes(files, damage=None):
    """Returns a pak holding files, a sequence of (name, data) pairs, optionally damaged."""
    if damage is not None and damage not in DAMAGE:
        raise PakError(f"unknown damage {damage!r}")
    entries = [(_encode_name(name), bytes(data)) for name, data in files]
    if damage == "too-many-files":
        entries += [(b"pad/%04d" % i, b"") for i in range(MAX_FILES + 1 - len(entries))]
    elif len(entries) > MAX_FILES:
        raise PakError(f"{len(entries)} files: a pak holds at most {MAX_FILES}")
    needs_entry = ("entry-past-end", "entry-offset-negative", "entry-length-negative",
                   "entry-overflow", "name-unterminated")
    if damage in needs_entry and not entries:
        raise PakError(f"damage {damage!r} needs at least one file")

    body = bytearray()
    rows = []
    for raw, data in entries:
        rows.append([raw, HEADER.size + len(body), len(data)])
        body += data
    dir_offset = HEADER.size + len(body)
    file_size = dir_offset + ENTRY.size * len(rows)

    if damage == "entry-past-end":
        rows[0][2] = file_size - rows[0][1] + 1
    elif damage == "entry-offset-negative":
        rows[0][1] = -1
    elif damage == "entry-length-negative":
        rows[0][2] = -1
    elif damage == "entry-overflow":
        rows[0][1] = rows[0][2] = 0x7FFFFFF0
    elif damage == "name-unterminated":
        rows[0][0] = (rows[0][0] + b"x" * NAME_FIELD)[:NAME_FIELD]

    directory = b"".join(ENTRY.pack(raw, pos, length) for raw, pos, length in rows)
    dir_length = len(directory)
    magic = MAGIC
    if damage == "bad-magic":
        magic = b"KCAP"
    elif damage == "dir-offset-past-end":
        dir_offset = file_size + ENTRY.size
    elif damage == "dir-offset-negative":
        dir_offset = -ENTRY.size
    elif damage == "dir-length-past-end":
        dir_length += 4 * ENTRY.size
    elif damage == "dir-length-negative":
        dir_length = -ENTRY.size
    elif damage == "dir-length-remainder":
        dir_length += 2

    out = HEADER.pack(magic, dir_offset, dir_length) + bytes(body) + directory
    if damage == "short-header":
        out = out[:8]
    elif damage == "truncated":
        out = out[:HEADER.size + len(body) + len(directory) // 2]
    return out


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
    parser = argparse.ArgumentParser(description="Write a pak archive.")
    parser.add_argument("out", nargs="?", help="the pak file to write")
    parser.add_argument("files", nargs="*", metavar="NAME=PATH",
                        help="store the file at PATH under NAME")
    parser.add_argument("--dir", action="append", default=[],
                        help="store every file below DIR under its relative name")
    parser.add_argument("--text", action="append", default=[], metavar="NAME=TEXT",
                        help="store TEXT under NAME")
    parser.add_argument("--damage", choices=sorted(DAMAGE), help="write a damaged archive")
    parser.add_argument("--damage-kinds", action="store_true", help="list the damage kinds")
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
