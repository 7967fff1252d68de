#!/bin/sh
# Remakes the VCDIFF vectors of this folder (see ORIGIN.md). The inputs come
# from a seeded generator, so a rerun with the same xdelta3 gives the same bytes.
set -eu
cd "$(dirname "$0")"
python3 - <<'PY'
import random
rng = random.Random(23)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
         for _ in range(400)]
def text(size):
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])
def edit(data, count):
    data = bytearray(data)
    for _ in range(count):
        at = rng.randrange(len(data))
        kind = rng.randrange(3)
        if kind == 0:
            data[at:at] = text(rng.randint(1, 300))
        elif kind == 1:
            del data[at:at + rng.randint(1, 300)]
        else:
            data[at] ^= 0xFF
    return bytes(data)
source = text(65536)
open("edit.source", "wb").write(source)
open("edit.target", "wb").write(edit(source, 40))
large = text(200000)
open("windows.source", "wb").write(large)
open("windows.target", "wb").write(edit(large, 60))
# No source: the target copies from itself and repeats bytes.
block = text(3000)
open("self.target", "wb").write(block + block[::-1] + b"\0" * 5000 + block + bytes(range(256)) * 8)
PY
: > self.source
# The publisher's form: no secondary compressor, no application header.
xdelta3 -e -f -9 -S none -A -n -s edit.source edit.target edit.vcdiff
xdelta3 -e -f -9 -S none -A -s edit.source edit.target edit-checksum.vcdiff
xdelta3 -e -f -S none -A -W 16384 -s windows.source windows.target windows.vcdiff
xdelta3 -e -f -9 -S none -A -n self.target self.vcdiff
# xdelta3's defaults but the compressor: an application header, which the decoder skips.
xdelta3 -e -f -S none -s edit.source edit.target edit-header.vcdiff
