#!/usr/bin/python3
"""signal_cases: the real pluk ended by a signal at each moment of its work:

    signal_cases.py --case NAME --pluk PATH --display N

NAME is SIGNAL_MOMENT, SIGNAL one of int, term, hup, quit and MOMENT one of
load (the child reads a large sheet), wait (the sheet is shown, nothing
held), drag (the right button held over a rubber band) and write (a large
picture is being written). Core dumps are allowed in pluk. Whatever the
moment, pluk ends within a second with status 128 + the signal (or dies of
the signal), prints nothing of the library's, leaves no core file, no
staging folder and no half picture, and its child is gone within half a
second of its end. MOMENT batch signals a run with no display between and
during the writes of its cuts. term_write_png signals pluk while the library compresses
a large PNG. kill_load kills pluk outright during a load: the child dies
with it. kill_write kills pluk outright during a write and checks that the
next pluk in the folder removes what was left, and only that.
"""
import os
import resource
import signal
import struct
import sys
import time

import numpy as np

from pluk_harness.driver import main
from pluk_harness.hostile import children
from pluk_harness.session import Failure, shown_rgb, wait_for, write_sheet

SIGNALS = {"int": signal.SIGINT, "term": signal.SIGTERM, "hup": signal.SIGHUP,
           "quit": signal.SIGQUIT}
END_S = 1.0        # a signalled pluk is gone within this
CHILD_GONE_S = 0.5  # and its child within this of its end
BIG = 8192         # side of the sheets whose load and write take a while


def check(ok, message, *args):
    if not ok:
        raise Failure(message % args if args else message)


def allow_cores():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def alive(pid):
    """pid runs and is no zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def staging(folder):
    return [n for n in os.listdir(folder) if n.startswith(".pluk-")]


def writing(folder):
    """The staging folders in folder that hold a picture being written: a
    folder seen before its owner file is written says no write yet."""
    found = []
    for name in staging(folder):
        try:
            inside = os.listdir(os.path.join(folder, name))
        except OSError:
            continue  # cleared meanwhile
        if any(n.startswith("picture") for n in inside):
            found.append(name)
    return found


def small_sheet(s):
    """A 240 x 120 sheet of one patterned picture, in a palette whose
    entries all show apart, so the pointer shows on it."""
    yy, xx = np.mgrid[0:120, 0:240]
    idx = (1 + (xx * 7 + yy * 3) % 250).astype(np.uint8)
    idx[:, 200:] = 0
    i = np.arange(256)
    pal = np.stack([i, 255 - i, (i * 7) % 256], axis=1).astype(np.uint8)
    return write_sheet(s.work / "small.bmp", idx, pal)


def big_sheet(s, noise=False):
    """An 8192 x 8192 sheet that is one picture: slow to read and to write;
    of noise, very slow to compress."""
    if noise:
        idx = np.random.default_rng(5).integers(1, 256, (BIG, BIG), dtype=np.uint8)
    else:
        idx = np.full((BIG, BIG), 3, np.uint8)
    i = np.arange(256)
    pal = np.stack([i, 255 - i, (i * 7) % 256], axis=1).astype(np.uint8)
    return write_sheet(s.work / "big.bmp", idx, pal)


def ended_cleanly(s, sig, sent, child):
    """pluk's end after the signal sent at time sent, its child child (or
    None): everything the signal must leave behind, or not."""
    status = s.wait_exit(5)
    took = time.monotonic() - sent
    ended = time.monotonic()
    check(took < END_S, "pluk took %.2f s to end", took)
    check(status in (128 + sig, -sig), "status %d, not %d", status, 128 + sig)
    if child is not None:
        while alive(child) and time.monotonic() - ended < CHILD_GONE_S + 0.5:
            time.sleep(0.005)
        gone = time.monotonic() - ended
        check(not alive(child), "the child %d outlived pluk", child)
        check(gone <= CHILD_GONE_S, "the child outlived pluk by %.2f s", gone)
    left = [n for n in os.listdir(s.work) if n.startswith("core")] + staging(s.work)
    check(not left, "left behind: %s", left)
    check(s.stderr() == "", "stderr %r", s.stderr())
    return took


def moment_load(s, sig):
    big_sheet(s)
    s.start("big.bmp", preexec=allow_cores)
    child = wait_for(lambda: children(s.proc.pid), "the loading child")[0]
    sent = time.monotonic()
    s.proc.send_signal(sig)
    return ended_cleanly(s, sig, sent, child)


def moment_wait(s, sig):
    sheet = small_sheet(s)
    s.start("small.bmp", preexec=allow_cores)
    s.wait_ready(*sheet)
    sent = time.monotonic()
    s.proc.send_signal(sig)
    return ended_cleanly(s, sig, sent, None)


def moment_drag(s, sig):
    sheet = small_sheet(s)
    s.start("small.bmp", preexec=allow_cores)
    s.wait_ready(*sheet)
    before = s.screenshot()[20, 20].copy()
    # the band of one pixel at the anchor, the pointer hidden: the pixel
    # shows the sheet's index XOR 255 (the pointer drawn there differs too)
    band = shown_rgb(sheet[1])[sheet[0][20, 20] ^ 255]
    s.press(20, 20, 3)
    wait_for(lambda: np.array_equal(s.screenshot()[20, 20], band)
             and not np.array_equal(s.screenshot()[20, 20], before), "the band")
    s.move(120, 90)
    sent = time.monotonic()
    s.proc.send_signal(sig)
    try:
        took = ended_cleanly(s, sig, sent, None)
    finally:
        s.up(3)
    check(os.listdir(s.work) == ["small.bmp"], "files: %s", os.listdir(s.work))
    return took


def start_big_write(s, *args, noise=False):
    """Starts pluk on the big sheet, args after it, and clicks it; returns
    once the picture's staging folder is there."""
    sheet = big_sheet(s, noise)
    s.start("big.bmp", *args, preexec=allow_cores)
    # the pointer is taken before the load is over: the screen tells
    s.wait_ready(*sheet)
    s.click(100, 100)
    wait_for(lambda: writing(s.work), "the picture being written", timeout=10)


