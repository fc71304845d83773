#!/usr/bin/env python3
"""WAV sound maker (RIFF, mono or stereo PCM), with damaged files for the reader's tests.

Layout (little-endian): "RIFF" length "WAVE", then chunks of a 4-letter id, a 32-bit length
and the data padded to an even length:
  "fmt "  16 bytes: format 1 (PCM), channels, rate, bytes per second, block align, bits
  "cue "  (with --loop) count 1, then one cue point of 24 bytes whose sample offset lies at
          offset 32 of the chunk (header included)
  "LIST"  (with --loop-length) "adtl" then an "ltxt" entry: cue id, the loop length at offset 24
          of the chunk, purpose "mark" at offset 28
  "data"  the samples: unsigned bytes (8 bit) or signed 16-bit values

Waves: sine (--freq, --amplitude 0..1), ramp (sample i is i, wrapping), const (--value, the
stored sample value), silence.

Command:
  wav.py OUT.wav [--rate R] [--bits 8|16] [--channels 1|2] [--wave sine|ramp|const|silence]
         [--freq F] [--amplitude A] [--value V] [--seconds S | --frames N]
         [--loop START] [--loop-length N] [--damage KIND]
  wav.py --damage-kinds
"""

import argparse
import math
import struct
import sys

import makerutil


def chunk(ident, data):
    pad = b"\0" if len(data) & 1 else b""
    return ident + struct.pack("<i", len(data)) + data + pad


def samples(args):
    frames = args.frames if args.frames is not None else int(args.seconds * args.rate)
    peak = (1 << (args.bits - 1)) - 1
    values = []
    for i in range(frames):
        if args.wave == "sine":
            v = round(args.amplitude * peak * math.sin(2 * math.pi * args.freq * i / args.rate))
        elif args.wave == "ramp":
            v = i % (peak + 1)
        elif args.wave == "const":
            v = args.value
        else:
            v = 0
        values.extend([v] * args.channels)
    if args.bits == 8:
        return bytes((v + 128) & 0xFF for v in values)
    return struct.pack(f"<{len(values)}h", *values)


def fmt_chunk(rate, bits, channels, format_code=1):
    align = channels * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", format_code, channels, rate, rate * align, align, bits))


def cue_chunk(start):
    # count, then id, position, chunk id "data", chunk start, block start, sample offset
    return chunk(b"cue ", struct.pack("<iii4siii", 1, 1, 0, b"data", 0, 0, start))


def list_chunk(length):
    # "adtl", then "ltxt": size, cue id, the loop length, purpose "mark", and the rest
    entry = struct.pack("<ii4s", 1, length, b"mark") + struct.pack("<hhhh", 0, 0, 0, 0)
    return chunk(b"LIST", b"adtl" + b"ltxt" + struct.pack("<i", len(entry)) + entry)


def build(args, damage=None):
    body = [fmt_chunk(args.rate, args.bits, args.channels)]
    if args.loop is not None:
        body.append(cue_chunk(args.loop))
        if args.loop_length is not None:
            body.append(list_chunk(args.loop_length))
    body.append(chunk(b"data", samples(args)))
    if damage and DAMAGE[damage][1]:
        body = DAMAGE[damage][1](args, body)
    return chunk(b"RIFF", b"WAVE" + b"".join(body))


def wav_bytes(rate=11025, bits=16, channels=1, wave="sine", freq=440, amplitude=0.5, value=0, seconds=0.5,
              frames=None, loop=None, loop_length=None):
    """A WAV file's bytes, for makers that ship sounds."""
    return build(argparse.Namespace(rate=rate, bits=bits, channels=channels, wave=wave, freq=freq,
                                    amplitude=amplitude, value=value, seconds=seconds, frames=frames,
                                    loop=loop, loop_length=loop_length))


