#!/usr/bin/python3
"""The window's sizes as the X server has them, in device pixels, at the scales a screen may have:
the client area at start is 796 x 394 times the scale; a size another program asks for right after
the window shows is kept, a pixel off the start size included; with a window manager, the smallest
outer size, its frame included, is 700 x 353 times the scale (rounded as Qt rounds sizes).

Usage: test_sizes.py [--no-wm] KOLVANE_BINARY
Needs an X display (tests/x11session), with a window manager (--wm) unless --no-wm is given."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import time

DEADLINE = 30.0

# Named scales: the environment that gives the scale, and the scale.
SCALES = [
    ("scale 1", {"QT_SCALE_FACTOR": "1"}, 1.0),
    ("scale 1.5", {"QT_SCALE_FACTOR": "1.5"}, 1.5),
    ("144 dpi", {"QT_FONT_DPI": "144"}, 1.5),
    ("scale 2", {"QT_SCALE_FACTOR": "2"}, 2.0),
]

# Sizes asked for once, right after the window shows, as offsets from the start size in device
# pixels: a pixel either way in each direction, and two.
ASKED = [
    ("a pixel wider", (1, 0)),
    ("a pixel lower", (0, -1)),
    ("a pixel narrower and taller", (-1, 1)),
    ("two pixels larger", (2, 2)),
]


def qround(x):
    return int(x + 0.5)


def x(*args):
    return subprocess.run(args, capture_output=True, timeout=20).stdout.decode("utf-8", "replace")


def client_size(wid):
    info = x("xwininfo", "-id", wid)
    return (int(re.search(r"Width: (\d+)", info).group(1)), int(re.search(r"Height: (\d+)", info).group(1)))


def frame_extents(wid):
    m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", x("xprop", "-id", wid, "_NET_FRAME_EXTENTS"))
    return tuple(int(v) for v in m.groups()) if m else None


def settle(probe):
    """The value probe gives once it has not changed for half a second."""
    last, since, end = None, time.monotonic(), time.monotonic() + DEADLINE
    while time.monotonic() < end:
        value = probe()
        if value != last:
            last, since = value, time.monotonic()
        elif time.monotonic() - since > 0.5:
            return value
        time.sleep(0.1)
    return last


def row_of_pixels(wid, y):
    """Row y of the window's client area as (r, g, b) tuples, read from an xwd dump."""
    dump = subprocess.run(["xwd", "-id", wid, "-silent"], capture_output=True, timeout=20).stdout
    header = struct.unpack(">25I", dump[:100])
    header_size, width, byte_order, bpp, bytes_per_line, ncolors = (
        header[0], header[4], header[7], header[11], header[12], header[19])
    start = header_size + 12 * ncolors + y * bytes_per_line
    step = bpp // 8
    pixels = []
    for i in range(width):
        raw = dump[start + i * step:start + (i + 1) * step]
        v = int.from_bytes(raw, "little" if byte_order == 0 else "big")
        pixels.append(((v >> 16) & 255, (v >> 8) & 255, v & 255))
    return pixels


