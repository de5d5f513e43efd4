#!/usr/bin/env python3
"""A full CD of small files end to end through starloom-cli on the virtual writer.

333 000 files, first in one directory (under long names that all share one 8.3 form, so every level 1
name takes a number), then spread over 1 000 directories, each on a disc of its own:
add-session --mode direct, a second session that carries them and adds one file, verify of the first
session, ls (its line count, and the peak memory of listing the huge directory), and extract of the
whole last session (its file count, a sample of contents and names, and its peak memory).

Data go to /dev/shm when it exists, else to TMPDIR. Exit 0 passed, 1 failed.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

FILES = 333000
DIRS = 1000
# What ls and extract of one directory may hold at most: they read a directory an entry at a time.
MAX_READ_MIB = 100


def content(i):
    return f"file {i}\n" * (1 + i % 7)


def name_of(shape, i):
    if shape == "one":
        return f"file-number-{i:07d}.text"
    return f"d{i % DIRS:04d}/f{i:07d}.txt"


def make_tree(root, shape, n):
    if shape == "spread":
        for d in range(DIRS):
            os.mkdir(os.path.join(root, f"d{d:04d}"))
    for i in range(n):
        with open(os.path.join(root, name_of(shape, i)), "w") as f:
            f.write(content(i))


class Run:
    def __init__(self, cli, disc, home):
        self.cli = cli
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("STARLOOM_")}
        self.env.update(STARLOOM_SG="off", STARLOOM_VIRTUAL_SETTLE="0", STARLOOM_VIRTUAL_SPEED="0",
                        STARLOOM_VIRTUAL_BLOCKS="800000", STARLOOM_VIRTUAL_DISC=disc, HOME=home,
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"), TZ="UTC", LC_ALL="C.UTF-8")
        self.peak = os.path.join(home, "peak.txt")

    def __call__(self, *args):
        """(exit status, stdout, stderr, peak resident MiB or 0 unmeasured) of starloom-cli ARGS. The
        peak is /usr/bin/time's: the rusage of a child of this process would count the pages it
        shared with this process before its exec."""
        timer = ["/usr/bin/time", "-f", "%M", "-o", self.peak] if os.access("/usr/bin/time", os.X_OK) else []
        if os.path.exists(self.peak):
            os.unlink(self.peak)
        p = subprocess.run(timer + [self.cli, *args], capture_output=True, env=self.env)
        mib = 0.0
        if timer and os.path.exists(self.peak):
            with open(self.peak) as f:
                last = f.read().split()
            mib = int(last[-1]) / 1024 if last and last[-1].isdigit() else 0.0
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"), mib


def check_shape(cli, scratch, shape, n, problems):
    base = os.path.join(scratch, shape)
    tree, extra, back, home = (os.path.join(base, d) for d in ("tree", "extra", "back", "home"))
    for d in (tree, extra, back, home):
        os.makedirs(d)
    make_tree(tree, shape, n)
    with open(os.path.join(extra, "second.txt"), "w") as f:
        f.write("second\n")
    run = Run(cli, os.path.join(base, "disc.img"), home)
    started = time.monotonic()

    def step(what, *args):
        status, out, err, mib = run(*args)
        print(f"  {shape}: {what}: exit {status}, {mib:.0f} MiB, at {time.monotonic() - started:.1f} s", flush=True)
        if status != 0:
            problems.append(f"{shape}: {what} failed (exit {status}):\n{out[-2000:]}{err[-2000:]}")
            return None
        return out, mib

    if not step("add-session", "add-session", "--quiet", "--mode", "direct", "--work", os.path.join(base, "w1"),
                tree + "=/"):
        return
    if not step("second session", "add-session", "--quiet", "--mode", "direct", "--work",
                os.path.join(base, "w2"), extra + "=/"):
        return
    verified = step("verify", "verify", "--work", os.path.join(base, "w1"))
    if verified and "All files were cut to cd correctly" not in verified[0]:
        problems.append(f"{shape}: verify of the first session does not pass:\n{verified[0][-2000:]}")

    # The largest directory: the root of one, a directory of the spread.
    largest = "/" if shape == "one" else "/d0007"
    expected = n + 1 if shape == "one" else len(range(7, n, DIRS))
    listed = step(f"ls {largest}", "ls", largest)
    if listed:
        lines = listed[0].splitlines()
        if len(lines) != expected:
            problems.append(f"{shape}: ls {largest} shows {len(lines)} entries, not {expected}")
        wanted = os.path.basename(name_of(shape, 7))
        if not any(f"  {wanted}  (" in line for line in lines):
            problems.append(f"{shape}: ls {largest} does not show {wanted} under its long name")
        if listed[1] > MAX_READ_MIB:
            problems.append(f"{shape}: ls of {expected} entries took {listed[1]:.0f} MiB (at most {MAX_READ_MIB})")
    if shape == "spread":
        root = step("ls /", "ls", "/")
        if root and len(root[0].splitlines()) != DIRS + 1:
            problems.append(f"{shape}: ls / shows {len(root[0].splitlines())} entries, not {DIRS + 1}")

    copied = step("extract /", "extract", "/", back)
    if not copied:
        return
    if copied[1] > MAX_READ_MIB:
        problems.append(f"{shape}: extract of {n + 1} files took {copied[1]:.0f} MiB (at most {MAX_READ_MIB})")
    files = sum(len(names) for _, _, names in os.walk(back))
    if files != n + 1:
        problems.append(f"{shape}: extract made {files} files, not {n + 1}")
    picks = random.Random(n).sample(range(n), 200) + [0, n - 1]
    for i in picks:
        path = os.path.join(back, name_of(shape, i))
        try:
            with open(path) as f:
                got = f.read()
        except OSError as e:
            problems.append(f"{shape}: {name_of(shape, i)} was not extracted: {e}")
            break
        if got != content(i):
            problems.append(f"{shape}: {name_of(shape, i)} holds other content")
            break
    with open(os.path.join(back, "second.txt")) as f:
        if f.read() != "second\n":
            problems.append(f"{shape}: the second session's file holds other content")
    print(f"  {shape}: done in {time.monotonic() - started:.1f} s", flush=True)
    shutil.rmtree(base, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--files", type=int, default=FILES)
    parser.add_argument("--shapes", default="one,spread")
    args = parser.parse_args()
    where = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    problems = []
    with tempfile.TemporaryDirectory(prefix="starloom-full-disc-", dir=where) as scratch:
        for shape in args.shapes.split(","):
            check_shape(os.path.abspath(args.cli), scratch, shape, args.files, problems)
    for p in problems:
        print("FAILED " + p)
    print("passed" if not problems else f"{len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