def tune_bytes(freqs, note_seconds=0.25, rate=22050, amplitude=0.25):
    """A 16-bit mono WAV of sine notes in turn (0 for a rest), each faded in and out over 5 ms so
    that the notes join without clicks: the music maker's input."""
    peak = 32767 * amplitude
    per_note = int(note_seconds * rate)
    fade = max(1, rate // 200)
    values = []
    for freq in freqs:
        for i in range(per_note):
            edge = min(1.0, i / fade, (per_note - 1 - i) / fade)
            values.append(round(peak * edge * math.sin(2 * math.pi * freq * i / rate)))
    data = struct.pack(f"<{len(values)}h", *values)
    return chunk(b"RIFF", b"WAVE" + fmt_chunk(rate, 16, 1) + chunk(b"data", data))


def _with_length(data, length):
    return data[:4] + struct.pack("<i", length) + data[8:]


# Each damage: what it does, and how it changes the chunks after "WAVE".
DAMAGE = {
    "no-riff": ("the file starts with another id", None),
    "not-wave": ("RIFF holds no WAVE form", None),
    "no-fmt": ("no fmt chunk", lambda a, b: b[1:]),
    "short-fmt": ("the file ends inside the fmt chunk", lambda a, b: [b[0][:14]]),
    "not-pcm": ("format 3 in place of 1", lambda a, b: [fmt_chunk(a.rate, a.bits, a.channels, 3)] + b[1:]),
    "stereo": ("two channels", lambda a, b: [fmt_chunk(a.rate, a.bits, 2)] + b[1:]),
    "bits-24": ("24 bits per sample", lambda a, b: [fmt_chunk(a.rate, 24, 1)] + b[1:]),
    "zero-rate": ("a rate of 0", lambda a, b: [fmt_chunk(0, a.bits, a.channels)] + b[1:]),
    "no-data": ("no data chunk", lambda a, b: b[:-1]),
    "negative-length": ("a chunk of negative length before the data",
                        lambda a, b: b[:-1] + [_with_length(chunk(b"junk", b""), -8)] + b[-1:]),
    "data-past-end": ("the data chunk states more bytes than the file holds",
                      lambda a, b: b[:-1] + [_with_length(b[-1], len(b[-1]) * 4)]),
    "loop-past-data": ("a marked loop that ends past the data",
                       lambda a, b: [b[0], cue_chunk(2), list_chunk(1 << 20)] + b[-1:]),
    "loop-overflow": ("a marked loop whose end does not fit 32 bits",
                      lambda a, b: [b[0], cue_chunk(0x7FFFFFF0), list_chunk(0x7FFFFFF0)] + b[-1:]),
    "cue-past-data": ("a cue point past the data", lambda a, b: [b[0], cue_chunk(1 << 24)] + b[-1:]),
}


def main(argv):
    parser = argparse.ArgumentParser(description="Makes WAV sound files.")
    parser.add_argument("out", nargs="?")
    parser.add_argument("--rate", type=int, default=11025)
    parser.add_argument("--bits", type=int, choices=(8, 16), default=16)
    parser.add_argument("--channels", type=int, choices=(1, 2), default=1)
    parser.add_argument("--wave", choices=("sine", "ramp", "const", "silence"), default="sine")
    parser.add_argument("--freq", type=float, default=440)
    parser.add_argument("--amplitude", type=float, default=0.5)
    parser.add_argument("--value", type=int, default=0)
    parser.add_argument("--seconds", type=float, default=0.5)
    parser.add_argument("--frames", type=int)
    parser.add_argument("--loop", type=int)
    parser.add_argument("--loop-length", type=int)
    parser.add_argument("--damage", choices=sorted(DAMAGE))
    parser.add_argument("--damage-kinds", action="store_true")
    args = parser.parse_args(argv)
    if makerutil.listed_damage_kinds(parser, args, {k: v[0] for k, v in DAMAGE.items()}):
        return 0
    data = build(args, args.damage)
    if args.damage == "no-riff":
        data = b"RIFX" + data[4:]
    elif args.damage == "not-wave":
        data = data[:8] + b"AVI " + data[12:]
    makerutil.write_bytes(args.out, data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