class Program:
    """Kolvane started at a scale, with its top-level window found once it is visible."""

    def __init__(self, binary, data, extra, managed):
        env = dict(os.environ)
        for k in ("QT_SCALE_FACTOR", "QT_FONT_DPI", "QT_ENABLE_HIGHDPI_SCALING"):
            env.pop(k, None)
        env.update(extra)
        # Now and then, among many quick starts inside a D-Bus session, a start cannot connect to the
        # X server at all (seen with builds from before the window's own sizing took part, too); such
        # a start is made again, twice at most, and said.
        for attempt in range(3):
            self.log = tempfile.TemporaryFile()
            self.proc = subprocess.Popen([binary, "--data-dir", data], env=env, stderr=self.log)
            self.find_window(managed)
            if self.wid or self.proc.poll() is None:
                break
            said = self.said()
            sys.stderr.buffer.write(said)
            if b"could not connect to display" not in said:
                break
            print("  (a start that could not connect to the X server, made again)", flush=True)

    def said(self):
        self.log.seek(0)
        return self.log.read()

    def find_window(self, managed):
        self.wid = None
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end and not self.wid:
            ids = x("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)).split()
            # With a window manager, the window it manages (it has a frame); without, the one shown.
            self.wid = next((w for w in ids if not managed or frame_extents(w)), None)
            if not self.wid:
                if self.proc.poll() is not None:
                    return
                time.sleep(0.05)

    def missing(self, name):
        # Said apart: a program that ended is another fault than a window nobody shows or manages.
        ended = "" if self.proc.poll() is None else " (the program ended with %s)" % self.proc.returncode
        return "%s: no window within %d s%s" % (name, DEADLINE, ended)

    def end(self, name, failures):
        if self.proc.poll() is not None:
            failures.append("%s: the program ended (%s)" % (name, self.proc.returncode))
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        sys.stderr.buffer.write(self.said())


def run(binary, data, name, extra, managed, check):
    """The failures of check(program, failures) on a fresh start of the program."""
    failures = []
    p = Program(binary, data, extra, managed)
    if not p.wid:
        missing = p.missing(name)
        p.end(name, [])
        return [missing]
    try:
        check(p, failures)
    finally:
        p.end(name, failures)
    return failures


def start_and_limits(p, failures, name, scale, managed):
    start = settle(lambda: client_size(p.wid))
    want = (qround(796 * scale), qround(394 * scale))
    if start != want:
        failures.append("%s: client area at start %dx%d, expected %dx%d" % (name, *start, *want))
    if not managed:
        return
    # As small as the window manager lets it be.
    x("xdotool", "windowsize", p.wid, "50", "50")
    small = settle(lambda: client_size(p.wid))
    left, right, top, bottom = frame_extents(p.wid)
    outer = (small[0] + left + right, small[1] + top + bottom)
    want = (qround(700 * scale), qround(353 * scale))
    if outer != want:
        failures.append("%s: smallest outer size %dx%d, expected %dx%d" % (name, *outer, *want))
    # Any size above it is taken to the pixel.
    asked = (want[0] - left - right + 101, want[1] - top - bottom + 51)
    x("xdotool", "windowsize", p.wid, str(asked[0]), str(asked[1]))
    bigger = settle(lambda: client_size(p.wid))
    if bigger != asked:
        failures.append("%s: asked for %dx%d, got %dx%d" % (name, *asked, *bigger))


def asked_once(p, failures, name, scale, offset):
    start = (qround(796 * scale), qround(394 * scale))
    asked = (start[0] + offset[0], start[1] + offset[1])
    x("xdotool", "windowsize", p.wid, str(asked[0]), str(asked[1]))
    got = settle(lambda: client_size(p.wid))
    if got != asked:
        failures.append("%s: asked for %dx%d right after the window showed, got %dx%d"
                        % (name, *asked, *got))
    elif scale == 1 and asked[0] % 2 == 1:
        # An odd width shows the background in the one column between the panels: Panel1 ends
        # with its dark edge at half - 1, Panel2 begins with its light edge at half + 1.
        half = asked[0] // 2
        row = row_of_pixels(p.wid, 200)
        background = row_of_pixels(p.wid, asked[1] - 3)[asked[0] - 10]
        if row[half] != background or row[half + 1] == background or row[half - 1] == background:
            failures.append("%s: columns %d..%d read %s, expected the background %s in the middle only"
                            % (name, half - 1, half + 1, row[half - 1:half + 2], background))


def main():
    args = sys.argv[1:]
    managed = "--no-wm" not in args
    binary = [a for a in args if a != "--no-wm"][0]
    data = tempfile.mkdtemp(prefix="kolvane-sizes-")
    with open(os.path.join(data, "Vardel.csv"), "wb") as f:
        f.write(b"0;Alpha;1;0;Beta;2;0;12.345\r\n")
    failures = []

    def report(name, row):
        print("%s %s" % ("FAIL" if row else "PASS", name), flush=True)
        for f in row:
            print("  " + f, flush=True)
        failures.extend(row)

    for name, extra, scale in SCALES:
        row = name + ", start"
        report(row, run(binary, data, row, extra, managed,
                        lambda p, f: start_and_limits(p, f, row, scale, managed)))
        if name == "144 dpi":
            continue  # the same scale as 1.5, reached another way: its start size is the point
        for asked_name, offset in ASKED:
            row = "%s, %s" % (name, asked_name)
            report(row, run(binary, data, row, extra, managed,
                            lambda p, f: asked_once(p, f, row, scale, offset)))
    if failures:
        sys.exit("%d check(s) failed" % len(failures))


if __name__ == "__main__":
    main()
