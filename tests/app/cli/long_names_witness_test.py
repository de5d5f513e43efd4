#!/usr/bin/env python3
"""Long names as readers that owe STARLOOM nothing see them, across three sessions of one disc.

A source tree with the names users keep (long, upper/lower case pairs, spaces, UTF-8 and CJK, a 64-
and a 65-character name, names that collide in 8.3, a tree 8 levels deep) and known modes and
modification times goes onto the virtual disc in three sessions: the second adds files, adds to a
directory of the first and adds one file again with new content, the third adds more. At each
session's start:

- Rock Ridge: `isoinfo -R -l -T START`, `xorriso -load sbsector START -find / -exec lsdl`, bsdtar (as
  an mtree listing, which gives exact times) and the files `xorriso -osirrox on -extract` writes show
  exactly the source names, modes and times (isoinfo shows the directory record's date), and every
  file of an earlier session is still there;
- Joliet: `isoinfo -J -l` (which shows characters outside Latin-1 as `_`), xorriso `-read_fs norock`
  and bsdtar without Rock Ridge show the names, a 65-character name cut to 64;
- the file added again holds its new bytes (xorriso, bsdtar, `isoinfo -R -x`) and, in the level 1
  tree, the next version;
- the level 1 tree passes isovfy, and a walk of its records here finds only d-character
  identifiers (8.3 with `;N` for files, 8 for directories), no continuation area that crosses a
  block (Linux refuses one), SP and ER, the primary descriptor at START+16, the Joliet descriptor
  at +17, the terminator at +18 and the first file at +19, identifier fields padded with spaces;
- a second session keeps the first session's volume identifier.
The second session goes through an image file (--mode image), the others straight to the disc.

Also: a first session made by `genisoimage -R -J` and burnt by wodim (through starloom-rscsi; without
wodim, `starloom-cli write-image`), followed by a STARLOOM session, keeps its long names; two names
that are one when cut to 64 characters stay apart in Joliet; `--plain-iso` writes level 1 alone (no
system use fields, no supplementary descriptor, terminator at +17, first file at +18), and a session
added to such a disc stays plain.

Later sessions are read where they lie on the disc (isoinfo -T, xorriso -load sbsector); bsdtar
and isovfy read a file's block 16, which on a disc is the first session's, so they get a view: a
copy of the disc with the session's descriptors at block 16.

Every check is first run on discs genisoimage makes (-R -J, then -C/-M for each later session; xorriso
for the names genisoimage refuses), and the checks made here on copies of such a disc with a fault
planted, which proves the checks themselves; only then on STARLOOM's discs. Each result is a row
of a table (session, check, reader, expected, got, verdict); NOTE rows tell what a reference tool
does otherwise and fail nothing.

Usage: long_names_witness_test.py [--cli STARLOOM_CLI] [--rscsi STARLOOM_RSCSI] [--reference-only]
                                  [--force] [--keep DIR]
  --force   run against a starloom-cli whose --help does not offer --plain-iso (otherwise a skip)
  --keep    leave the discs, sources and extracted trees in DIR
Exit 0 passed, 1 failed, 77 skipped (a tool is missing, or starloom-cli writes no long names yet).
"""
import argparse
import calendar
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
BLOCK = 2048
T0 = calendar.timegm((2001, 2, 3, 4, 5, 6))  # 2001-02-03 04:05:06 UTC
MONTHS = {m: i for i, m in enumerate(calendar.month_abbr) if m}
TOOLS = ("xorriso", "genisoimage", "isoinfo", "isovfy", "bsdtar")
NEXT_SESSION_GAP = 11400  # blocks between a first session's end and the next writable address

N64 = "sixty-four characters name " + "x" * (64 - 27 - 4) + ".txt"
N65 = "sixty-five characters name " + "y" * (65 - 27 - 4) + ".txt"
DEEP = "Deep Tree/level 3/level 4/level 5/level 6/level 7/level 8"  # with the root, 8 levels
READDED = "My Long Notes File.text"

# (path, mode, contents or None for a directory); every entry gets its own modification time.
SESSIONS = [
    [
        (READDED, 0o640, b"first version of the notes\n"),
        ("run me.sh", 0o755, b"#!/bin/sh\necho hello\n"),
        ("Makefile", 0o644, b"all:\n"),
        ("Mixed Case", 0o755, None),
        ("Mixed Case/Readme.txt", 0o644, b"the mixed case one\n"),
        ("Mixed Case/README.TXT", 0o644, b"THE UPPER CASE ONE\n"),
        ("Gr\u00f6\u00dfe \u2013 r\u00e9sum\u00e9.txt", 0o644, b"umlauts and a dash\n"),
        ("\u4e2d\u6587\u6587\u4ef6\u540d.txt", 0o644, b"cjk\n"),
        (N64, 0o644, b"sixty-four\n"),
        (N65, 0o644, b"sixty-five\n"),
        ("report-final-2024.txt", 0o644, b"2024\n"),
        ("report-final-2025.txt", 0o644, b"2025\n"),
        ("Private Stuff", 0o750, None),
        ("Private Stuff/secret notes.txt", 0o640, b"secret\n"),
    ] + [(DEEP.rsplit("/", k)[0], 0o755, None) for k in range(6, -1, -1)] + [
        (DEEP + "/bottom file.txt", 0o644, b"eight levels down\n"),
    ],
    [
        (READDED, 0o600, b"second version of the notes, longer than the first\n"),
        ("Second Session", 0o755, None),
        ("Second Session/added later.md", 0o644, b"# later\n"),
        ("Mixed Case", 0o755, None),
        ("Mixed Case/readme.TXT", 0o644, b"a third case of the same name\n"),
        ("report-final-2026.txt", 0o644, b"2026\n"),
    ],
    [
        ("Drei \u00dcn\u00efc\u00f6d\u00e9", 0o755, None),
        ("Drei \u00dcn\u00efc\u00f6d\u00e9/\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt", 0o644, b"greek\n"),
        ("Third \u2013 final notes.txt", 0o644, b"third\n"),
        ("Deep Tree", 0o755, None),
        ("Deep Tree/level 3", 0o755, None),
        ("Deep Tree/level 3/new in session three.txt", 0o644, b"added to a deep directory\n"),
    ],
]
# A first session another program writes (genisoimage -R -J).
FOREIGN = [
    ("Foreign Long Name.document", 0o640, b"written by genisoimage\n"),
    ("foreign dir", 0o750, None),
    ("foreign dir/Mixed Name.TXT", 0o644, b"inside\n"),
    ("foreign dir/mixed name.txt", 0o644, b"inside, lower\n"),
]
FOREIGN_NEXT = [
    ("foreign dir", 0o750, None),
    ("Added By Starloom.txt", 0o644, b"starloom's session\n"),
    ("foreign dir/another file.txt", 0o644, b"next to the foreign ones\n"),
]


class Entry:
    def __init__(self, path, mode, data, mtime):
        self.path, self.mode, self.data, self.mtime = path, mode, data, mtime

    @property
    def is_dir(self):
        return self.data is None


def entries_of(tree_list, first_time, earlier=None):
    """The entries with their modification times: each its own day and second, so a reader that
    shows only the date still tells them apart. A directory an earlier session has keeps its mode
    and time, so that which session's directory a reader shows makes no difference."""
    out = []
    for i, (p, m, d) in enumerate(tree_list):
        before = (earlier or {}).get(p)
        if d is None and before is not None and before.is_dir:
            out.append(Entry(p, before.mode, None, before.mtime))
        else:
            out.append(Entry(p, m, d, first_time + i * 86461))
    return out


