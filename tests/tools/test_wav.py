"""WAV maker: its files read back through Python's own wave reader; loop chunks sit where read."""

import io
import os
import struct
import tempfile
import unittest
import wave

import makertest
import wav

TOOL = makertest.tool_path(wav)


def make(*args):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "s.wav")
        done = makertest.run(TOOL, out, *args)
        if done.returncode != 0:
            raise AssertionError(done.stderr)
        with open(out, "rb") as f:
            return f.read()


class Files(unittest.TestCase):
    def test_waves_read_back_with_their_format(self):
        for bits, channels, rate in ((8, 1, 11025), (16, 1, 22050), (16, 2, 44100)):
            with self.subTest(bits=bits, channels=channels, rate=rate):
                data = make("--bits", str(bits), "--channels", str(channels), "--rate", str(rate),
                            "--frames", "300", "--loop", "10", "--loop-length", "100")
                with wave.open(io.BytesIO(data)) as w:
                    self.assertEqual((w.getsampwidth(), w.getnchannels(), w.getframerate(), w.getnframes()),
                                     (bits // 8, channels, rate, 300))

    def test_ramp_and_constant_values(self):
        with wave.open(io.BytesIO(make("--wave", "ramp", "--frames", "5"))) as w:
            self.assertEqual(struct.unpack("<5h", w.readframes(5)), (0, 1, 2, 3, 4))
        with wave.open(io.BytesIO(make("--bits", "8", "--wave", "const", "--value", "-3", "--frames", "2"))) as w:
            self.assertEqual(w.readframes(2), bytes([125, 125]))

    def test_loop_fields_at_their_offsets(self):
        data = make("--frames", "300", "--loop", "17", "--loop-length", "99")
        cue = data.index(b"cue ")
        listing = data.index(b"LIST")
        self.assertEqual(struct.unpack_from("<i", data, cue + 32)[0], 17)
        self.assertEqual(struct.unpack_from("<i", data, listing + 24)[0], 99)
        self.assertEqual(data[listing + 28:listing + 32], b"mark")

    def test_every_damage_kind_changes_the_file(self):
        good = make("--frames", "50")
        for kind in wav.DAMAGE:
            with self.subTest(kind=kind):
                self.assertNotEqual(make("--frames", "50", "--damage", kind), good)


if __name__ == "__main__":
    unittest.main()
