#!/usr/bin/env python3
"""Source trees for the add-session benchmark.

  make_tree.py small DIR   20 000 files of 1 to 4096 bytes in 500 directories (25 x 20, two levels)
  make_tree.py large DIR   4 files of 256 MiB

Contents are pseudo-random (seeded), so no tool gains from compression or sparse files, and names are
valid ISO 9660 level 1 names, so every tool records the same tree.
"""
import os
import random
import sys

CHUNK = 8 << 20


def small(root):
    rng = random.Random(20000)
    for d in range(500):
        folder = os.path.join(root, "dir%02d" % (d // 20), "sub%02d" % (d % 20))
        os.makedirs(folder, exist_ok=True)
        for f in range(40):
            with open(os.path.join(folder, "file%04d.txt" % f), "wb") as out:
                out.write(rng.randbytes(rng.randint(1, 4096)))


def large(root):
    rng = random.Random(256)
    os.makedirs(root, exist_ok=True)
    for f in range(4):
        with open(os.path.join(root, "big%d.bin" % f), "wb") as out:
            for _ in range((256 << 20) // CHUNK):
                out.write(rng.randbytes(CHUNK))


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("small", "large"):
        sys.exit(__doc__)
    {"small": small, "large": large}[sys.argv[1]](sys.argv[2])
