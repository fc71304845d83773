"""Pak writer: what it writes reads back through an independent reader; damage is refused."""

import os
import struct
import tempfile
import unittest

import makertest
import pak
from readers import FormatError, read_pak

TOOL = makertest.tool_path(pak)
SAMPLE = [("brint.rc", b"stuffcmds\n"), ("gfx/palette.lmp", bytes(range(256)) * 3),
          ("maps/empty.bsp", b""), ("progs/x.mdl", b"\0\xff" * 100)]


class RoundTrip(unittest.TestCase):
    def test_file_sets_read_back(self):
        cases = {
            "empty": [],
            "one": [("a.cfg", b"hello")],
            "mixed": SAMPLE,
            "longest name": [("d/" + "n" * 53, b"x")],
            "same data twice": [("a", b"same"), ("b", b"same")],
        }
        for label, files in cases.items():
            with self.subTest(label):
                data = pak.pak_bytes(files)
                self.assertEqual(read_pak(data), files)
                offset, length = struct.unpack_from("<ii", data, 4)
                self.assertEqual(length, 64 * len(files))
                self.assertEqual(offset + length, len(data))

    def test_2048_files_fit(self):
        files = [(f"f/{i}", b"") for i in range(pak.MAX_FILES)]
        self.assertEqual(len(read_pak(pak.pak_bytes(files))), pak.MAX_FILES)

    def test_names_and_counts_out_of_limits_are_refused(self):
        cases = {
            "56 characters": [("n" * 56, b"")],
            "empty name": [("", b"")],
            "NUL inside": [("a\0b", b"")],
            "2049 files": [(f"f/{i}", b"") for i in range(pak.MAX_FILES + 1)],
        }
        for label, files in cases.items():
            with self.subTest(label), self.assertRaises(pak.PakError):
                pak.pak_bytes(files)


class Damage(unittest.TestCase):
    REFUSED = {
        "bad-magic": "magic",
        "short-header": "short header",
        "dir-offset-past-end": "directory",
        "dir-offset-negative": "directory",
        "dir-length-past-end": "directory",
        "dir-length-negative": "directory",
        "entry-past-end": "entry",
        "entry-offset-negative": "entry",
        "entry-length-negative": "entry",
        "entry-overflow": "entry",
        "name-unterminated": "name",
        "too-many-files": "too many files",
        "truncated": "directory",
    }

    def test_every_damage_is_refused_for_its_reason(self):
        self.assertEqual(set(self.REFUSED) | {"dir-length-remainder"}, set(pak.DAMAGE))
        for kind, reason in self.REFUSED.items():
            with self.subTest(kind):
                with self.assertRaises(FormatError) as caught:
                    read_pak(pak.pak_bytes(SAMPLE, kind))
                self.assertEqual(str(caught.exception), reason)

    def test_directory_remainder_is_ignored(self):
        data = pak.pak_bytes(SAMPLE, "dir-length-remainder")
        self.assertEqual(struct.unpack_from("<i", data, 8)[0] % 64, 2)
        self.assertEqual(read_pak(data), SAMPLE)

    def test_unterminated_name_fills_the_field(self):
        data = pak.pak_bytes(SAMPLE, "name-unterminated")
        offset = struct.unpack_from("<i", data, 4)[0]
        field = data[offset:offset + 56]
        self.assertNotIn(b"\0", field)
        self.assertTrue(field.startswith(b"brint.rc"))

    def test_overflowing_entry_sums_past_int32(self):
        data = pak.pak_bytes(SAMPLE, "entry-overflow")
        offset = struct.unpack_from("<i", data, 4)[0]
        pos, length = struct.unpack_from("<ii", data, offset + 56)
        self.assertGreater(pos + length, 0x7FFFFFFF)

    def test_damage_needing_an_entry_refuses_an_empty_pak(self):
        with self.assertRaises(pak.PakError):
            pak.pak_bytes([], "name-unterminated")


class Command(unittest.TestCase):
    def run_tool(self, *args):
        return makertest.run(TOOL, *args)

    def test_folder_text_and_named_files(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src")
            os.makedirs(os.path.join(src, "gfx"))
            with open(os.path.join(src, "gfx", "b.lmp"), "wb") as f:
                f.write(b"B")
            with open(os.path.join(src, "a.cfg"), "wb") as f:
                f.write(b"A")
            out = os.path.join(tmp, "pak0.pak")
            done = self.run_tool(out, "--dir", src, "--text", "brint.rc=stuffcmds",
                                 f"progs/a.mdl={os.path.join(src, 'a.cfg')}")
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(out, "rb") as f:
                self.assertEqual(read_pak(f.read()), [("a.cfg", b"A"), ("gfx/b.lmp", b"B"),
                                                      ("brint.rc", b"stuffcmds"),
                                                      ("progs/a.mdl", b"A")])

    def test_damage_and_errors(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "bad.pak")
            done = self.run_tool(out, "--text", "a=b", "--damage", "bad-magic")
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(out, "rb") as f:
                self.assertEqual(f.read(4), b"KCAP")
            done = self.run_tool(out, "--text", "n" * 60 + "=x")
            self.assertEqual(done.returncode, 1)
            self.assertIn("longer than 55", done.stderr)
        listing = self.run_tool("--damage-kinds").stdout
        self.assertEqual(len(listing.splitlines()), len(pak.DAMAGE))


if __name__ == "__main__":
    unittest.main()
