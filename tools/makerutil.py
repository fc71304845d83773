"""What the data makers share: layouts, stored names, 32-bit floats and the command's tail."""

import argparse
import json
import struct
import sys


def f32(x):
    """x as it reads back from a 32-bit float. Every single-precision step is a double step
    rounded so: exact for + - * / of two floats."""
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


class DamageKinds(dict):
    """A maker's damage kinds: name -> what it does. Each kind is registered with the function
    that does it and the stage of the build it belongs to:

        @DAMAGE("bad-magic", "the magic is not PACK", "header")
        def _bad_magic(w): w.magic = b"KCAP"

    and the maker calls DAMAGE.do(damage, stage, w) at each stage."""

    def __init__(self, error):
        super().__init__()
        self.error = error
        self.steps = {}

    def __call__(self, name, text, stage=None):
        def register(fn):
            if name in self:
                raise ValueError(f"damage {name!r} registered twice")
            self[name] = text
            self.steps[name] = (stage, fn)
            return fn
        return register

    def check(self, damage):
        """Raises the maker's error for a damage that is neither None nor a kind."""
        if damage is not None and damage not in self:
            raise self.error(f"unknown damage {damage!r}")

    def stage(self, damage):
        return self.steps[damage][0] if damage in self.steps else None

    def function(self, damage):
        return self.steps[damage][1]

    def do(self, damage, stage, *args):
        """Does damage at this stage (True), or nothing where it belongs to another (False)."""
        if damage not in self.steps or self.steps[damage][0] != stage:
            return False
        self.steps[damage][1](*args)
        return True

    def needs(self, damage, stages, present, what):
        """Raises where a damage of one of the stages has nothing to hit."""
        if self.stage(damage) in stages and not present:
            raise self.error(f"damage {damage!r} needs {what}")


def archive_damage(damage, magic, bad_magic, header_size, entry_size, entry, name_at, name_field):
    """Registers the kinds that archives of a header (magic, ..., directory offset), a body and
    a directory of entries share. The maker's work holds magic, dir_offset, file_size, rows
    (the directory's rows, name_at the name's column), body, directory and, at last, out."""

    @damage("bad-magic", f"the magic is not {magic}", "header")
    def _bad_magic(w):
        w.magic = bad_magic

    @damage("dir-offset-past-end", "the directory offset lies beyond the end of the file", "header")
    def _dir_offset_past_end(w):
        w.dir_offset = w.file_size + entry_size

    @damage("dir-offset-negative", "the directory offset is negative", "header")
    def _dir_offset_negative(w):
        w.dir_offset = -entry_size

    @damage("name-unterminated",
            f"the first {entry}'s name fills all {name_field} bytes without a NUL", "rows")
    def _name_unterminated(w):
        w.rows[0][name_at] = (w.rows[0][name_at] + b"x" * name_field)[:name_field]

    @damage("short-header", f"the file ends inside the {header_size}-byte header", "file")
    def _short_header(w):
        w.out = w.out[:8]

    @damage("truncated", "the file ends in the middle of its directory", "file")
    def _truncated(w):
        w.out = w.out[:header_size + len(w.body) + len(w.directory) // 2]


def maker_parser(description, out_help):
    """A maker's command line, opening with the file it writes (left out with --damage-kinds)."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("out", nargs="?", help=out_help)
    return parser


def add_tail(parser, damage, manifest=False, many=False):
    """The options every maker ends with: --damage KIND (repeatable with many, which also takes
    "all"), --damage-kinds and, with manifest, --manifest OUT.json."""
    if many:
        parser.add_argument("--damage", action="append", metavar="KIND",
                            help='also write damaged copies ("all" for every kind)')
    else:
        parser.add_argument("--damage", choices=sorted(damage), help="write a damaged file")
    if manifest:
        parser.add_argument("--manifest", help="write what the loader must hold as JSON")
    parser.add_argument("--damage-kinds", action="store_true", help="list the damage kinds")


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