def make_tree(root, entries):
    os.makedirs(root)
    for e in entries:
        full = os.path.join(root, e.path)
        if e.is_dir:
            os.makedirs(full, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(e.data)
    # Modes and times last, deepest first, so that making a child does not touch its parent's time.
    for e in sorted(entries, key=lambda e: -e.path.count("/")):
        full = os.path.join(root, e.path)
        os.chmod(full, e.mode)
        os.utime(full, (e.mtime, e.mtime))


# ---- The table of results.

class Table:
    def __init__(self):
        self.rows = []  # (where, check, reader, expected, got, verdict)

    def add(self, where, check, reader, expected, got, ok, note_only=False):
        verdict = "ok" if ok else ("NOTE" if note_only else "FAIL")
        self.rows.append((where, check, reader, str(expected), str(got), verdict))
        return ok

    def failures(self, where_prefix=""):
        return [r for r in self.rows if r[5] == "FAIL" and r[0].startswith(where_prefix)]

    def print(self, out=sys.stdout):
        head = ("session", "check", "reader", "expected", "got", "")
        widths = [max(len(head[i]), *(min(len(r[i]), 60) for r in self.rows)) if self.rows else len(head[i])
                  for i in range(6)]

        def cut(text, width):
            text = text.replace("\n", "\\n")
            return text if len(text) <= width else text[:width - 3] + "..."

        line = " | ".join(h.ljust(w) for h, w in zip(head, widths))
        print(line, file=out)
        print("-" * len(line), file=out)
        for r in self.rows:
            print(" | ".join(cut(v, w).ljust(w) for v, w in zip(r, widths)), file=out)
        # Full texts of failed rows, where the table cut them.
        for r in self.rows:
            if r[5] != "ok" and (len(r[3]) > 60 or len(r[4]) > 60):
                print(f"\n{r[5]} {r[0]} / {r[1]} / {r[2]}:\n  expected: {r[3]}\n  got:      {r[4]}", file=out)


def run(argv, env=None, timeout=300, binary=False):
    p = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    if binary:
        return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")
    return p.returncode, p.stdout.decode("utf-8", "surrogateescape"), p.stderr.decode("utf-8", "replace")


def tool_env():
    env = dict(os.environ)
    env.update(TZ="UTC", LC_ALL="C.UTF-8", LANG="C.UTF-8")
    return env


# ---- What each reader shows: path (no leading slash) -> Seen.

class Seen:
    def __init__(self, is_dir, size=None, mode=None, mtime=None, day=None):
        self.is_dir, self.size, self.mode, self.mtime, self.day = is_dir, size, mode, mtime, day


def mode_bits(text):
    """'-rw-r-----' -> 0o640 (with the set-id and sticky bits)."""
    bits = 0
    for i, c in enumerate(text[1:10]):
        if c not in "-ST":
            bits |= 1 << (8 - i)
    if text[3] in "sS":
        bits |= 0o4000
    if text[6] in "sS":
        bits |= 0o2000
    if text[9] in "tT":
        bits |= 0o1000
    return bits


ISOINFO_LINE = re.compile(r"^([-dlcbps][-rwxsStT]{9})\s+\d+\s+\d+\s+\d+\s+(\d+)\s+(\w{3})\s+(\d+)\s+(\d{4})\s+"
                          r"\[\s*\d+\s+\d+\]\s\s(.*) $")


def isoinfo_listing(disc, start, extension):
    """isoinfo -l at the session's start, with -R or -J (or neither: the level 1 names)."""
    argv = ["isoinfo", "-l", "-i", disc, "-T", str(start)] + ([extension] if extension else [])
    status, out, err = run(argv, tool_env(), binary=True)
    # Joliet names come out in ISO 8859-1 (isoinfo has no UTF-8 for them); Rock Ridge names as stored.
    text = out.decode("latin-1" if extension == "-J" else "utf-8", "surrogateescape")
    seen, folder, unparsed = {}, None, []
    for line in text.splitlines():
        if line.startswith("Directory listing of "):
            folder = line[len("Directory listing of "):].strip("/")
            continue
        if not line.strip():
            continue
        m = ISOINFO_LINE.match(line)
        if not m or folder is None:
            unparsed.append(line)
            continue
        name = m.group(6)
        if name in (".", "..", "\x00", "\x01"):
            continue
        path = f"{folder}/{name}" if folder else name
        is_dir = m.group(1)[0] == "d"
        seen[path] = Seen(is_dir, None if is_dir else int(m.group(2)), mode_bits(m.group(1)), None,
                          (int(m.group(5)), MONTHS.get(m.group(3), 0), int(m.group(4))))
    problem = None
    if status != 0 or unparsed:
        problem = f"exit {status}; {err.strip()}; unparsed: {unparsed[:3]}"
    return seen, problem


# A line of `ls -l` as xorriso and bsdtar print it: mode, links, owner, group, size, date, name.
LS_LINE = re.compile(r"^([-dlcbps][-rwxsStT]{9})\s+\d+\s+\S+\s+\S+\s+(\d+)\s+(\w{3})\s+(\d+)\s+(\d{4}|\d\d:\d\d)\s(.*)$")


def ls_listing(out, path_of):
    """Those lines as path -> Seen (the day only where the year is shown), and the lines that are not;
    path_of turns the name as printed into a path, or None for one to leave out."""
    seen, unparsed = {}, []
    for line in out.splitlines():
        m = LS_LINE.match(line)
        if not m:
            unparsed.append(line)
            continue
        path = path_of(m.group(6))
        if not path:
            continue
        is_dir = m.group(1)[0] == "d"
        day = None if ":" in m.group(5) else (int(m.group(5)), MONTHS.get(m.group(3), 0), int(m.group(4)))
        seen[path] = Seen(is_dir, None if is_dir else int(m.group(2)), mode_bits(m.group(1)), None, day)
    return seen, unparsed


def xorriso_base(disc, start):
    return ["xorriso", "-report_about", "WARNING", "-abort_on", "NEVER", "-return_with", "WARNING", "32",
            "-load", "sbsector", str(start)]


def xorriso_listing(disc, start, joliet=False):
    argv = xorriso_base(disc, start) + (["-read_fs", "norock"] if joliet else []) + \
        ["-indev", "stdio:" + disc, "-find", "/", "-exec", "lsdl"]
    status, out, err = run(argv, tool_env())
    # Names come quoted, a quote inside as '"'"'.
    seen, unparsed = ls_listing(out, lambda name: name[1:-1].replace("'\"'\"'", "'").lstrip("/")
                                if len(name) > 1 and name[0] == name[-1] == "'" else None)
    problem = None
    complaints = [l for l in err.splitlines() if re.search(r": (WARNING|SORRY|FAILURE|FATAL|MISHAP) :", l)]
    if status != 0 or unparsed or complaints:
        problem = f"exit {status}; {complaints[:3]}; unparsed: {unparsed[:3]}"
    return seen, problem


MTREE_ESCAPE = re.compile(rb"\\([0-7]{3})")


def bsdtar_table(view, options):
    """bsdtar tv with reader options (which an mtree listing cannot take): names, types, sizes."""
    status, out, err = run(["bsdtar", "--options", options, "-tvf", view], tool_env())
    seen, unparsed = ls_listing(out, lambda name: None if name == "." else name)
    problem = None
    if status != 0 or unparsed or err.strip():
        problem = f"exit {status}; {err.strip()[:200]}; unparsed: {unparsed[:3]}"
    return seen, problem


def bsdtar_listing(view):
    """bsdtar read the view as an mtree listing: names, types, modes and exact times."""
    argv = ["bsdtar", "-cf", "-", "--format=mtree", "@" + view]
    status, out, err = run(argv, tool_env(), binary=True)
    seen, unparsed = {}, []
    for raw in out.splitlines():
        if not raw or raw.startswith(b"#"):
            continue
        fields = raw.split(b" ")
        name = MTREE_ESCAPE.sub(lambda m: bytes([int(m.group(1), 8)]), fields[0]).decode("utf-8", "surrogateescape")
        keys = dict(f.split(b"=", 1) for f in fields[1:] if b"=" in f)
        if not name.startswith("./"):
            if name != ".":
                unparsed.append(name)
            continue
        is_dir = keys.get(b"type") == b"dir"
        seen[name[2:]] = Seen(is_dir, None if is_dir else int(keys.get(b"size", b"0")),
                              int(keys[b"mode"], 8) if b"mode" in keys else None,
                              int(float(keys[b"time"])) if b"time" in keys else None)
    problem = None
    if status != 0 or unparsed or err.strip():
        problem = f"exit {status}; {err.strip()[:200]}; unparsed: {unparsed[:3]}"
    return seen, problem


def host_listing(root):
    """A tree extracted on the host: exact modes, times and bytes."""
    seen, data = {}, {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(folder, name)
            st = os.lstat(full)
            rel = os.path.relpath(full, root)
            is_dir = stat.S_ISDIR(st.st_mode)
            seen[rel] = Seen(is_dir, None if is_dir else st.st_size, stat.S_IMODE(st.st_mode), int(st.st_mtime))
            if not is_dir:
                with open(full, "rb") as f:
                    data[rel] = f.read()
    return seen, data


def remove_tree(path):
    def writable(func, p, _):
        os.chmod(os.path.dirname(p), 0o755)
        os.chmod(p, 0o755)
        func(p)
    if os.path.exists(path):
        for folder, dirs, _ in os.walk(path):
            for d in dirs:
                os.chmod(os.path.join(folder, d), 0o755)
        shutil.rmtree(path, onerror=writable)


def xorriso_extract(disc, start, dest):
    remove_tree(dest)
    argv = xorriso_base(disc, start) + ["-osirrox", "on", "-indev", "stdio:" + disc, "-extract", "/", dest]
    status, out, err = run(argv, tool_env())
    seen, data = host_listing(dest) if os.path.isdir(dest) else ({}, {})
    return seen, data, (None if status == 0 else f"exit {status}; {err.strip()[-300:]}")


def bsdtar_extract(view, dest):
    remove_tree(dest)
    os.makedirs(dest)
    status, out, err = run(["bsdtar", "-xpf", view, "-C", dest], tool_env())
    seen, data = host_listing(dest)
    return data, (None if status == 0 else f"exit {status}; {err.strip()[:300]}")


# ---- The image itself, read here: descriptors and the level 1 records.

def read_blocks(disc, first, count=1):
    with open(disc, "rb") as f:
        f.seek(first * BLOCK)
        data = f.read(count * BLOCK)
    return data.ljust(count * BLOCK, b"\0")


def make_view(disc, start, view):
    """A copy of the disc whose blocks 16 on hold the session's descriptor set, for readers that only
    read block 16 (bsdtar, isovfy); extents are absolute, so every file is found where it lies.
    bsdtar refuses a tree that lies beyond the volume space size; a size that counts from the
    session's start (as genisoimage -C writes it) is made to count from block 0 in the view. Returns
    the size so changed, or None."""
    if os.path.exists(view):
        os.remove(view)
    subprocess.run(["cp", "--sparse=always", disc, view], check=True)
    raised = None
    with open(view, "r+b") as f:
        for k in range(16, 16 + 32):
            block = bytearray(read_blocks(disc, start + k))
            if block[1:6] == b"CD001" and block[0] in (1, 2):
                size = struct.unpack_from("<I", block, 80)[0]
                if start and size <= start:
                    raised = (size, start + size)
                    struct.pack_into("<I", block, 80, start + size)
                    struct.pack_into(">I", block, 84, start + size)
            f.seek(k * BLOCK)
            f.write(block)
            if block[0] == 255 or block[1:6] != b"CD001":
                break
    return raised


class Level1:
    """The primary tree's records, walked from the root (system use areas kept apart)."""

    def __init__(self, disc, start):
        self.disc, self.start = disc, start
        self.records = []  # (parent path, identifier bytes, flags, extent, size, system use, depth)
        self.problems = []
        pvd = read_blocks(disc, start + 16)
        self.volume_id = pvd[40:72].decode("latin-1").rstrip(" ")
        root = pvd[156:190]
        self.root_extent, self.root_size = struct.unpack_from("<I", root, 2)[0], struct.unpack_from("<I", root, 10)[0]
        self.root_dot_su = b""
        self._walk("", self.root_extent, self.root_size, 1, set())

    def _walk(self, path, extent, size, depth, seen):
        if extent in seen:
            self.problems.append(f"directory at block {extent} reached twice")
            return
        seen.add(extent)
        data = read_blocks(self.disc, extent, (size + BLOCK - 1) // BLOCK)[:size]
        index = 0
        for sector in range(0, len(data), BLOCK):
            o = 0
            chunk = data[sector:sector + BLOCK]
            while o < len(chunk):
                length = chunk[o]
                if length == 0:
                    break
                rec = chunk[o:o + length]
                if length < 34 or o + length > len(chunk):
                    self.problems.append(f"{path or '/'}: record of {length} bytes at {sector + o}")
                    break
                id_len = rec[32]
                ident = rec[33:33 + id_len]
                su_at = 33 + id_len + (1 - id_len % 2)
                su = rec[su_at:length]
                flags = rec[25]
                r_extent = struct.unpack_from("<I", rec, 2)[0]
                r_size = struct.unpack_from("<I", rec, 10)[0]
                if index == 0 and depth == 1:
                    self.root_dot_su = su
                self.records.append((path, ident, flags, r_extent, r_size, su, depth, index < 2))
                if index >= 2 and flags & 2:
                    name = ident.decode("latin-1")
                    self._walk(f"{path}/{name}" if path else name, r_extent, r_size, depth + 1, seen)
                index += 1
                o += length


FILE_ID = re.compile(r"^([A-Z0-9_]{0,8})(?:(\.)([A-Z0-9_]{0,3}))?;([0-9]{1,5})$")
DIR_ID = re.compile(r"^[A-Z0-9_]{1,8}$")


def dchar_problems(level1, separators=None):
    """Identifiers that are not d-characters in 8.3 (files, with ;N) or 8 (directories); separators,
    when given, gets the file identifiers that lack the '.' (SEPARATOR 1) ECMA-119 puts even before
    an empty extension."""
    bad = []
    for path, ident, flags, _, _, _, depth, dot in level1.records:
        if dot:
            continue
        name = ident.decode("latin-1")
        where = f"/{path}/{name}" if path else f"/{name}"
        if flags & 2:
            if not DIR_ID.match(name):
                bad.append(where)
            if depth + 1 > 8:
                bad.append(where + " (deeper than 8 levels)")
        else:
            m = FILE_ID.match(name)
            if not m or not (m.group(1) or m.group(3)) or not 1 <= int(m.group(4)) <= 32767:
                bad.append(where)
            elif not m.group(2) and separators is not None:
                separators.append(where)
    return bad


def susp_entries(area):
    """The entries of one system use area or continuation area: (signature, bytes)."""
    out, o = [], 0
    while o + 4 <= len(area):
        sig, length = area[o:o + 2], area[o + 2]
        if sig == b"\0\0" or length == 0:
            break
        if length < 4 or o + length > len(area):
            out.append((b"??", area[o:]))
            break
        out.append((sig, area[o:o + length]))
        if sig == b"ST":
            break
        o += length
    return out


def susp_walk(disc, su, problems, where, depth=0):
    """Every entry of a record's system use, following CE into the continuation areas."""
    entries = []
    for sig, body in susp_entries(su):
        if sig == b"??":
            problems.append(f"{where}: a system use entry runs past its area")
            continue
        entries.append((sig, body))
        if sig == b"CE" and len(body) >= 28:
            block, offset, length = (struct.unpack_from("<I", body, at)[0] for at in (4, 12, 20))
            if offset + length > BLOCK:
                problems.append(f"{where}: CE block {block} offset {offset} length {length} crosses the block")
                continue
            if depth >= 32:  # Linux follows at most 32 per record (RR_MAX_CE_ENTRIES)
                problems.append(f"{where}: more than 32 continuation areas in a chain")
                continue
            area = read_blocks(disc, block)[offset:offset + length]
            entries += susp_walk(disc, area, problems, where, depth + 1)
    return entries


def rock_ridge_names(disc, level1, problems, serials=None):
    """The NM name of every record ('parent level 1 path', identifier) -> (name, extent, size), and
    the ER ids; serials, when given, gets the PX file serial number of every record but "." and
    ".." that has one (RRIP 1.12) as serial -> [(path, extent)]."""
    names, er_ids = {}, []
    for path, ident, flags, extent, size, su, depth, dot in level1.records:
        where = f"/{path}/{ident.decode('latin-1')}" if not dot else f"/{path} (. or ..)"
        entries = susp_walk(disc, su, problems, where)
        nm = b""
        for sig, body in entries:
            if sig == b"NM" and len(body) >= 5:
                nm += body[5:]
            if sig == b"ER" and len(body) >= 8:
                er_ids.append(body[8:8 + body[4]].decode("latin-1"))
        if not dot:
            names[(path, ident)] = (nm.decode("utf-8", "surrogateescape"), extent, size)
            px = [body for sig, body in entries if sig == b"PX" and len(body) >= 44]
            if px and serials is not None:
                serials.setdefault(struct.unpack_from("<I", px[0], 36)[0], []).append(
                    (f"/{path}/{ident.decode('latin-1')}" if path else f"/{ident.decode('latin-1')}", extent))
    return names, er_ids


# ---- What the session must show.

def expected_after(sessions):
    """The tree after these sessions: path -> Entry, a later session's entry replacing an earlier."""
    tree = {}
    for entries in sessions:
        for e in entries:
            tree[e.path] = e
    return tree


def joliet_name(path):
    return "/".join(part[:64] for part in path.split("/"))


def latin1_or_underscore(text):
    return "".join(c if ord(c) < 256 else "_" for c in text)


def day_of(t):
    g = time.gmtime(t)
    return (g.tm_year, g.tm_mon, g.tm_mday)


def compare(table, where, check, reader, expected, seen, problem, attrs, rename=lambda p: p, noted=()):
    """Names (exactly these paths, no more) and the attributes the reader shows; a difference in an
    attribute of `noted` is only noted."""
    table.add(where, check + ": reads cleanly", reader, "no complaint", problem or "none", problem is None)
    want = {rename(p): e for p, e in expected.items()}
    missing = sorted(set(want) - set(seen))
    extra = sorted(set(seen) - set(want))
    table.add(where, check + ": names", reader, f"{len(want)} entries",
              f"{len(seen)} entries" + (f"; missing {missing}" if missing else "") + (f"; extra {extra}" if extra else ""),
              not missing and not extra)
    for attr in attrs:
        wrong, compared = [], 0
        for p in sorted(set(want) & set(seen)):
            e, s = want[p], seen[p]
            if (attr == "file day" and e.is_dir) or (attr == "directory day" and not e.is_dir):
                continue
            compared += 1
            exp, got = {
                "kind": ("dir" if e.is_dir else "file", "dir" if s.is_dir else "file"),
                "size": (None if e.is_dir else len(e.data), s.size),
                "mode": (oct(e.mode), oct(s.mode) if s.mode is not None else None),
                "mtime": (e.mtime, s.mtime),
                "day": (day_of(e.mtime), s.day),
                "file day": (day_of(e.mtime), s.day),
                "directory day": (day_of(e.mtime), s.day),
            }[attr]
            if exp != got:
                wrong.append((p, exp, got))
        if wrong:
            for p, exp, got in wrong[:12]:
                table.add(where, f"{check}: {attr}", reader, f"{p}: {exp}", got, False, note_only=attr in noted)
            if len(wrong) > 12:
                table.add(where, f"{check}: {attr}", reader, "", f"... {len(wrong) - 12} more", False,
                          note_only=attr in noted)
        else:
            table.add(where, f"{check}: {attr}", reader, "as the source", f"{compared} match", True)


# The identifier fields of a volume descriptor: name, first byte, end.
IDENTIFIER_FIELDS = [("system", 8, 40), ("volume", 40, 72), ("volume set", 190, 318), ("publisher", 318, 446),
                     ("preparer", 446, 574), ("application", 574, 702), ("copyright file", 702, 739),
                     ("abstract file", 739, 776), ("bibliographic file", 776, 813)]


class Expect:
    """What a session must look like beyond its tree."""

    def __init__(self, rock_ridge=True, joliet=True, er_id="IEEE_P1282", next_version=None, volume_id=None,
                 first_file=None, keeps_level1_paths=True):
        self.rock_ridge, self.joliet, self.er_id = rock_ridge, joliet, er_id
        self.keeps_level1_paths = keeps_level1_paths
        self.first_file = first_file  # the block after the session's start where its first file lies
        # (the root's file added again, the version its level 1 record must have, or None for any)
        self.next_version = next_version
        self.volume_id = volume_id


def level1_files(disc, start):
    """Extent -> level 1 path of every file of the session's tree."""
    out = {}
    for path, ident, flags, extent, size, _, _, dot in Level1(disc, start).records:
        if not dot and not flags & 2 and size:
            out[extent] = f"/{path}/{ident.decode('latin-1')}" if path else f"/{ident.decode('latin-1')}"
    return out


def same_level1_paths(table, where, disc, previous_start, start, note_only=False):
    """A file carried from the previous session keeps its level 1 path: a reader that knows no
    extension (and a user who wrote the path down) finds it where it was. (genisoimage -M gives
    carried files new collision names, so on its discs this is only noted.)"""
    before, now = level1_files(disc, previous_start), level1_files(disc, start)
    moved = [f"{before[e]} -> {now[e]}" for e in sorted(set(before) & set(now)) if before[e] != now[e]]
    table.add(where, "level 1 paths of carried files", "own reader", "as in the previous session",
              moved or f"{len(set(before) & set(now))} unchanged", not moved, note_only=note_only)


def serial_row(table, where, serials):
    """Readers take records with one serial number for hard links of one file (bsdtar lists all but
    the first with no bytes): distinct extents must have distinct serials."""
    shared = {n: [p for p, _ in recs] for n, recs in serials.items() if len({e for _, e in recs}) > 1}
    table.add(where, "PX serial numbers", "own reader", "one per file", shared or f"{len(serials)} distinct",
              bool(serials) and not shared)


def check_session(table, where, disc, start, tree, expect, scratch, previous_start=None):
    view = os.path.join(scratch, "view.iso")
    raised = make_view(disc, start, view)
    if raised:
        table.add(where, "volume space size", "own reader", "counts from block 0",
                  f"{raised[0]} (from the session's start); {raised[1]} in the view for bsdtar", False, note_only=True)

    # Descriptors at the session's start.
    kinds = []
    for k in range(16, 20):
        b = read_blocks(disc, start + k)
        kinds.append(b[0] if b[1:6] == b"CD001" else None)
    svd = read_blocks(disc, start + 17)
    want = [1, 2, 255] if expect.joliet else [1, 255]
    table.add(where, "descriptor types from START+16", "own reader", want, kinds[:len(want)], kinds[:len(want)] == want)
    if expect.joliet:
        table.add(where, "Joliet escape at START+17", "own reader", "%/E", svd[88:91].decode("latin-1"),
                  svd[88:91] == b"%/E")
    # Identifier fields: a-/d-characters padded with spaces (UCS-2 spaces in the Joliet descriptor),
    # never zero bytes. Level 1 alone keeps today's descriptor, so there it is only noted.
    pvd = read_blocks(disc, start + 16)
    unpadded = [name for name, a, b in IDENTIFIER_FIELDS if 0 in pvd[a:b]]
    table.add(where, "primary identifiers padded with spaces", "own reader", "no zero byte", unpadded or "none",
              not unpadded, note_only=not expect.rock_ridge)
    if expect.joliet and kinds[1] == 2:
        unpadded = [name for name, a, b in IDENTIFIER_FIELDS
                    if any(svd[k] == 0 and svd[k + 1] == 0 for k in range(a, b - 1, 2))]
        table.add(where, "Joliet identifiers padded with spaces", "own reader", "no UCS-2 zero", unpadded or "none",
                  not unpadded)
    if expect.volume_id is not None:
        status, out, _ = run(["isoinfo", "-d", "-i", disc, "-T", str(start)], tool_env())
        m = re.search(r"^Volume id: (.*)$", out, re.M)
        got = m.group(1) if m else f"(none; exit {status})"
        table.add(where, "volume identifier", "isoinfo -d", expect.volume_id, got, got == expect.volume_id)

    # The level 1 tree.
    level1 = Level1(disc, start)
    table.add(where, "level 1 walk", "own reader", "no problem", level1.problems or "none", not level1.problems)
    if expect.first_file is not None:
        # The session's own files, those that lie after its start: the first one follows the descriptors.
        own = sorted(r[3] for r in level1.records if not r[7] and not r[2] & 2 and r[4] and r[3] >= start)
        got = own[0] - start if own else None
        table.add(where, "first file at START+", "own reader", expect.first_file, got, got == expect.first_file)
    separators = []
    if previous_start is not None:
        same_level1_paths(table, where, disc, previous_start, start, note_only=not expect.keeps_level1_paths)
    bad = dchar_problems(level1, separators)
    table.add(where, "d-character identifiers", "own reader", "all strict", bad or "all strict", not bad)
    # Noted only: the level 1 names stay as they were, and a name without extension has never had it.
    table.add(where, "'.' before an empty extension", "own reader", "in every file identifier",
              separators or "in every file identifier", not separators, note_only=True)
    status, out, err = run(["isovfy", view], tool_env())
    vfy_ok = status == 0 and "No errors found" in out
    table.add(where, "level 1 tree", "isovfy", "No errors found",
              "No errors found" if vfy_ok else (out + err).strip()[-400:], vfy_ok)

    # System use fields: SP and ER in the root's ".", continuation areas within one block.
    su_problems, serials = [], {}
    names, er_ids = rock_ridge_names(disc, level1, su_problems, serials)
    has_sp = level1.root_dot_su[:2] == b"SP" and level1.root_dot_su[4:6] == b"\xbe\xef"
    any_su = any(rec[5] for rec in level1.records)
    if expect.rock_ridge:
        table.add(where, "SP in the root's '.'", "own reader", "SP BE EF", level1.root_dot_su[:7].hex(" "), has_sp)
        table.add(where, "ER identifier", "own reader", expect.er_id, er_ids, expect.er_id in er_ids)
        table.add(where, "continuation areas", "own reader", "none crosses a block", su_problems or "none",
                  not su_problems)
        if serials:
            serial_row(table, where, serials)
    else:
        table.add(where, "no system use fields", "own reader", "none", "some" if any_su else "none", not any_su)
        table.add(where, "no ER", "own reader", [], er_ids, not er_ids)

    # Rock Ridge readers: names, types, modes, times, sizes.
    if expect.rock_ridge:
        # isoinfo shows the directory record's date, not TF's: for a directory, the level 1 tree's own
        # choice, which long names leave as it is.
        seen, problem = isoinfo_listing(disc, start, "-R")
        compare(table, where, "Rock Ridge", "isoinfo -R -l", tree, seen, problem,
                ("kind", "size", "mode", "file day", "directory day"), noted=("directory day",))
        seen, problem = xorriso_listing(disc, start)
        compare(table, where, "Rock Ridge", "xorriso lsdl", tree, seen, problem, ("kind", "size", "mode", "day"))
        seen, problem = bsdtar_listing(view)
        compare(table, where, "Rock Ridge", "bsdtar (mtree)", tree, seen, problem, ("kind", "size", "mode", "mtime"))
        seen, data, problem = xorriso_extract(disc, start, os.path.join(scratch, "by-xorriso"))
        compare(table, where, "Rock Ridge", "xorriso -extract", tree, seen, problem, ("kind", "mode", "mtime"))
        wrong = sorted(p for p, e in tree.items() if not e.is_dir and data.get(p) != e.data)
        table.add(where, "file bytes", "xorriso -extract", "as the source", wrong or "all match", not wrong)
        data, problem = bsdtar_extract(view, os.path.join(scratch, "by-bsdtar"))
        wrong = sorted(p for p, e in tree.items() if not e.is_dir and data.get(p) != e.data)
        table.add(where, "file bytes", "bsdtar -x", "as the source", wrong or problem or "all match",
                  not wrong and not problem)
        if expect.next_version:
            path, version = expect.next_version
            status, got, _ = run(["isoinfo", "-R", "-i", disc, "-T", str(start), "-x", "/" + path], tool_env(),
                                 binary=True)
            table.add(where, f"bytes of {path}", "isoinfo -R -x", tree[path].data, got, got == tree[path].data)
            # Its level 1 record in the root (the file lies there): the one whose NM is its name.
            idents = [ident.decode("latin-1") for (parent, ident), (nm, _, _) in names.items()
                      if parent == "" and nm == path]
            if version is not None:
                ok = len(idents) == 1 and idents[0].endswith(f";{version}")
                table.add(where, f"level 1 version of {path}", "own reader (NM)", f";{version}", idents, ok)

    # Joliet readers: names (cut to 64 characters) and sizes.
    if expect.joliet:
        seen, problem = isoinfo_listing(disc, start, "-J")
        compare(table, where, "Joliet", "isoinfo -J -l", tree, seen, problem, ("kind", "size"),
                rename=lambda p: latin1_or_underscore(joliet_name(p)))
        seen, problem = xorriso_listing(disc, start, joliet=True)
        compare(table, where, "Joliet", "xorriso -read_fs norock", tree, seen, problem, ("kind", "size"),
                rename=joliet_name)
        seen, problem = bsdtar_table(view, "iso9660:!rockridge")
        compare(table, where, "Joliet", "bsdtar tv !rockridge", tree, seen, problem, ("kind", "size"),
                rename=joliet_name)
    else:
        status, out, _ = run(["isoinfo", "-d", "-i", disc, "-T", str(start)], tool_env())
        table.add(where, "no Joliet", "isoinfo -d", "NO Joliet present", "NO Joliet present" if "NO Joliet present" in out
                  else re.findall(r"Joliet.*", out), "NO Joliet present" in out)
    os.remove(view)


# ---- Writers: genisoimage (the reference) and starloom-cli on the virtual disc.

class GenisoimageDisc:
    """A disc file whose sessions genisoimage makes: -C/-M for each later session, each written at
    the next writable address as a CD writer would put it."""
    name = "genisoimage"

    def __init__(self, disc, scratch, rock_joliet=True):
        self.disc, self.scratch, self.rock_joliet = disc, scratch, rock_joliet
        self.starts, self.end = [], 0
        open(disc, "wb").close()

    def add_session(self, source, volume_id):
        start = 0 if not self.starts else self.end + NEXT_SESSION_GAP
        image = os.path.join(self.scratch, "session.iso")
        argv = ["genisoimage", "-quiet"] + (["-R", "-J"] if self.rock_joliet else []) + ["-V", volume_id, "-o", image]
        if self.starts:
            argv += ["-C", f"{self.starts[-1]},{start}", "-M", self.disc]
        status, out, err = run(argv + [source], tool_env())
        if status != 0:
            raise RuntimeError(f"genisoimage failed: {err}")
        with open(image, "rb") as f, open(self.disc, "r+b") as d:
            body = f.read()
            d.seek(start * BLOCK)
            d.write(body)
        self.starts.append(start)
        self.end = start + len(body) // BLOCK
        return start


class StarloomDisc:
    """The virtual writer's disc, written by starloom-cli (and by wodim through starloom-rscsi)."""
    name = "starloom-cli"

    def __init__(self, cli, disc, home, settings=None, modes=None):
        self.cli, self.disc, self.home = cli, disc, home
        self.settings = settings or {}
        self.modes = modes or {}  # session number -> --mode
        self.count = 0

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("STARLOOM_") and k not in ("HOME", "XDG_DATA_HOME")}
        env.update(STARLOOM_SG="off", STARLOOM_VIRTUAL_SETTLE="0", STARLOOM_VIRTUAL_DISC=self.disc, HOME=self.home,
                   TZ="UTC", LC_ALL="C.UTF-8")
        env.update(self.settings)
        return env

    def wodim_write(self, image, rscsi):
        """A track at once, the disc left open, as a user burns another program's image."""
        shim = os.path.join(self.home, "rsh")
        with open(shim, "w") as f:
            f.write('#!/bin/sh\nshift 3\nexec /bin/sh -c "$1"\n')
        os.chmod(shim, 0o755)
        env = self.env()
        env.update(RSH=shim, RSCSI=rscsi)
        status, out, err = run(["timeout", "60", "wodim", "dev=REMOTE:localhost:0,0,0", "-multi", "-tao", "speed=48",
                                "gracetime=0", image], env)
        if status != 0:
            raise RuntimeError(f"wodim failed (exit {status}):\n{out}{err}")
        return self.starts()[-1]

    def starts(self):
        status, out, err = run([self.cli, "disc"], self.env())
        tracks = {}
        for line in out.splitlines():
            m = re.match(r"^\s+track (\d+): start (\d+)", line)
            if m:
                tracks[int(m.group(1))] = int(m.group(2))
        return [tracks[t] for t in sorted(tracks)]

    def add_session(self, source, volume_id=None, extra=()):
        self.count += 1
        argv = [self.cli, "add-session", "--quiet", "--work", os.path.join(self.home, f"work{self.count}")]
        if self.count in self.modes:
            argv += ["--mode", self.modes[self.count]]
        if volume_id:
            argv += ["--volume-id", volume_id]
        status, out, err = run(argv + list(extra) + [source + "=\\"], self.env())
        if status != 0:
            raise RuntimeError(f"starloom-cli add-session failed (exit {status}):\n{out}{err}")
        return self.starts()[-1]

    def write_image(self, image):
        status, out, err = run([self.cli, "write-image", "--quiet", image], self.env())
        if status != 0:
            raise RuntimeError(f"starloom-cli write-image failed (exit {status}):\n{out}{err}")
        return self.starts()[-1]


def three_sessions(table, label, writer, scratch, expect_of):
    """Three sessions of SESSIONS; each checked at its start against everything written so far."""
    written, volume_id, previous = [], "WITNESS_VOL", None
    for n, tree_list in enumerate(SESSIONS, 1):
        entries = entries_of(tree_list, T0 + (n - 1) * 100 * 86400, expected_after(written))
        source = os.path.join(scratch, f"source{n}")
        make_tree(source, entries)
        where = f"{label} {n}/3"
        try:
            start = writer.add_session(source, volume_id if (n == 1 or isinstance(writer, GenisoimageDisc)) else None)
        except RuntimeError as e:
            table.add(where, "session written", writer.name, "exit 0", str(e), False)
            return
        how = getattr(writer, "modes", {}).get(n)
        table.add(where, "session written", writer.name + (f" --mode {how}" if how else ""), "exit 0",
                  f"at block {start}", True)
        written.append(entries)
        check_session(table, where, writer.disc, start, expected_after(written), expect_of(n), scratch, previous)
        previous = start


def foreign_first(table, label, writer_of, scratch, expect):
    """A first session by genisoimage -R -J, then one by the writer under test."""
    first = entries_of(FOREIGN, T0 + 7 * 86400)
    source = os.path.join(scratch, "foreign")
    make_tree(source, first)
    image = os.path.join(scratch, "foreign.iso")
    status, _, err = run(["genisoimage", "-quiet", "-R", "-J", "-V", "FOREIGN_VOL", "-o", image, source], tool_env())
    if status != 0:
        table.add(label, "genisoimage first session", "genisoimage", "exit 0", err, False)
        return
    where = f"{label} 1/2"
    try:
        writer, first_start, how = writer_of(image)
    except RuntimeError as e:
        table.add(where, "session written", "genisoimage", "exit 0", str(e), False)
        return
    table.add(where, "session written", how, "exit 0", f"at block {first_start}", True)
    check_session(table, where, writer.disc, first_start, expected_after([first]),
                  Expect(er_id="RRIP_1991A", volume_id="FOREIGN_VOL", joliet=how != "starloom-cli write-image"),
                  scratch)
    second = entries_of(FOREIGN_NEXT, T0 + 30 * 86400, expected_after([first]))
    source2 = os.path.join(scratch, "foreign-next")
    make_tree(source2, second)
    where = f"{label} 2/2"
    try:
        start = writer.add_session(source2, "FOREIGN_VOL" if isinstance(writer, GenisoimageDisc) else None)
    except RuntimeError as e:
        table.add(where, "session written", writer.name, "exit 0", str(e), False)
        return
    table.add(where, "session written", writer.name, "exit 0", f"at block {start}", True)
    check_session(table, where, writer.disc, start, expected_after([first, second]), expect, scratch, first_start)


# Two names longer than 64 characters that share their first 64: Joliet must still tell them apart.
SHARED = "seventy characters long shared prefix name that goes on and on ......"
UNIQUE = [("Long Joliet", 0o755, None), ("Long Joliet/" + SHARED + "one.txt", 0o644, b"one\n"),
          ("Long Joliet/" + SHARED + "two.txt", 0o644, b"two\n")]


def joliet_unique(table, where, disc, start, scratch, length_note_only=False):
    """The cut names stay distinct, each at most 64 characters; Rock Ridge keeps both whole. (xorriso,
    the reference here, since genisoimage refuses such names, records 65 characters: length_note_only.)"""
    entries = entries_of(UNIQUE, T0)
    seen, problem = xorriso_listing(disc, start)
    compare(table, where, "Rock Ridge", "xorriso lsdl", {e.path: e for e in entries}, seen, problem, ("size", "mode"))
    view = os.path.join(scratch, "view.iso")
    make_view(disc, start, view)
    for reader, (seen, problem) in (("xorriso -read_fs norock", xorriso_listing(disc, start, joliet=True)),
                                    ("bsdtar tv !rockridge", bsdtar_table(view, "iso9660:!rockridge")),
                                    ("isoinfo -J -l", isoinfo_listing(disc, start, "-J"))):
        names = sorted(p.split("/", 1)[1] for p in seen if p.startswith("Long Joliet/"))
        sizes = sorted(seen[p].size for p in seen if p.startswith("Long Joliet/"))
        ok = problem is None and len(names) == 2 and len(set(names)) == 2 and sizes == [4, 4]
        table.add(where, "two cut names stay apart", reader, "2 distinct names, 4 bytes each",
                  f"{names} {sizes}" + (f"; {problem}" if problem else ""), ok)
        lengths = [len(n) for n in names]
        table.add(where, "cut names' length", reader, "<= 64 characters", lengths,
                  bool(lengths) and max(lengths) <= 64, note_only=length_note_only)
    os.remove(view)


def prove_own_checks(table, disc, scratch):
    """The checks made here, on copies of a sound disc (a session at block 0) with one fault each:
    each fault must be found."""
    level1 = Level1(disc, 0)
    sound = read_blocks(disc, 0, os.path.getsize(disc) // BLOCK)
    root = level1.root_extent * BLOCK
    ce_at = sound.find(b"CE\x1c\x01", root, root + BLOCK)  # genisoimage puts the ER in a continuation area
    table.add("witness", "a CE entry in the root's '.'", "own reader", "found", "found" if ce_at >= 0 else "none",
              ce_at >= 0)
    a_file = next(r[1] for r in level1.records if not r[7] and not r[2] & 2)
    a_dir = next(r[1] for r in level1.records if not r[7] and r[2] & 2)

    def at_offset(offset):
        def mutate(d):
            struct.pack_into("<I", d, ce_at + 12, offset)
            struct.pack_into(">I", d, ce_at + 16, offset)
        return mutate

    def renamed(ident, new):
        def mutate(d):
            at = d.find(bytes([len(ident)]) + ident, root)
            d[at + 1:at + 1 + len(new)] = new
        return mutate

    def ce_problems(copy):
        problems = []
        rock_ridge_names(copy, Level1(copy, 0), problems)
        return problems

    def dchars(copy):
        return dchar_problems(Level1(copy, 0))

    def descriptors(copy):
        kinds = [read_blocks(copy, k)[0] for k in (16, 17, 18)]
        return None if kinds == [1, 2, 255] else kinds

    def svd_gone(d):
        d[17 * BLOCK] = 255

    cases = [("a continuation area that crosses its block", at_offset(2040), ce_problems),
             ("a lower-case file identifier", renamed(a_file, a_file[:1].lower()), dchars),
             ("a '~' in a directory identifier", renamed(a_dir, b"~"), dchars),
             ("a file identifier without its version", renamed(a_file, a_file[:-2] + b"__"), dchars),
             ("a terminator at +17", svd_gone, descriptors)]
    for name, mutate, finds in cases:
        if finds is ce_problems and ce_at < 0:
            continue
        copy = os.path.join(scratch, "fault.img")
        d = bytearray(sound)
        mutate(d)
        with open(copy, "wb") as f:
            f.write(d)
        got = finds(copy)
        table.add("witness", f"finds {name}", "own reader", "found", got or "not found", bool(got))
        os.remove(copy)
    # And the sound disc has none of them.
    for what, finds in (("continuation areas", ce_problems), ("identifiers", dchars), ("descriptors", descriptors)):
        got = finds(disc)
        table.add("witness", f"sound {what}", "own reader", "no fault", got or "no fault", not got)


PLAIN = [[(READDED, 0o640, b"notes\n"), ("Makefile", 0o644, b"all:\n"), ("Mixed Case", 0o755, None),
          ("Mixed Case/Readme.txt", 0o644, b"mixed\n")],
         [("Deep Tree", 0o755, None), ("Deep Tree/level 3", 0o755, None),
          ("Deep Tree/level 3/new in session two.txt", 0o644, b"second\n")],
         [("Long Names Now", 0o750, None), ("Long Names Now/a long name again.txt", 0o640, b"third\n"),
          ("Mixed Case", 0o755, None), ("Mixed Case/Another One.txt", 0o644, b"another\n")]]


def linux_name(ident):
    """A level 1 identifier as Linux shows it where there is no Rock Ridge: lower case, without the
    version and an empty extension's dot."""
    name = ident.split(";")[0].lower()
    return name[:-1] if name.endswith(".") else name


def plain(table, label, writer, scratch, extra_first, extra_second, first_file=None, then_long=None):
    """Level 1 alone: the first session as asked, the second as the disc has it; then_long, when set,
    the options of a third session that turns long names on."""
    written, level1 = [], None
    for n, (tree_list, extra) in enumerate(((PLAIN[0], extra_first), (PLAIN[1], extra_second)), 1):
        entries = entries_of(tree_list, T0 + (n - 1) * 100 * 86400, expected_after(written))
        source = os.path.join(scratch, f"plain{n}")
        make_tree(source, entries)
        where = f"{label} {n}/2"
        try:
            if isinstance(writer, GenisoimageDisc):
                start = writer.add_session(source, "PLAIN_VOL")
            else:
                start = writer.add_session(source, "PLAIN_VOL" if n == 1 else None, extra)
        except RuntimeError as e:
            table.add(where, "session written", writer.name, "exit 0", str(e), False)
            return
        table.add(where, "session written", writer.name, "exit 0", f"at block {start}", True)
        written.append(entries)
        check_session(table, where, writer.disc, start, expected_after(written),
                      Expect(rock_ridge=False, joliet=False, volume_id="PLAIN_VOL", first_file=first_file), scratch,
                      level1.start if n > 1 else None)
        # Level 1 names only: the files are there under some 8.3 name, with their bytes.
        level1 = Level1(writer.disc, start)
        files = sum(1 for r in level1.records if not r[7] and not r[2] & 2)
        want = sum(1 for e in expected_after(written).values() if not e.is_dir)
        table.add(where, "files in the level 1 tree", "own reader", want, files, files == want)
    if then_long is None:
        return
    # Long names turned on over a plain disc: the earlier files keep the names Linux showed for them
    # (all that is known of them), the new ones have their own.
    carried = {}
    for path, ident, flags, extent, size, _, _, dot in level1.records:
        if dot:
            continue
        rel = "/".join(linux_name(part) for part in (path.split("/") if path else []) + [ident.decode("latin-1")])
        carried[rel] = Entry(rel, 0, None if flags & 2 else b"\0" * size, 0)
    entries = entries_of(PLAIN[2], T0 + 200 * 86400)
    source = os.path.join(scratch, "plain3")
    make_tree(source, entries)
    where = f"{label} 3/3 {' '.join(then_long)}"
    try:
        start = writer.add_session(source, None, then_long)
    except RuntimeError as e:
        table.add(where, "session written", writer.name, "exit 0", str(e), False)
        return
    table.add(where, "session written", writer.name, "exit 0", f"at block {start}", True)
    # "Mixed Case" is not the "mixed_ca" Linux showed: a directory of its own.
    tree = dict(carried)
    tree.update({e.path: e for e in entries})
    kinds = ("kind", "size")
    view = os.path.join(scratch, "view.iso")
    make_view(writer.disc, start, view)
    for reader, (seen, problem) in (("xorriso lsdl", xorriso_listing(writer.disc, start)),
                                    ("isoinfo -R -l", isoinfo_listing(writer.disc, start, "-R")),
                                    ("bsdtar (mtree)", bsdtar_listing(view)),
                                    ("xorriso -read_fs norock", xorriso_listing(writer.disc, start, joliet=True))):
        compare(table, where, "long names over plain", reader, tree, seen, problem, kinds)
    new = {p: e for p, e in tree.items() if e.mode}
    seen, problem = bsdtar_listing(view)
    compare(table, where, "the new files", "bsdtar (mtree)", new, {p: s for p, s in seen.items() if p in new}, problem,
            ("mode", "mtime"))
    os.remove(view)
    serials = {}
    rock_ridge_names(writer.disc, Level1(writer.disc, start), [], serials)
    serial_row(table, where, serials)
    same_level1_paths(table, where, writer.disc, level1.start, start)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cli", help="the starloom-cli to test")
    parser.add_argument("cli_positional", nargs="?", help=argparse.SUPPRESS)
    parser.add_argument("--reference-only", action="store_true", help="only prove the checks on the reference discs")
    parser.add_argument("--force", action="store_true", help="test a starloom-cli that offers no --plain-iso")
    parser.add_argument("--rscsi", help="starloom-rscsi, for wodim (default: beside the build's starloom-cli)")
    parser.add_argument("--keep", help="keep the discs and sources in this folder")
    args = parser.parse_args()
    # Names that are not UTF-8 must not end the report.
    sys.stdout.reconfigure(errors="backslashreplace")
    cli = args.cli or args.cli_positional

    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print(f"SKIP: {', '.join(missing)} not installed (Debian packages xorriso, genisoimage, libarchive-tools)")
        return SKIP

    scratch_root = args.keep or tempfile.mkdtemp(prefix="long-names-witness-")
    os.makedirs(scratch_root, exist_ok=True)
    table = Table()
    try:
        # The checks, proven on discs genisoimage makes.
        ref = os.path.join(scratch_root, "reference")
        os.makedirs(ref, exist_ok=True)
        three_sessions(table, "reference", GenisoimageDisc(os.path.join(ref, "disc.img"), ref), ref,
                       lambda n: Expect(er_id="RRIP_1991A", keeps_level1_paths=False,
                                        next_version=(READDED, None) if n >= 2 else None, volume_id="WITNESS_VOL"))
        ref_foreign = os.path.join(scratch_root, "reference-foreign")
        os.makedirs(ref_foreign, exist_ok=True)

        def genisoimage_after(image):
            d = GenisoimageDisc(os.path.join(ref_foreign, "disc.img"), ref_foreign)
            with open(image, "rb") as f, open(d.disc, "wb") as out:
                body = f.read()
                out.write(body)
            d.starts, d.end = [0], len(body) // BLOCK
            return d, 0, "genisoimage"
        foreign_first(table, "reference foreign", genisoimage_after, ref_foreign,
                      Expect(er_id="RRIP_1991A", volume_id="FOREIGN_VOL", keeps_level1_paths=False))
        ref_plain = os.path.join(scratch_root, "reference-plain")
        os.makedirs(ref_plain, exist_ok=True)
        plain(table, "reference plain", GenisoimageDisc(os.path.join(ref_plain, "disc.img"), ref_plain, False),
              ref_plain, (), ())
        prove_own_checks(table, os.path.join(ref, "disc.img"), ref)
        ref_unique = os.path.join(scratch_root, "reference-unique")
        make_tree(os.path.join(ref_unique, "source"), entries_of(UNIQUE, T0))
        # Rock Ridge 1.12 (with serial numbers) and Joliet.
        status, _, err = run(["xorriso", "-compliance", "new_rr", "-joliet", "on", "-outdev",
                              "stdio:" + os.path.join(ref_unique, "disc.img"), "-map", os.path.join(ref_unique, "source"),
                              "/", "-commit"], tool_env())
        table.add("reference unique", "image made", "xorriso -compliance new_rr -joliet on", "exit 0",
                  f"exit {status}" + ("" if status == 0 else " " + err.strip()[-300:]), status == 0)
        if status == 0:
            joliet_unique(table, "reference unique", os.path.join(ref_unique, "disc.img"), 0, ref_unique, True)
            # xorriso writes serial numbers (genisoimage none): the serial check on a sound disc.
            serials = {}
            disc = os.path.join(ref_unique, "disc.img")
            rock_ridge_names(disc, Level1(disc, 0), [], serials)
            serial_row(table, "reference unique", serials)
        reference_failed = bool(table.failures())
        if reference_failed or args.reference_only or not cli:
            table.print()
            if reference_failed:
                print("\nFAILED: the checks do not hold on the reference discs; the witness itself is wrong")
                return 1
            if args.reference_only:
                print("\nPASSED: the checks hold on the reference discs")
                return 0
            print("\nSKIP: the checks hold on the reference discs; no starloom-cli given (--cli)")
            return SKIP

        status, out, err = run([cli, "--help"], tool_env())
        if "--plain-iso" not in out + err and not args.force:
            table.print()
            print(f"\nSKIP: {cli} offers no --plain-iso, so it writes no Rock Ridge or Joliet yet; the checks above"
                  " hold on the reference discs (run with --force to see today's program fail them)")
            return SKIP

        # STARLOOM: three sessions on one disc.
        own = os.path.join(scratch_root, "starloom")
        os.makedirs(own, exist_ok=True)
        # The second session goes through an image file (--mode image), the others straight to the disc.
        three_sessions(table, "starloom", StarloomDisc(cli, os.path.join(own, "disc.img"), own, modes={2: "image"}), own,
                       lambda n: Expect(next_version=(READDED, 2) if n >= 2 else None, volume_id="WITNESS_VOL",
                                        first_file=19))

        # A genisoimage -R -J first session, then STARLOOM's.
        foreign = os.path.join(scratch_root, "starloom-foreign")
        os.makedirs(foreign, exist_ok=True)

        # wodim burns genisoimage's image, as a user would; without wodim, write-image, which puts a
        # terminator where the image has its Joliet descriptor, so that session has Rock Ridge only.
        rscsi = args.rscsi or os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(cli))), "rscsi",
                                           "starloom-rscsi")

        def starloom_after(image):
            if shutil.which("wodim") and os.access(rscsi, os.X_OK):
                d = StarloomDisc(cli, os.path.join(foreign, "disc.img"), foreign, {"STARLOOM_VIRTUAL_DIALECT": "mmc"})
                return d, d.wodim_write(image, rscsi), "wodim via starloom-rscsi"
            d = StarloomDisc(cli, os.path.join(foreign, "disc.img"), foreign)
            return d, d.write_image(image), "starloom-cli write-image"
        foreign_first(table, "starloom foreign", starloom_after, foreign, Expect(volume_id="FOREIGN_VOL", first_file=19))

        # --plain-iso, then a session that keeps the disc's choice.
        plain_dir = os.path.join(scratch_root, "starloom-plain")
        os.makedirs(plain_dir, exist_ok=True)
        plain(table, "starloom plain", StarloomDisc(cli, os.path.join(plain_dir, "disc.img"), plain_dir), plain_dir,
              ("--plain-iso",), (), first_file=18, then_long=("--long-names",))

        # Two long names that are one name when cut to 64 characters.
        unique = os.path.join(scratch_root, "starloom-unique")
        os.makedirs(unique, exist_ok=True)
        make_tree(os.path.join(unique, "source"), entries_of(UNIQUE, T0))
        writer = StarloomDisc(cli, os.path.join(unique, "disc.img"), unique)
        try:
            start = writer.add_session(os.path.join(unique, "source"))
            table.add("starloom unique", "session written", writer.name, "exit 0", f"at block {start}", True)
            joliet_unique(table, "starloom unique", writer.disc, start, unique)
        except RuntimeError as e:
            table.add("starloom unique", "session written", writer.name, "exit 0", str(e), False)

        table.print()
        failed = table.failures("starloom")
        if failed:
            # One line per check that failed, with the sessions where it did.
            print("\nFailed checks:")
            seen = {}
            for where, check, reader, *_ in failed:
                seen.setdefault(f"{check} ({reader})", []).append(where)
            for what, wheres in seen.items():
                print(f"  {what}: {', '.join(dict.fromkeys(wheres))}")
        print(f"\n{'FAILED' if failed else 'PASSED'}: {len(failed)} of {len(table.rows)} checks failed")
        return 1 if failed else 0
    finally:
        if not args.keep:
            remove_tree(scratch_root)


if __name__ == "__main__":
    sys.exit(main())
