#!/usr/bin/python3
"""e2e_cases: the real pluk against hostile sheets and failing writes:

    e2e_cases.py --case NAME --pluk PATH --files CRAFTED --display N

A crafted sheet is refused with the one message and status 254 within two
seconds; a valid sheet that makes the library overrun opens or is refused
the same way. A write that fails for want of room or of write access leaves
nothing behind; two pluks writing into one folder at once never share a
number; a dangling link under a free-looking name is never written through.
Cases that need mounts print SKIP and end with status 77 where the machine
allows none. Each case has its own Xvfb and folder (tests/e2e/harness.py).
"""
import os
import shutil
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from harness import (Failure, Session, Skip, read_picture, case_main, wait_for,  # noqa: E402
                     write_sheet)

REFUSED = "Could not read bitmap\n"
REFUSAL_S = 2.0  # a crafted sheet is refused within this, start-up included


def check(ok, message, *args):
    if not ok:
        raise Failure(message % args if args else message)


def names(folder):
    return sorted(p.name for p in Path(folder).iterdir())


# --- sheets for the writing cases ----------------------------------------------

def blocks():
    """A 240x120 sheet of a small and a large picture, each of its own
    pattern, so a file shows which was cut; the palette uses all eight bits."""
    idx = np.zeros((120, 240), np.uint8)
    yy, xx = np.mgrid[0:120, 0:240]
    pattern = (1 + (xx * 7 + yy * 3) % 250).astype(np.uint8)
    small = (xx >= 5) & (xx < 15) & (yy >= 5) & (yy < 15)
    large = (xx >= 120) & (xx < 230) & (yy >= 5) & (yy < 115)
    idx[small | large] = pattern[small | large]
    i = np.arange(256)
    pal = np.stack([i, 255 - i, (i * 7) % 256], axis=1).astype(np.uint8)
    return idx, pal


SHEET = blocks()
SMALL, LARGE = (10, 10), (170, 60)
BOXES = {SMALL: (5, 5, 14, 14), LARGE: (120, 5, 229, 114)}  # inclusive


def expect_picture(path, sheet, box):
    got, got_pal = read_picture(path)
    left, top, right, bottom = box
    want = sheet[0][top:bottom + 1, left:right + 1]
    check(got.shape == want.shape and np.array_equal(got, want),
          "%s does not hold the sheet's box %s", path, box)
    check(np.array_equal(got_pal, sheet[1]), "%s does not carry the sheet's palette", path)


def sheet_files(s):
    """The blocks sheet as an 8-bit BMP and as a 24-bit one, outside the
    folder pluk writes into."""
    eight = s.root / "sheet8.bmp"
    write_sheet(eight, *SHEET)
    true = s.root / "sheet24.bmp"
    Image.fromarray(SHEET[1][SHEET[0]], "RGB").save(true)
    return eight, true


# --- mounts ------------------------------------------------------------------

def mount(*args):
    """Mounts, or raises Skip where this machine allows no mounts."""
    command = ["mount"] + [str(a) for a in args]
    try:
        r = subprocess.run(command, capture_output=True, text=True, timeout=30)
    except OSError as e:
        raise Skip("cannot run mount: %s" % e)
    if r.returncode != 0:
        raise Skip("cannot mount here (%s: %s)" % (" ".join(command),
                                                   r.stderr.strip() or r.returncode))


def unmount(path):
    subprocess.run(["umount", "-l", str(path)], capture_output=True)


# --- hostile sheets ------------------------------------------------------------

def refused_case(ext):
    def run(s, opts):
        files = sorted(Path(opts.files, "hostile").glob("*." + ext))
        check(files, "no crafted .%s files in %s", ext, opts.files)
        for f in files:
            shutil.copy(f, s.work / f.name)
            began = time.monotonic()
            s.start(f.name)
            try:
                status = s.wait_exit(REFUSAL_S)
            except Failure:
                raise Failure("%s: pluk still running after %.0f s" % (f.name, REFUSAL_S))
            check(status == 254, "%s: status %d, not 254", f.name, status)
            check(s.stderr() == REFUSED, "%s: stderr %r", f.name, s.stderr())
            check(s.stdout() == "", "%s: stdout %r", f.name, s.stdout())
            (s.work / f.name).unlink()
            print("%-40s refused in %.2f s" % (f.name, time.monotonic() - began))
        check(names(s.work) == [], "files left: %s", names(s.work))
    return run


def declared_size(path):
    data = path.read_bytes()
    if data[:2] == b"BM":
        return struct.unpack("<ii", data[18:26])
    if data[:4] == b"FORM":
        return struct.unpack(">HH", data[20:24])
    raise Failure("no size known for %s" % path.name)


