#!/usr/bin/python3
"""The window's sizes as the X server has them, in device pixels, at the scales a screen may have:
the client area at start is 796 x 394 times the scale, and the smallest outer size, the window
manager's frame included, 700 x 353 times the scale (rounded as Qt rounds sizes).

Usage: test_sizes.py KOLVANE_BINARY
Needs an X display with a window manager (tests/x11session --wm)."""

import os
import re
import subprocess
import sys
import tempfile
import time

DEADLINE = 30.0

# Named rows: the environment that gives the scale, and the scale.
ROWS = [
    ("scale 1", {"QT_SCALE_FACTOR": "1"}, 1.0),
    ("scale 1.5", {"QT_SCALE_FACTOR": "1.5"}, 1.5),
    ("144 dpi", {"QT_FONT_DPI": "144"}, 1.5),
    ("scale 2", {"QT_SCALE_FACTOR": "2"}, 2.0),
]


def qround(x):
    return int(x + 0.5)


def x(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=20).stdout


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


def run_row(binary, data, name, extra, scale):
    failures = []
    env = dict(os.environ)
    for k in ("QT_SCALE_FACTOR", "QT_FONT_DPI", "QT_ENABLE_HIGHDPI_SCALING"):
        env.pop(k, None)
    env.update(extra)
    proc = subprocess.Popen([binary, "--data-dir", data], env=env)
    try:
        wid = None
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end and not wid:
            ids = x("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)).split()
            wid = next((w for w in ids if frame_extents(w)), None)
            time.sleep(0.2)
        if not wid:
            # Said apart: a program that ended is another fault than a window nobody manages.
            ended = "" if proc.poll() is None else " (the program ended with %s)" % proc.returncode
            return ["%s: no managed window within %d s%s" % (name, DEADLINE, ended)]
        start = settle(lambda: client_size(wid))
        want = (qround(796 * scale), qround(394 * scale))
        if start != want:
            failures.append("%s: client area at start %dx%d, expected %dx%d" % (name, *start, *want))
        # At a fractional scale the window manager may take the start size a pixel short (Qt asks it
        # for steps of the scale rounded), at any time after the window shows: later when the machine
        # is loaded. The window puts it right whenever it comes.
        if scale != int(scale):
            x("xdotool", "windowsize", wid, str(want[0]), str(want[1] - 1))
            again = settle(lambda: client_size(wid))
            if again != want:
                failures.append("%s: start size taken a pixel short, then %dx%d, expected %dx%d"
                                % (name, *again, *want))
        # As small as the window manager lets it be.
        x("xdotool", "windowsize", wid, "50", "50")
        small = settle(lambda: client_size(wid))
        left, right, top, bottom = frame_extents(wid)
        outer = (small[0] + left + right, small[1] + top + bottom)
        want = (qround(700 * scale), qround(353 * scale))
        if outer != want:
            failures.append("%s: smallest outer size %dx%d, expected %dx%d" % (name, *outer, *want))
        # Any size above it is taken to the pixel.
        asked = (want[0] - left - right + 101, want[1] - top - bottom + 51)
        x("xdotool", "windowsize", wid, str(asked[0]), str(asked[1]))
        bigger = settle(lambda: client_size(wid))
        if bigger != asked:
            failures.append("%s: asked for %dx%d, got %dx%d" % (name, *asked, *bigger))
        if proc.poll() is not None:
            failures.append("%s: the program ended (%s)" % (name, proc.returncode))
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
    return failures


def main():
    binary = sys.argv[1]
    data = tempfile.mkdtemp(prefix="kolvane-sizes-")
    with open(os.path.join(data, "Vardel.csv"), "wb") as f:
        f.write(b"0;Alpha;1;0;Beta;2;0;12.345\r\n")
    failures = []
    for name, extra, scale in ROWS:
        row = run_row(binary, data, name, extra, scale)
        print("%s %s" % ("FAIL" if row else "PASS", name), flush=True)
        for f in row:
            print("  " + f, flush=True)
        failures += row
    if failures:
        sys.exit("%d check(s) failed" % len(failures))


if __name__ == "__main__":
    main()
