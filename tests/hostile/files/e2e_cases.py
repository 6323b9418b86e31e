#!/usr/bin/python3
"""e2e_cases: the real pluk against hostile sheets and failing writes:

    e2e_cases.py --case NAME --pluk PATH --files CRAFTED --shim PATH --display N

A crafted sheet is refused with the one message and status 254 within two
seconds; a valid sheet that makes the library overrun opens or is refused
the same way. The sheet pluk checks is the sheet it reads: a name with '#'
is its own file, not an object of a datafile; a FIFO, socket, directory or
device is refused within a second; a sparse file of huge declared size is
refused within five; Escape held during a load ends pluk with 254. With its
standard descriptors closed pluk still works, and a top-down BMP opens with
$TMPDIR missing. A write that fails for want of room or of write access leaves
nothing behind; two pluks writing into one folder at once never share a
number; a dangling link under a free-looking name is never written through;
where hard links fail (an LD_PRELOAD shim) a picture still arrives whole or
not at all, and never replaces a name; a full disk ends with status 28.
Cases that need mounts print SKIP and end with status 77 where the machine
allows none. Each case has its own Xvfb and folder (pluk_harness.session).
"""
import os
import shutil
import socket
import struct
import sys
import threading
import time
from pathlib import Path

import numpy as np
from PIL import Image

from pluk_harness.driver import main
from pluk_harness.hostile import big_pcx, children
from pluk_harness.session import (Failure, Session, mount, read_picture, unmount, wait_for,
                                  write_sheet)

REFUSED = "Could not read bitmap\n"
REFUSAL_S = 2.0  # a crafted sheet is refused within this, start-up included
SPECIAL_S = 1.0  # a sheet that is no regular file, within this
SPARSE_S = 5.0   # a sparse file of any declared size, within this
SPARSE = 512 << 20  # bytes of the sparse files, nearly all of them a hole
ENOSPC = 28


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


# --- one file, one reading ---------------------------------------------------------

def be32(n):
    return struct.pack(">I", n)


def datafile(name, data):
    """A datafile of the graphics library, unpacked, holding data as the one
    object called name."""
    return (b"slh.ALL." + be32(1) + b"prop" + b"NAME" + be32(len(name)) + name.encode()
            + b"DATA" + be32(len(data)) + be32(len(data)) + data)


def case_hash_name(s, opts):
    """The library reads "x#y.tga" as the object y.tga of the datafile x.
    Here that object is a TGA with a colour map of 300 entries, which
    overflows the library's reader, and the real file x#y.tga is a valid
    sheet: pluk shows and cuts the real file."""
    hidden = bytes([0, 1, 1, 0, 0]) + struct.pack("<H", 300) + bytes([24]) \
        + struct.pack("<HHHH", 0, 0, 1, 1) + bytes([8, 0]) + bytes(300 * 3 + 1)
    (s.work / "x").write_bytes(datafile("y.tga", hidden))
    write_sheet(s.work / "x#y.tga", *SHEET)
    s.start("x#y.tga")
    s.wait_ready(*SHEET)
    s.click(*SMALL)
    expect_picture(s.wait_written("res0.bmp"), SHEET, BOXES[SMALL])
    check(s.quit() == 0, "Escape did not end with status 0")


def refused_quickly(s, name, limit, env=None):
    began = time.monotonic()
    s.start(name, env=env)
    try:
        status = s.wait_exit(limit + 5)
    finally:
        took = time.monotonic() - began
    check(took < limit, "%s: refused after %.2f s, not within %.1f s", name, took, limit)
    check(status == 254, "%s: status %d, not 254", name, status)
    check(s.stderr() == REFUSED, "%s: stderr %r", name, s.stderr())
    print("%-24s refused in %.2f s" % (name, took))


def case_special_files(s, opts):
    """A FIFO (which no one writes to), a directory, a socket and a device
    under sheet names: each refused before anything can wait on it."""
    os.mkfifo(s.work / "fifo.bmp")
    (s.work / "folder.pcx").mkdir()
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(str(s.work / "socket.tga"))
    server.listen(1)
    os.symlink("/dev/zero", s.work / "zero.lbm")
    try:
        for name in ("fifo.bmp", "folder.pcx", "socket.tga", "zero.lbm"):
            refused_quickly(s, name, SPECIAL_S)
    finally:
        server.close()