def case_overrun(s, opts):
    """Valid sheets on which the library writes past a row: each opens, or
    is refused as a crafted one is; either way pluk itself is unharmed."""
    files = sorted(Path(opts.files, "overrun").iterdir())
    check(files, "no overrun files in %s", opts.files)
    for f in files:
        shutil.copy(f, s.work / f.name)
        s.start(f.name)
        w, h = declared_size(f)
        start = (w // 2, h // 2)
        outcome = wait_for(lambda: "ended" if s.proc.poll() is not None
                           else "opened" if s.pointer() == start else None,
                           "%s to open or be refused" % f.name)
        if outcome == "ended":
            check(s.proc.returncode == 254, "%s: status %d", f.name, s.proc.returncode)
            check(s.stderr() == REFUSED, "%s: stderr %r", f.name, s.stderr())
        else:
            check(s.quit() == 0, "%s: Escape did not end with status 0", f.name)
        print("%-40s %s" % (f.name, outcome))
        (s.work / f.name).unlink()


# --- failing writes --------------------------------------------------------------

def click(at):
    return lambda s: s.click(*at)


def drag(x1, y1, x2, y2):
    """A right-button drag from one corner to the other, each step waiting
    for the band to show there, so pluk sees them in order."""
    def run(s):
        def changes(x, y, step):
            before = s.screenshot()[y, x].copy()
            step()
            wait_for(lambda: not np.array_equal(s.screenshot()[y, x], before),
                     "the band at %s" % ((x, y),))
        changes(x1, y1, lambda: s.press(x1, y1, 3))
        changes(x2, y2, lambda: s.move(x2, y2))
        s.up(3)
    return run


def failed_write(s, sheet, take, what):
    """Opens the sheet, takes a picture and expects the write to fail
    cleanly: the message, a non-zero status, the folder as it was."""
    before = names(s.work)
    s.start(sheet)
    if sheet.name == "sheet8.bmp":
        s.wait_ready(*SHEET)
    else:
        s.wait_taken(*SHEET[0].shape[::-1])
    take(s)
    status = s.wait_exit()
    check(status not in (0, 254), "%s: status %d", what, status)
    check(s.stderr() == "Could not write picture\n", "%s: stderr %r", what, s.stderr())
    check("Wrote" not in s.stdout(), "%s: stdout %r", what, s.stdout())
    check(names(s.work) == before, "%s: the folder holds %s", what, names(s.work))
    print("%-50s status %d" % (what, status))


def case_write_full_disk(s, opts):
    """A disk that fills up before or while the picture is written. The
    library's writer flushes its 4 KiB buffer only at the end for a small
    picture, and does not report that flush; the exact palette, put back
    after the write, is missing for a true-colour sheet."""
    eight, true = sheet_files(s)
    mount("-t", "tmpfs", "-o", "size=8k,mode=0777", "tmpfs", s.work)
    try:
        filler = s.work / "filler"
        for sheet, take, free, what in (
                (eight, click(SMALL), 0, "small picture, palette sheet"),
                (eight, click(LARGE), 4096, "large picture, palette sheet"),
                (true, drag(5, 5, 14, 14), 0, "small picture, true-colour sheet")):
            filler.write_bytes(bytes(8192 - free))
            failed_write(s, sheet, take, "%s, %d bytes free" % (what, free))
            filler.unlink()
    finally:
        unmount(s.work)


def case_write_read_only(s, opts):
    """A folder mounted read-only, which stops even root."""
    eight, _ = sheet_files(s)
    mount("--bind", s.work, s.work)
    try:
        mount("-o", "remount,bind,ro", s.work)
        failed_write(s, eight, click(SMALL), "read-only folder")
    finally:
        unmount(s.work)


def case_write_racing(s, opts):
    """Two pluks in one folder take pictures at the same moment, round after
    round: every number goes to one of them, and every file holds what the
    pluk that named it cut."""
    rounds = 12
    eight, _ = sheet_files(s)
    with Session(opts.display + 1, opts.pluk, work=s.work) as other:
        sides = ((s, SMALL), (other, LARGE))
        for session, _ in sides:
            session.start(eight)
            session.wait_ready(*SHEET)
        gate = threading.Barrier(2)
        errors = []

        def take(session, at, done):
            try:
                gate.wait(timeout=30)
                session.click(*at)
                wait_for(lambda: session.stdout().count("Wrote: ") == done,
                         "picture %d written" % done)
            except BaseException as e:  # reported by the main thread
                errors.append(e)

        for r in range(1, rounds + 1):
            threads = [threading.Thread(target=take, args=(ss, at, r)) for ss, at in sides]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            if errors:
                raise errors[0]
        written = []
        for session, at in sides:
            check(session.quit() == 0, "Escape did not end with status 0")
            mine = [line[7:] for line in session.stdout().splitlines() if line.startswith("Wrote: ")]
            check(len(mine) == rounds, "%d pictures written, not %d", len(mine), rounds)
            for name in mine:
                expect_picture(s.work / name, SHEET, BOXES[at])
            written += mine
    check(len(set(written)) == 2 * rounds, "a number was used twice: %s", sorted(written))
    check(names(s.work) == sorted(written), "the folder holds %s", names(s.work))


def case_write_dangling_link(s, opts):
    """Links under the first names, pointing nowhere, keep their names and
    are never written through."""
    eight, _ = sheet_files(s)
    elsewhere = s.root / "elsewhere"
    elsewhere.mkdir()
    os.symlink(elsewhere / "target.bmp", s.work / "res0.bmp")
    os.symlink("nowhere.bmp", s.work / "res1.bmp")
    s.start(eight)
    s.wait_ready(*SHEET)
    s.click(*SMALL)
    expect_picture(s.wait_written("res2.bmp"), SHEET, BOXES[SMALL])
    check(s.quit() == 0, "Escape did not end with status 0")
    for link in ("res0.bmp", "res1.bmp"):
        check((s.work / link).is_symlink(), "%s is no longer a link", link)
        check(not (s.work / link).exists(), "%s was written through", link)
    check(names(elsewhere) == [], "the link's target folder holds %s", names(elsewhere))
    check(names(s.work) == ["res0.bmp", "res1.bmp", "res2.bmp"], "files: %s", names(s.work))


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}
CASES.update({"refused_" + ext: refused_case(ext) for ext in ("bmp", "pcx", "tga", "lbm", "png", "gif")})


if __name__ == "__main__":
    sys.exit(case_main(CASES, __doc__.split("\n")[0], ("--files", "the folder craft.py wrote")))
