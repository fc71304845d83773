"""What the data makers share: layouts, stored names, 32-bit floats and the command's tail."""

import json
import struct
import sys


def f32(x):
    """x as it reads back from a 32-bit float."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def parse_layout(text, error):
    """ "1,g3,1" -> [1, ('g', 3), 1]: single items and groups of N; error is raised otherwise."""
    items = []
    for part in filter(None, (p.strip() for p in text.split(","))):
        if part == "1":
            items.append(1)
        elif part.startswith("g") and part[1:].isdigit() and int(part[1:]) > 0:
            items.append(("g", int(part[1:])))
        else:
            raise error(f"layout item {part!r}: expected 1 or gN")
    return items


def encode_name(name, encoding, what, limit, unit, error):
    """The bytes stored for a name (text or bytes): not empty, no NUL, at most limit bytes."""
    raw = name.encode(encoding) if isinstance(name, str) else bytes(name)
    if not raw:
        raise error(f"empty {what}")
    if b"\0" in raw:
        raise error(f"{what} {name!r} holds a NUL byte")
    if len(raw) > limit:
        raise error(f"{what} {name!r} is longer than {limit} {unit}")
    return raw


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def write_manifest(path, record):
    with open(path, "w") as f:
        json.dump(record, f, indent=1)


def listed_damage_kinds(parser, args, damage):
    """True once --damage-kinds has listed the kinds; without it, a missing output file is a
    usage error."""
    if args.damage_kinds:
        for kind in sorted(damage):
            print(f"{kind}: {damage[kind]}")
        return True
    if not args.out:
        parser.error("the output file is missing")
    return False


def failed(tool, error):
    """Says why the maker stopped and gives its exit status."""
    print(f"{tool}: {error}", file=sys.stderr)
    return 1
