#!/usr/bin/env python3
"""The real `starloom` under a virtual X server, driven by xdotool as a user drives it.

A first session in direct mode with the virtual writer at 40x over some 64 MiB of sources; mid-write a
screenshot of the screen and a click on "Terminate", which the window must answer within a tenth of a
second; the write stops and leaves the disc's last session incomplete (`starloom-cli disc`). Then
"CD Utilities" -> "Fix CD" repairs the disc, a second session is written and "Verify CD" verifies it.

Buttons are found where the resource scripts place them: a control's rectangle in dialog units is
scaled by the window's real size over the dialog's size in dialog units, so the test follows any change
of font or layout. The window's answer is seen from outside: the status list's pixels (read with xwd)
change when "Cancel requested" is added to it; the report's text is read afterwards through
"Print Report" into a file (STARLOOM_PRINTER).

Usage: xvfb_session_test.py STARLOOM STARLOOM_CLI RESOURCE_DIR SCREENSHOT_DIR
Exit 0 passed, 1 failed, 77 skipped (a tool it needs is missing).
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
TITLE = "STARLOOM 2.2  Tarnwell Labs Inc."
WHOLE_TEST_SECONDS = 240
ANSWER_LIMIT = 0.1  # seconds from the click to the status list showing the cancel
SOURCE_FILES, SOURCE_MIB = 8, 8  # 64 MiB: some 11 s at 40x, so the click lands well inside the write


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_for(what, probe, timeout, interval=0.05):
    """Polls probe until it returns something true; fails naming what it waited for."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


# ---- The resource scripts: where each dialog puts its controls, in dialog units.

class Resources:
    _control = re.compile(r'^\s*(?:PUSHBUTTON|DEFPUSHBUTTON|CONTROL|EDITTEXT|LTEXT)\s+(.*)$')

    def __init__(self, folder):
        self.dialogs = {}
        for name in os.listdir(folder):
            if name.endswith(".rc"):
                with open(os.path.join(folder, name), encoding="latin-1") as f:
                    self._read(f.read())

    def _read(self, text):
        current = None
        for line in text.splitlines():
            head = re.match(r'^(\w+)\s+DIALOG\s+(-?\d+),\s*(-?\d+),\s*(\d+),\s*(\d+)', line)
            if head:
                current = {"size": (int(head.group(4)), int(head.group(5))), "controls": []}
                self.dialogs[head.group(1)] = current
                continue
            m = self._control.match(line)
            if not current or not m:
                continue
            rest = m.group(1)
            label = re.match(r'"([^"]*)"\s*,\s*(.*)$', rest)
            text_of, rest = (label.group(1), label.group(2)) if label else (None, rest)
            fields = [f.strip() for f in rest.split(",")]
            ident = fields[0]
            numbers = [int(f) for f in fields[1:] if re.fullmatch(r'-?\d+', f)]
            if len(numbers) >= 4:
                current["controls"].append({"text": text_of, "id": ident, "rect": numbers[-4:]})

    def rect(self, dialog, key):
        for c in self.dialogs[dialog]["controls"]:
            if key in (c["text"], c["id"]):
                return c["rect"]
        raise Failure(f"no control {key!r} in {dialog}")


# ---- The X server and the program's windows.

