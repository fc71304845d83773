#!/usr/bin/env python3
"""Zip archive writer for the release and archive tests, names stored exactly as given.

Each entry is NAME=TEXT, or with --hex both name and contents in hexadecimal (for names no shell
or argument list should carry, such as ones that climb out of a folder). A name ending in '/' is a
folder entry. Every entry carries the time given by --time (year,month,day,hour,minute,second).

Command:
  zips.py OUT.zip [--time Y,M,D,h,m,s] [--stored] [--hex] ENTRY ...
"""

import argparse
import os
import sys
import zipfile


def zip_entries(path, entries, when=(2019, 6, 14, 9, 45, 30), stored=False):
    """Writes entries, a sequence of (name, bytes) pairs, in order."""
    method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    with zipfile.ZipFile(path, "w", method) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, tuple(when))
            info.compress_type = method
            archive.writestr(info, data)


def parse_entry(text, hex_form):
    name, sep, data = text.partition("=")
    if not sep:
        raise ValueError(f"entry {text!r}: expected NAME=CONTENTS")
    if hex_form:
        return bytes.fromhex(name).decode("utf-8"), bytes.fromhex(data)
    return name, data.encode("utf-8")


def main(argv):
    parser = argparse.ArgumentParser(description="Write a zip archive.")
    parser.add_argument("out")
    parser.add_argument("entries", nargs="*")
    parser.add_argument("--time", default="2019,6,14,9,45,30")
    parser.add_argument("--stored", action="store_true", help="store without compression")
    parser.add_argument("--hex", action="store_true", help="names and contents are hexadecimal")
    args = parser.parse_intermixed_args(argv)
    try:
        when = tuple(int(v) for v in args.time.split(","))
        if len(when) != 6:
            raise ValueError("--time needs six numbers")
        entries = [parse_entry(e, args.hex) for e in args.entries]
    except ValueError as error:
        print(f"zips.py: {error}", file=sys.stderr)
        return 2
    zip_entries(args.out, entries, when, args.stored)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