def sparse_files():
    """(name, header) of files that claim the largest sheet allowed and
    hold zeros after their header: zeros that each format's run-length data
    reads as runs of one, so a reader walks the whole file, which ends
    before the declared rows do."""
    side = 16384
    tga = struct.pack("<BBBHHBHHHHBB", 0, 0, 11, 0, 0, 0, 0, 0, side, side, 8, 0)
    pcx = bytearray(128)
    pcx[0:4] = bytes([10, 5, 1, 8])
    struct.pack_into("<HHHH", pcx, 4, 0, 0, side - 1, side - 1)
    pcx[65] = 3  # three planes: 3 bytes of run data a pixel
    struct.pack_into("<H", pcx, 66, side)

    def lbm(kind):
        bmhd = struct.pack(">HHhhBBBBHBBhh", side, side, 0, 0, 8, 0, 1, 0, 0, 1, 1, side, side)
        return (b"FORM" + be32(SPARSE - 8) + kind + b"BMHD" + be32(20) + bmhd
                + b"CMAP" + be32(768) + bytes(768) + b"BODY" + be32(0x7fffffff))
    return [("sparse.tga", tga), ("sparse.pcx", bytes(pcx)),
            ("sparse.lbm", lbm(b"ILBM")), ("sparse-pbm.lbm", lbm(b"PBM "))]


def case_sparse(s, opts):
    """Sparse files of half a gigabyte, a few kilobytes on disk, declaring
    16384 x 16384: each refused within the deadline."""
    for name, header in sparse_files():
        with open(s.work / name, "wb") as f:
            f.write(header)
            f.truncate(SPARSE)
        refused_quickly(s, name, SPARSE_S)
        (s.work / name).unlink()


def case_escape_during_load(s, opts):
    """Escape held while a large sheet loads ends pluk within a second,
    with the message and status 254."""
    big_pcx(s.work / "big.pcx")
    s.start("big.pcx")
    wait_for(lambda: children(s.proc.pid), "the loading child")
    s.key_down("Escape")
    pressed = time.monotonic()
    try:
        status = s.wait_exit(5)
    finally:
        s.key_up("Escape")
    took = time.monotonic() - pressed
    check(took < 1.0, "pluk took %.2f s to end", took)
    check(status == 254, "status %d, not 254", status)
    check(s.stderr() == REFUSED, "stderr %r", s.stderr())
    print("ended %.2f s after Escape" % took)


def case_closed_stdout(s, opts):
    """With standard output closed, and then all three standard descriptors
    closed, pictures are still written on clicks and Escape still quits:
    nothing else takes the descriptors' places."""
    eight, _ = sheet_files(s)
    for closed in ((1,), (0, 1, 2)):
        for name in names(s.work):
            (s.work / name).unlink()
        s.start(eight, preexec=lambda: [os.close(fd) for fd in closed])
        s.wait_ready(*SHEET)
        s.click(*SMALL)
        expect_picture(s.wait_file("res0.bmp"), SHEET, BOXES[SMALL])
        s.click(*LARGE)
        expect_picture(s.wait_file("res1.bmp"), SHEET, BOXES[LARGE])
        check(s.quit() == 0, "descriptors %s closed: Escape did not end with status 0", closed)
        check(names(s.work) == ["res0.bmp", "res1.bmp"], "files: %s", names(s.work))
        print("descriptors %s closed: two pictures, Escape" % (closed,))


def top_down_bmp(path, indices, palette):
    """An uncompressed 8-bit BMP stored top row first, with a negative
    height."""
    write_sheet(path, indices, palette)
    data = bytearray(path.read_bytes())
    offset, = struct.unpack_from("<I", data, 10)
    w, h = struct.unpack_from("<ii", data, 18)
    row = (w + 3) // 4 * 4
    rows = [data[offset + y * row:offset + (y + 1) * row] for y in range(h)]
    data[offset:offset + h * row] = b"".join(reversed(rows))
    struct.pack_into("<i", data, 22, -h)
    path.write_bytes(bytes(data))