def moment_write(s, sig, *args, noise=False):
    start_big_write(s, *args, noise=noise)
    sent = time.monotonic()
    s.proc.send_signal(sig)
    took = ended_cleanly(s, sig, sent, None)
    # a picture that made it before the signal is whole; none is half
    for name in os.listdir(s.work):
        if name != "big.bmp":
            check(name.startswith("res0.") and "Wrote: " + name in s.stdout(), "left: %s", name)
    return took


def moment_batch(s, sig):
    """A run with no display, between and during the writes of its cuts:
    what it wrote before the signal is whole, nothing else is left."""
    big_sheet(s)
    s.start("big.bmp", "--grid", "2048x2048", "--keep-empty", preexec=allow_cores)
    wait_for(lambda: "Wrote: res1.bmp" in s.stdout(), "the second cut", timeout=30)
    sent = time.monotonic()
    s.proc.send_signal(sig)
    took = ended_cleanly(s, sig, sent, None)
    written = [n for n in os.listdir(s.work) if n != "big.bmp"]
    check(len(written) < 16, "the run was over before the signal: %s", written)
    for name in written:
        check("Wrote: %s\n" % name in s.stdout(), "left: %s", name)
        check(os.path.getsize(s.work / name) == 1078 + 2048 * 2048, "%s is not whole", name)
    return took


def moment_write_png(s, sig):
    """A PNG of noise takes seconds to compress inside the library, which
    pluk cannot interrupt: its timer ends pluk in time all the same."""
    return moment_write(s, sig, "res", "png", noise=True)


def literal_pcx(path, w=8192, h=16384):
    """A valid w x h PCX of single bytes, which the library takes over a
    second to decode before it sends anything."""
    head = bytearray(128)
    head[0:4] = bytes([10, 5, 1, 8])
    struct.pack_into("<HHHH", head, 4, 0, 0, w - 1, h - 1)
    head[65] = 1
    struct.pack_into("<H", head, 66, w)
    with open(path, "wb") as f:
        f.write(head)
        f.write(bytes(1 + x % 190 for x in range(w)) * h)
        f.write(b"\x0c" + bytes(768))


def case_kill_load(s, opts):
    """SIGKILL while the library decodes a large sheet, before it sends
    anything: the child dies with pluk all the same."""
    literal_pcx(s.work / "big.pcx")
    s.start("big.pcx")
    child = wait_for(lambda: children(s.proc.pid), "the loading child")[0]
    s.proc.kill()
    s.wait_exit()
    ended = time.monotonic()
    while alive(child) and time.monotonic() - ended < 2:
        time.sleep(0.005)
    check(not alive(child), "the child %d outlived pluk", child)
    gone = time.monotonic() - ended
    check(gone <= CHILD_GONE_S, "the child outlived pluk by %.2f s", gone)
    print("the child ended %.3f s after pluk" % gone)


def case_kill_write(s, opts):
    """SIGKILL in the middle of a write leaves the staging folder; the next
    pluk in that folder removes it at start-up, and leaves alone a folder
    of the same look whose pluk lives, and one that is only a link."""
    start_big_write(s)
    s.proc.kill()
    s.wait_exit()
    left = staging(s.work)
    check(left, "nothing left to clean: the case shows nothing")
    # a live owner (this script) and a link to a folder of someone else's
    live = s.work / (".pluk-%d-abcdef" % os.getpid())
    live.mkdir()
    (live / "picture.bmp").write_bytes(b"mine")
    other = s.root / "other"
    other.mkdir()
    (other / "keep.bmp").write_bytes(b"keep")
    os.symlink(other, s.work / ".pluk-999999999-zzzzzz")
    sheet = small_sheet(s)
    s.start("small.bmp")
    s.wait_ready(*sheet)
    check(s.quit() == 0, "Escape did not end with status 0")
    check(sorted(staging(s.work)) == sorted([live.name, ".pluk-999999999-zzzzzz"]),
          "staging now: %s", staging(s.work))
    check((live / "picture.bmp").exists(), "a live pluk's picture was removed")
    check((other / "keep.bmp").exists(), "the link was followed")
    print("removed %s" % left)


def signal_case(sig, moment):
    def run(s, opts):
        took = moment(s, sig)
        print("%s: ended in %.3f s" % (signal.Signals(sig).name, took))
    return run


MOMENTS = {"load": moment_load, "wait": moment_wait, "drag": moment_drag, "write": moment_write,
           "batch": moment_batch}
CASES = {"%s_%s" % (name, m): signal_case(sig, fn)
         for name, sig in SIGNALS.items() for m, fn in MOMENTS.items()}
CASES["kill_write"] = case_kill_write
CASES["kill_load"] = case_kill_load
CASES["term_write_png"] = signal_case(signal.SIGTERM, moment_write_png)

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__.split("\n")[0]))