class Desktop:
    def __init__(self, env):
        self.env = env

    def run(self, *args, check_rc=True):
        p = subprocess.run(args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if check_rc and p.returncode != 0:
            raise Failure(f"{' '.join(args)} failed: {p.stderr.decode(errors='replace')}")
        return p.stdout.decode(errors="replace")

    def windows(self, pid):
        out = self.run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check_rc=False)
        return [int(w) for w in out.split()]

    def name(self, win):
        return self.run("xdotool", "getwindowname", str(win), check_rc=False).rstrip("\n")

    def geometry(self, win):
        out = self.run("xdotool", "getwindowgeometry", "--shell", str(win))
        g = dict(line.split("=", 1) for line in out.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def find_named(self, pid, title):
        for w in self.windows(pid):
            if self.name(w) == title:
                return w
        return None

    def window_named(self, pid, title, timeout=30):
        return wait_for(f'the window "{title}"', lambda: self.find_named(pid, title), timeout)

    def gone(self, pid, win, timeout=30):
        wait_for(f"window {win} to close", lambda: win not in self.windows(pid), timeout)

    def point(self, win, resources, dialog, key):
        """Window-relative pixel at the middle of a control of the dialog shown in win."""
        _, _, width, height = self.geometry(win)
        du_w, du_h = resources.dialogs[dialog]["size"]
        x, y, w, h = resources.rect(dialog, key)
        return round((x + w / 2) * width / du_w), round((y + h / 2) * height / du_h)

    def click(self, win, resources, dialog, key):
        x, y = self.point(win, resources, dialog, key)
        self.run("xdotool", "mousemove", "--window", str(win), str(x), str(y), "click", "1")

    def focus(self, win):
        self.run("xdotool", "windowfocus", "--sync", str(win))

    def type(self, text):
        self.run("xdotool", "type", "--delay", "8", text)

    def key(self, *keys):
        self.run("xdotool", "key", *keys)

    def region(self, win, rect):
        """The pixels of rect (x, y, w, h, window pixels) of win, as bytes, read with xwd."""
        data = subprocess.run(["xwd", "-silent", "-id", str(win)], env=self.env, stdout=subprocess.PIPE,
                              timeout=30).stdout
        check(len(data) >= 100, "xwd gave no picture")
        header = struct.unpack(">25I", data[:100])
        header_size, width, height, bits_per_pixel, bytes_per_line, ncolors = (
            header[0], header[4], header[5], header[11], header[12], header[19])
        start = header_size + 12 * ncolors
        x, y, w, h = rect
        per_pixel = bits_per_pixel // 8
        rows = []
        for row in range(max(0, y), min(height, y + h)):
            offset = start + row * bytes_per_line
            rows.append(data[offset + x * per_pixel: offset + min(width, x + w) * per_pixel])
        return b"".join(rows)

    def screenshot(self, path):
        self.run("import", "-window", "root", path)


def pixel_rect(desktop, win, resources, dialog, key):
    _, _, width, height = desktop.geometry(win)
    du_w, du_h = resources.dialogs[dialog]["size"]
    x, y, w, h = resources.rect(dialog, key)
    return (round(x * width / du_w) + 2, round(y * height / du_h) + 2,
            round(w * width / du_w) - 4, round(h * height / du_h) - 4)


# ---- The test.

class Session:
    def __init__(self, args, scratch, display):
        self.starloom, self.cli, rc_dir, self.shots = args
        self.res = Resources(rc_dir)
        self.scratch = scratch
        self.disc = os.path.join(scratch, "disc.img")
        self.printer = os.path.join(scratch, "report.txt")
        home = os.path.join(scratch, "home")
        runtime = os.path.join(scratch, "runtime")
        for d in (home, runtime):
            os.makedirs(d, mode=0o700, exist_ok=True)
        self.env = dict(os.environ, DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb",
                        STARLOOM_SG="off", STARLOOM_VIRTUAL="on", STARLOOM_VIRTUAL_DISC=self.disc,
                        STARLOOM_VIRTUAL_SPEED="40", STARLOOM_VIRTUAL_SETTLE="0", STARLOOM_PRINTER=self.printer)
        for k in ("XDG_DATA_HOME", "XDG_CONFIG_HOME"):
            self.env.pop(k, None)
        self.desk = Desktop(self.env)
        self.app = None
        self.main = None

    # The program.
    def start(self):
        self.app = subprocess.Popen([self.starloom], env=self.env, stdout=subprocess.DEVNULL,
                                    stderr=open(os.path.join(self.scratch, "starloom.log"), "ab"))
        app = self.app

        def shown():
            check(app.poll() is None, f"the program ended at start with exit status {app.returncode}")
            return self.desk.find_named(app.pid, TITLE)
        self.main = wait_for(f'the window "{TITLE}"', shown, 60, 0.1)

    def quit(self):
        """"Terminate" with no job running unlocks the tray and ends the program, releasing the disc."""
        self.press("&Terminate")
        try:
            self.app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end on Terminate")
        self.app = None

    def kill(self):
        if self.app and self.app.poll() is None:
            self.app.kill()
            self.app.wait()

    def press(self, text, dialog="CDMAINWIN", win=None):
        self.desk.click(win or self.main, self.res, dialog, text)

    def dialog(self, title):
        win = self.desk.window_named(self.app.pid, title)
        self.desk.focus(win)
        return win

    def dismiss_boxes(self, expect, timeout=60, keep=()):
        """Closes the message boxes the program shows (with Return, on their default button); waits for
        the first one when one is expected. Returns their titles."""
        titles = []
        end = time.monotonic() + timeout
        while True:
            others = [w for w in self.desk.windows(self.app.pid) if w != self.main and w not in keep]
            if others:
                for w in others:
                    titles.append(self.desk.name(w))
                    self.desk.focus(w)
                    self.desk.key("Return")
                    self.desk.gone(self.app.pid, w)
                continue
            if titles or not expect:
                return titles
            if time.monotonic() > end:
                raise Failure("no message box came")
            time.sleep(0.1)

    def report(self, timeout=30):
        """The status report as "Print Report" prints it; None when nothing was printed within timeout
        (the button is disabled while a job runs)."""
        if os.path.exists(self.printer):
            os.remove(self.printer)
        self.press("&Print Report")
        sizes = [-1]

        def printed():
            # The report is written whole within the click; a size that holds over two looks is all of it.
            size = os.path.getsize(self.printer) if os.path.exists(self.printer) else 0
            sizes.append(size)
            return size > 0 and sizes[-1] == sizes[-2]
        try:
            wait_for("the printed report", printed, timeout, 0.1)
        except Failure:
            return None
        with open(self.printer, encoding="utf-8", errors="replace") as f:
            return [line.rstrip("\r\n") for line in f]

    def report_with(self, line, timeout=120):
        """The report, once it holds line: printed again every few seconds while the job runs."""
        def probe():
            r = self.report(timeout=3)
            return r if r and line in r else None
        return wait_for(f'"{line}" in the status report', probe, timeout, 0.5)

    def add_path(self, source, cd_name):
        self.press("&Add Path")
        win = self.dialog("File / Directory Item")
        self.desk.click(win, self.res, "ITEMDLG", "104")
        self.desk.type(source)
        self.desk.click(win, self.res, "ITEMDLG", "105")
        self.desk.type(cd_name)
        self.press("Ok", "ITEMDLG", win)
        self.desk.gone(self.app.pid, win)

    def setup(self, work=None, ticks=()):
        self.press("&Setup Session")
        win = self.dialog("STARLOOM Setup")
        if work:
            self.desk.click(win, self.res, "CDSETUP", "102")
            self.desk.key("ctrl+a", "BackSpace")
            self.desk.type(work)
        for t in ticks:
            self.press(t, "CDSETUP", win)
        self.press("Ok", "CDSETUP", win)
        self.desk.gone(self.app.pid, win)

    def band(self):
        """The main window's band under the two lists, inside the separators that bound it (y 179, x 270)."""
        _, _, width, height = self.desk.geometry(self.main)
        du_w, du_h = self.res.dialogs["CDMAINWIN"]["size"]
        return (round(2 * width / du_w), round(182 * height / du_h), round(266 * width / du_w),
                round(67 * height / du_h))

    def disc_size(self):
        try:
            return os.stat(self.disc).st_size
        except FileNotFoundError:
            return 0

    def disc_listing(self):
        p = subprocess.run([self.cli, "disc"], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=60)
        return p.returncode, p.stdout.decode(errors="replace")

    def run(self):
        src = os.path.join(self.scratch, "src", "data")
        os.makedirs(src)
        for i in range(SOURCE_FILES):
            with open(os.path.join(src, f"part{i}.bin"), "wb") as f:
                f.write(os.urandom(SOURCE_MIB << 20))
        total = SOURCE_FILES * SOURCE_MIB << 20

        # First session, direct to the CD.
        self.start()
        self.add_path(src, "\\DATA")
        self.setup(os.path.join(self.scratch, "work1"), ["Write Direct To CD"])
        status = pixel_rect(self.desk, self.main, self.res, "CDMAINWIN", "107")
        before = self.desk.region(self.main, status)
        self.press("Add S&ession")
        wait_for("the write to reach 8 MiB of the disc", lambda: self.disc_size() >= 8 << 20, 60, 0.02)
        check(self.desk.region(self.main, status) != before, "the status list was not repainted during the job")
        os.makedirs(self.shots, exist_ok=True)
        band = self.band()
        first = self.desk.region(self.main, band)
        self.desk.screenshot(os.path.join(self.shots, "xvfb_midwrite.png"))
        at = self.disc_size()
        wait_for("the write to go on by 1 MiB", lambda: self.disc_size() >= at + (1 << 20), 30, 0.02)
        later = self.desk.region(self.main, band)
        check(len(set(first[i:i + 4] for i in range(0, len(first), 4))) > 1, "the progress band is empty mid-write")
        check(later != first, "the progress band did not change while the write went on by 1 MiB")
        print("the progress band changed while the write went on")

        # The click, once the status list holds still (its lines for the write are all in).
        steady = [self.desk.region(self.main, status)]

        def still():
            time.sleep(0.15)
            steady.append(self.desk.region(self.main, status))
            return steady[-1] == steady[-2]
        wait_for("the status list to hold still", still, 30, 0)
        written_at_click = self.disc_size()
        check(written_at_click < total, "the write ended before the click")
        x, y = self.desk.point(self.main, self.res, "CDMAINWIN", "&Terminate")
        # A button acts when it is released: the time runs from the start of the release's command
        # (which includes starting xdotool) to the first changed picture of the status list.
        self.desk.run("xdotool", "mousemove", "--window", str(self.main), str(x), str(y), "mousedown", "1")
        clicked = time.monotonic()
        self.desk.run("xdotool", "mouseup", "1")
        sent = time.monotonic()
        answered = wait_for("the status list to show the cancel",
                            lambda: self.desk.region(self.main, status) != steady[-1] and time.monotonic(), 10, 0)
        answer = answered - clicked
        print(f"Terminate answered in {answer * 1000:.0f} ms (the release took {(sent - clicked) * 1000:.0f} ms to send), "
              f"{written_at_click >> 20} MiB written")
        check(answer < ANSWER_LIMIT, f"Terminate took {answer * 1000:.0f} ms to answer")

        # The write stops: the failure is reported in boxes, the disc stops growing well short of the end.
        wait_for("the messages of the failed job", lambda: len(self.desk.windows(self.app.pid)) > 1, 60)
        self.desk.screenshot(os.path.join(self.shots, "xvfb_cancelled.png"))
        boxes = self.dismiss_boxes(expect=True)
        print("boxes after the cancel:", boxes)
        sizes = [self.disc_size()]

        def settled():
            time.sleep(0.5)
            sizes.append(self.disc_size())
            return sizes[-1] == sizes[-2]
        wait_for("the disc to stop growing", settled, 30, 0)
        check(sizes[-1] < total, f"the write went on to {sizes[-1] >> 20} MiB after Terminate")
        print(f"the disc stopped at {sizes[-1] / (1 << 20):.1f} MiB of {total >> 20}")
        # At 40x a second writes some 6 MiB: what was under way at the click, no more.
        check(sizes[-1] - written_at_click < 8 << 20,
              f"{(sizes[-1] - written_at_click) >> 20} MiB were written after Terminate")
        report = self.report()
        check(report is not None, "Print Report printed nothing after the cancelled job")
        for line in ("Creating and writing the image file", "Cancel requested"):
            check(line in report, f'"{line}" missing from the report: {report}')
        check("Finished writing image" not in report, f"the cancelled write finished: {report}")
        check(report.index("Cancel requested") > report.index("Creating and writing the image file"),
              "the cancel came before the write")
        self.quit()
        rc, listing = self.disc_listing()
        print(listing, end="")
        check(rc == 0 and "(incomplete)" in listing, f"the disc is not marked incomplete: {listing}")

        # Fix CD, then the second session and its verify.
        self.start()
        self.press("&CD Utilities")
        utils = self.dialog("CD Utilities")
        self.press("Fix CD", "CDUTILS", utils)
        fixed = self.dismiss_boxes(expect=True, timeout=120, keep=(utils,))
        check(any("Fix CD finished without errors" in t for t in fixed), f"Fix CD did not end without errors: {fixed}")
        self.press("Done", "CDUTILS", utils)
        self.desk.gone(self.app.pid, utils)

        note = os.path.join(self.scratch, "src", "next.txt")
        with open(note, "w") as f:
            f.write("after the repair\n")
        self.add_path(note, "\\NEXT.TXT")
        self.setup(os.path.join(self.scratch, "work2"))
        self.press("Add S&ession")
        report = self.report_with("Finished writing image")
        check("Adding " + note in report, f"the second session did not add {note}: {report}")
        check("Cancel requested" not in report[report.index("Adding " + note):], "the second session was cancelled")
        self.dismiss_boxes(expect=False)
        self.setup(ticks=["Verify Image On CD", "Use Existing Image"])
        # "Lock Tray": its text turns to "Unlock Tray" once the writer has locked the tray.
        button = pixel_rect(self.desk, self.main, self.res, "CDMAINWIN", "Lock/Unlock")
        unlocked = self.desk.region(self.main, button)
        self.press("Lock/Unlock")
        wait_for("the tray button to change", lambda: self.desk.region(self.main, button) != unlocked, 30)
        self.press("Add S&ession")  # "Verify CD"
        report = self.report_with("All files were cut to cd correctly")
        check("Verifying all files on CD are correct" in report, f"no verify in the report: {report}")
        self.dismiss_boxes(expect=False)
        self.quit()
        rc, listing = self.disc_listing()
        print(listing, end="")
        check(rc == 0 and "(incomplete)" not in listing and re.search(r"^\s+2\s+1\s", listing, re.M),
              f"the disc after the second session: {listing}")


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    missing = [t for t in ("Xvfb", "xdotool", "xwd", "import") if not shutil.which(t)]
    if missing:
        print(f"SKIP: {', '.join(missing)} missing (scripts/deps.sh installs xvfb, xdotool, x11-apps, imagemagick)")
        return SKIP

    def too_long(*_):
        raise Failure(f"the whole test took longer than {WHOLE_TEST_SECONDS} s")
    signal.signal(signal.SIGALRM, too_long)
    signal.alarm(WHOLE_TEST_SECONDS)

    scratch = tempfile.mkdtemp(prefix="starloom-xvfb-")
    read_fd, write_fd = os.pipe()
    # -noreset: the server would reset when the program quits, and refuse the next start meanwhile.
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-noreset",
                               "-nolisten", "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_fd)
    session = None
    started = time.monotonic()
    try:
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        check(number.isdigit(), "Xvfb did not start")
        session = Session(argv[1:], scratch, ":" + number)
        session.run()
        print(f"passed in {time.monotonic() - started:.1f} s")
        return 0
    except Exception as e:  # a Failure, or a tool that broke: either fails the test, with what was on screen
        print(f"FAILED: {e}", file=sys.stderr)
        if session and shutil.which("import"):
            shot = os.path.join(argv[4], "xvfb_failure.png")
            os.makedirs(argv[4], exist_ok=True)
            subprocess.run(["import", "-window", "root", shot], env=session.env, timeout=30)
            print(f"the screen at the failure: {shot}", file=sys.stderr)
        log = os.path.join(scratch, "starloom.log")
        if os.path.exists(log):
            sys.stderr.write(open(log, errors="replace").read())
        return 1
    finally:
        signal.alarm(0)
        if session:
            session.kill()
        server.terminate()
        server.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
