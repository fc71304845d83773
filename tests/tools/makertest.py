"""What the makers' tests share: running a maker as a command and checking what it wrote."""

import json
import os
import subprocess
import sys
import tempfile

from readers import FormatError


def tool_path(module):
    """The command file of a maker module."""
    return os.path.join(os.path.dirname(module.__file__), module.__name__ + ".py")


def run(tool, *args, check=False):
    return subprocess.run([sys.executable, tool, *args], capture_output=True, text=True,
                          check=check)


def check_file_and_manifest(test, tool, name, read, args, damage):
    """Has the maker write the file name and its manifest, checks that read gives back the
    manifest, then that the file made with damage is refused; returns the manifest."""
    with tempfile.TemporaryDirectory() as tmp:
        out, man = os.path.join(tmp, name), os.path.join(tmp, os.path.splitext(name)[0] + ".json")
        done = run(tool, out, *args, "--manifest", man)
        test.assertEqual(done.returncode, 0, done.stderr)
        with open(out, "rb") as f, open(man) as g:
            got, want = read(f.read()), json.load(g)
        test.assertEqual(got, want)
        run(tool, out, "--damage", damage, check=True)
        with open(out, "rb") as f, test.assertRaises(FormatError):
            read(f.read())
    return want