def case_top_down_no_tmpdir(s, opts):
    """A top-down BMP opens, and is cut, with $TMPDIR naming no folder."""
    top_down_bmp(s.work / "top.bmp", *SHEET)
    s.start("top.bmp", env={"TMPDIR": "/nonexistent"})
    s.wait_ready(*SHEET)
    s.click(*SMALL)
    expect_picture(s.wait_written("res0.bmp"), SHEET, BOXES[SMALL])
    check(s.quit() == 0, "Escape did not end with status 0")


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


def failed_write(s, sheet, take, what, *args):
    """Opens the sheet (args after it on the command line), takes a picture
    and expects the write to fail cleanly: the message, a non-zero status,
    the folder as it was."""
    before = names(s.work)
    s.start(sheet, *args)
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
    return status


def case_write_full_disk(s, opts):
    """A disk that fills up before or while the picture is written. The
    library's writer flushes its 4 KiB buffer only at the end for a small
    picture, and does not report that flush; the exact palette, put back
    after the write, is missing for a true-colour sheet. Each ends with the
    error number of a full disk."""
    eight, true = sheet_files(s)
    mount("-t", "tmpfs", "-o", "size=8k,mode=0777", "tmpfs", s.work)
    try:
        filler = s.work / "filler"
        for sheet, take, free, what, args in (
                (eight, click(SMALL), 0, "small picture, palette sheet", ()),
                (eight, click(LARGE), 4096, "large picture, palette sheet", ()),
                (true, drag(5, 5, 14, 14), 0, "small picture, true-colour sheet", ()),
                (eight, click(LARGE), 0, "large PNG picture", ("res", "png")),
                (eight, click(SMALL), 0, "small PCX picture", ("res", "pcx")),
                (eight, click(LARGE), 0, "large GIF picture", ("res", "gif"))):
            filler.write_bytes(bytes(8192 - free))
            status = failed_write(s, sheet, take, "%s, %d bytes free" % (what, free), *args)
            check(status == ENOSPC, "%s: status %d, not %d", what, status, ENOSPC)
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


def case_write_without_links(s, opts):
    """Where hard links fail, a picture is moved to its name in one step:
    it arrives whole, leaves no staging, and a name taken at the last moment
    is kept and the next number used. Where that move is missing too, the
    write fails cleanly."""
    eight, _ = sheet_files(s)
    shim = {"LD_PRELOAD": opts.shim}
    s.start(eight, env=shim)
    s.wait_ready(*SHEET)
    s.click(*LARGE)
    expect_picture(s.wait_written("res0.bmp"), SHEET, BOXES[LARGE])
    check(s.quit() == 0, "Escape did not end with status 0")
    check(names(s.work) == ["res0.bmp"], "files: %s", names(s.work))

    s.start(eight, env=dict(shim, PLUK_SHIM_RACE="1"))
    s.wait_ready(*SHEET)
    s.click(*SMALL)
    expect_picture(s.wait_written("res2.bmp"), SHEET, BOXES[SMALL])
    check(s.quit() == 0, "Escape did not end with status 0")
    check((s.work / "res1.bmp").read_bytes() == b"taken", "the name taken meanwhile was replaced")
    check(names(s.work) == ["res0.bmp", "res1.bmp", "res2.bmp"], "files: %s", names(s.work))

    s.env.update(shim, PLUK_SHIM_NO_RENAME="1")
    try:
        failed_write(s, eight, click(LARGE), "no links, no rename")
    finally:
        for key in ("LD_PRELOAD", "PLUK_SHIM_NO_RENAME"):
            s.env.pop(key)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}
CASES.update({"refused_" + ext: refused_case(ext) for ext in ("bmp", "pcx", "tga", "lbm", "png", "gif")})


if __name__ == "__main__":
    sys.exit(main(CASES, __doc__.split("\n")[0]))
