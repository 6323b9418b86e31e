#!/usr/bin/python3
"""screen_cases: precision on the screen: zoom, the preview of a click's
box, outlines of every region, undo of the last cuts and the key help, one
case per run:

    screen_cases.py --case NAME --pluk PATH --render PATH --display N

Screens are compared whole, pointer included: the pointer's look is learnt
at start-up and painted into the expected screen where pluk should draw it.
"""
import csv
import io
import json
import os
import re
import subprocess
import sys
import time
from collections import deque
from pathlib import Path

import numpy as np
from PIL import Image

from pluk_harness.driver import main
from pluk_harness.session import (DEADLINE, SCREEN_H, SCREEN_W, content_box, region_box,
                                  shown_rgb, to_indices, wait_for, write_sheet, zoomed)
from cases import (BLOCK, CORNER, EMPTY, PARTS, RING, SQUARE, band_screen, check,
                   distinct_palette, expect_picture, names, open_sheet, render,
                   screen_indices)

MANUAL = Path(__file__).resolve().parents[3] / "pluk.1"


# --- fixtures and the screens they should give -------------------------------

def field():
    """400x300: blobs with a hole on a 40-pixel grid, each its own shade, so
    any view and zoom of it shows a screen of its own."""
    idx = np.zeros((300, 400), np.uint8)
    for j in range(7):
        for i in range(10):
            x, y = 10 + 40 * i, 8 + 40 * j
            idx[y:y + 13, x:x + 17] = 1 + (i * 23 + j * 41) % 254
            idx[y + 5:y + 8, x + 7:x + 10] = 0
    return idx, distinct_palette()


def view_screen(idx, zoom=1, vx=0, vy=0):
    """The screen in indices for the view at (vx, vy) and zoom; colour 0
    where the sheet does not reach."""
    part = zoomed(idx, zoom, vx, vy)
    scr = np.zeros((SCREEN_H, SCREEN_W), np.uint8)
    scr[:part.shape[0], :part.shape[1]] = part
    return scr


def regions(idx):
    """The box (l, t, r, b) of every 8-connected region of non-zero pixels."""
    seen = np.zeros(idx.shape, bool)
    h, w = idx.shape
    boxes = []
    for y0, x0 in zip(*np.nonzero(idx)):
        if seen[y0, x0]:
            continue
        seen[y0, x0] = True
        todo, box = deque([(x0, y0)]), [x0, y0, x0, y0]
        while todo:
            x, y = todo.popleft()
            box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
            for ny in range(max(y - 1, 0), min(y + 2, h)):
                for nx in range(max(x - 1, 0), min(x + 2, w)):
                    if idx[ny, nx] and not seen[ny, nx]:
                        seen[ny, nx] = True
                        todo.append((nx, ny))
        boxes.append(tuple(int(v) for v in box))
    return boxes


def outline(scr, box, zoom=1, vx=0, vy=0):
    """XORs 255 into the screen pixels just outside the blocks of the sheet
    box, clipped to the screen, as pluk's outlines do."""
    l, t, r, b = box
    sl, st = (l - vx) * zoom - 1, (t - vy) * zoom - 1
    sr, sb = (r - vx + 1) * zoom, (b - vy + 1) * zoom
    mask = np.zeros(scr.shape, bool)
    for x1, y1, x2, y2 in [(sl, st, sr, st), (sl, sb, sr, sb), (sl, st + 1, sl, sb - 1),
                           (sr, st + 1, sr, sb - 1)]:
        x1, y1, x2, y2 = max(x1, 0), max(y1, 0), min(x2, SCREEN_W - 1), min(y2, SCREEN_H - 1)
        if x1 <= x2 and y1 <= y2:
            mask[y1:y2 + 1, x1:x2 + 1] = True
    scr[mask] ^= 255
    return scr


def with_pointer(s, rgb, at):
    """rgb with pluk's pointer drawn with its tip at `at`; None for a hidden
    pointer, as during a drag."""
    if at is None:
        return rgb
    dx, dy, colours = s.arrow
    px, py = at[0] + dx, at[1] + dy
    inside = (px >= 0) & (px < SCREEN_W) & (py >= 0) & (py < SCREEN_H)
    out = rgb.copy()
    out[py[inside], px[inside]] = colours[inside]
    return out


def expect(s, pal, scr, at, what, timeout=DEADLINE):
    """Waits for the screen scr (indices) with the pointer at `at`."""
    return s.wait_screen(with_pointer(s, shown_rgb(pal)[scr], at), what=what, timeout=timeout)


def drag_to(s, pal, scr, to, what):
    """Moves a held drag to `to` and waits for the screen scr (indices)."""
    s.move(*to)
    return expect(s, pal, scr, None, what)


def status_row(opts, text, blank_to=0):
    """The bottom text row pluk shows for text, blanked on to column blank_to."""
    row = np.zeros((8, max(blank_to, 8 * len(text))), np.uint8)
    shown = render(opts, text)
    row[:, :shown.shape[1]] = shown
    return row


def with_row(scr, row):
    out = scr.copy()
    out[SCREEN_H - 8:, :row.shape[1]] = row
    return out


# --- zoom ----------------------------------------------------------------------

def case_zoom(s, opts):
    """At zoom 2 every sheet pixel is a 2x2 block; a click and a drag take
    the sheet pixels under the pointer; zooming keeps the pixel under the
    pointer where the edges let it, and a zoom that does not divide the
    screen shows a part of the last column."""
    idx, pal = write_sheet(s.work / "field.bmp", *field())
    s.start("field.bmp", "--zoom", "2")
    s.wait_ready(idx, pal, zoom=2)
    base = view_screen(idx, 2)

    s.click(103, 99)  # sheet pixel (51, 49), in a blob
    box = region_box(idx, 51, 49)
    check(box == (50, 48, 66, 60), "fixture: box %s", box)
    expect_picture(s.wait_written("res0.bmp"), (idx, pal), box)

    # the band lies on the outermost screen pixels of the blocks it spans
    s.press(90, 88, 3)  # sheet pixel (45, 44)
    expect(s, pal, band_screen(base, 90, 88, 91, 89), None, "the band of one block")
    # to sheet pixel (100, 95)
    drag_to(s, pal, band_screen(base, 90, 88, 201, 191), (201, 191), "the band at zoom 2")
    s.up(3)
    expect_picture(s.wait_written("res1.bmp"), (idx, pal), content_box(idx, 45, 44, 100, 95))

    # (101, 77) shows sheet pixel (50, 38) at zoom 2, and at every zoom after
    s.move(101, 77)
    s.wait_pointer(101, 77)
    for key, zoom, vx, vy in [("4", 4, 25, 19), ("minus", 3, 17, 13), ("Right", 3, 43, 13),
                              ("Left", 3, 17, 13), ("plus", 4, 25, 19), ("8", 8, 38, 29),
                              ("1", 1, 0, 0)]:
        s.key(key)
        expect(s, pal, view_screen(idx, zoom, vx, vy), (101, 77),
               "the view at (%d, %d), zoom %d, after %s" % (vx, vy, zoom, key))

    # a drag after zooming out starts on the plain sheet: nothing of the
    # zoomed frames before it comes back, on the sheet or beyond it
    base = view_screen(idx, 1)
    s.press(30, 20, 3)
    expect(s, pal, band_screen(base, 30, 20, 30, 20), None, "a band of one pixel at zoom 1")
    drag_to(s, pal, band_screen(base, 30, 20, 350, 250), (350, 250), "the band at zoom 1")
    s.up(3)
    expect_picture(s.wait_written("res2.bmp"), (idx, pal), content_box(idx, 30, 20, 350, 250))
    check(s.quit() == 0, "Escape did not end with status 0")


def case_zoom_refused(s, opts):
    """--zoom takes 1 to 8 only: one line naming it, status 255, nothing
    written, no display touched."""
    write_sheet(s.work / "parts.bmp", *PARTS)
    for value in ("0", "9", "2x"):
        s.start("parts.bmp", "--zoom", value)
        check(s.wait_exit() == 255, "--zoom %s: status %d", value, s.proc.returncode)
        err = s.stderr()
        check(err.count("\n") == 1 and "--zoom" in err, "--zoom %s: stderr %r", value, err)
        check(names(s) == ["parts.bmp"], "files: %s", names(s))


# --- the preview -----------------------------------------------------------------

def case_preview(s, opts):
    """With --preview the box a click at the pointer takes is outlined just
    outside its blocks, at zoom 1 and 2, also past the sheet's edge; over
    background there is none and the screen is exactly restored; a click
    writes what it writes without the preview."""
    sheet = open_sheet(s, args=("--preview",))
    pal = sheet[1]
    base = screen_indices(sheet)
    expect(s, pal, base, (80, 60), "no outline over background")
    for at, ring in [((28, 23), (9, 9, 30, 25)), ((152, 102), (149, 99, 160, 120))]:
        s.move(*at)
        expect(s, pal, band_screen(base, *ring), at, "the preview for %s" % (at,))
    s.move(*EMPTY)
    expect(s, pal, base, EMPTY, "the screen restored over background")

    s.key("2")
    big = view_screen(sheet[0], 2)
    expect(s, pal, big, EMPTY, "zoom 2, over background")
    s.move(40, 30)  # sheet pixel (20, 15): the block's blocks are (20,20)-(59,49)
    expect(s, pal, band_screen(big, 19, 19, 60, 50), (40, 30), "the preview at zoom 2")
    s.key("1")
    expect(s, pal, base, (40, 30), "zoom 1, over background")

    s.click(28, 23)
    expect_picture(s.wait_written("res0.bmp"), sheet, region_box(sheet[0], *BLOCK))
    row = status_row(opts, "Wrote: res0.bmp       ")
    expect(s, pal, band_screen(with_row(base, row), 9, 9, 30, 25), (28, 23),
           "the preview back after the click")
    # p turns it off, and the box goes with it
    s.key("P")
    expect(s, pal, with_row(base, row), (28, 23), "the preview off")
    check(s.quit() == 0, "Escape did not end with status 0")
    check(s.stdout() == "Wrote: res0.bmp\n", "stdout %r", s.stdout())


# --- outlines of every region ------------------------------------------------------

def crowd():
    """700x500, larger than the screen: blobs, two regions whose boxes
    cross, one cut by the screen's right edge and one just past it, whose
    outline would touch the screen's last column."""
    idx = np.zeros((500, 700), np.uint8)
    for j in range(5):
        for i in range(6):
            x, y = 20 + 90 * i, 30 + 80 * j
            idx[y:y + 20, x:x + 25] = 1 + (i * 31 + j * 17) % 254
    idx[420:460, 560:566] = 7        # an L: a bar
    idx[454:460, 560:600] = 7        # and its foot
    idx[440:450, 595:605] = 9        # across the L's box: the outlines cross
    idx[100:140, 630:660] = 11       # across the screen's right edge
    idx[200:220, 640:650] = 13       # wholly past it
    return idx, distinct_palette()


def case_outlines(s, opts):
    """a outlines the box of every region with a pixel on the screen, XOR,
    so crossings cancel; nothing where there is no region; redrawn after a
    scroll and a zoom; a again takes them away."""
    idx, pal = write_sheet(s.work / "crowd.bmp", *crowd())
    s.start("crowd.bmp")
    s.wait_ready(idx, pal)
    boxes = regions(idx)
    check(len(boxes) == 34, "fixture: %d regions", len(boxes))
    at = (SCREEN_W // 2, SCREEN_H // 2)

    def outlined(zoom, vx, vy):
        scr = view_screen(idx, zoom, vx, vy)
        cols, rows = -(-SCREEN_W // zoom), -(-SCREEN_H // zoom)
        for l, t, r, b in boxes:
            if r >= vx and l < vx + cols and b >= vy and t < vy + rows:
                outline(scr, (l, t, r, b), zoom, vx, vy)
        return scr
    s.key("a")
    shot = expect(s, pal, outlined(1, 0, 0), at, "every region outlined")
    check(to_indices(shot, pal)[205, 639] == idx[205, 639], "a region off the screen is outlined")
    s.key("Right")
    expect(s, pal, outlined(1, 60, 0), at, "the outlines after a scroll")
    s.key("2")  # sheet pixel (380, 240) stays under the pointer
    expect(s, pal, outlined(2, 220, 120), at, "the outlines at zoom 2")
    s.key("A")
    expect(s, pal, view_screen(idx, 2, 220, 120), at, "the outlines gone")
    check(s.quit() == 0, "Escape did not end with status 0")


def case_layout(s, opts):
    """c outlines the cuts --auto would make, as a outlines regions; Enter
    writes every one of them, each picture its sheet's box, each one step
    of undo; with the outlines off, Enter writes nothing."""
    layouts = Path(__file__).resolve().parents[2] / "fixtures" / "layouts"
    truth = json.loads((layouts / "font.json").read_text())
    with Image.open(layouts / "font.pcx") as im:
        pal = np.array(im.getpalette()[:768], np.uint8).reshape(256, 3)
        idx, pal = write_sheet(s.work / "font.bmp", np.array(im), pal)
    s.start("font.bmp")
    s.wait_ready(idx, pal)
    at = (idx.shape[1] - 1, idx.shape[0] - 1)  # the pointer stays on the sheet
    s.move(*at)
    scr = view_screen(idx)
    for box in truth["cuts"]:
        outline(scr, box)
    s.key("c")
    expect(s, pal, scr, at, "the outlines of the layout's cuts")
    s.key("Return")
    last = len(truth["cuts"]) - 1
    s.wait_written("res%d.bmp" % last)
    listed = subprocess.run([s.binary, "--auto", "--list", "font.bmp"], cwd=s.work,
                            capture_output=True, text=True,
                            env={k: v for k, v in os.environ.items() if k != "DISPLAY"}).stdout
    boxes = [tuple(map(int, line.split()[1:])) for line in listed.splitlines()
             if line.startswith("res")]
    check(len(boxes) == len(truth["cuts"]), "--auto lists %d cuts", len(boxes))
    for n, (x, y, w, h) in enumerate(boxes):
        expect_picture(s.work / ("res%d.bmp" % n), (idx, pal), (x, y, x + w - 1, y + h - 1))
    s.key("BackSpace")
    wait_for(lambda: "Removed: res%d.bmp" % last in s.stdout().splitlines(), "one step of undo")
    check((s.work / ("res%d.bmp" % (last - 1))).exists(), "undo took more than one picture")
    s.key("c")
    removed = status_row(opts, "Removed: %-15s" % ("res%d.bmp" % last))
    expect(s, pal, with_row(view_screen(idx), removed), at, "the outlines gone")
    s.key("Return")
    s.click(1, 3)  # on the cross-bar of the first glyph, an A
    s.wait_written("res%d.bmp" % last)
    check(s.stdout().count("Wrote: ") == len(truth["cuts"]) + 1, "Enter wrote with no outlines")
    check(s.quit() == 0, "Escape did not end with status 0")


# --- undo ---------------------------------------------------------------------

def case_undo(s, opts):
    """Backspace and Ctrl+Z remove this run's latest pictures, newest first,
    and free their numbers; a picture changed behind pluk's back is kept;
    the status line shows Removed: and Kept: as it shows Wrote:, with no
    tail of a longer line; with nothing left, the key does nothing."""
    sheet = open_sheet(s)
    pal = sheet[1]
    base = screen_indices(sheet)
    s.click(*BLOCK)
    s.wait_written("res0.bmp")
    s.click(*RING)
    s.wait_written("res1.bmp")
    s.key("BackSpace")
    row = status_row(opts, "Removed: res1.bmp       ")
    expect(s, pal, with_row(base, row), RING, "Removed: res1.bmp on the status line")
    check(names(s) == ["parts.bmp", "res0.bmp"], "files after one undo: %s", names(s))
    s.key("ctrl+z")
    expect(s, pal, with_row(base, status_row(opts, "Removed: res0.bmp       ")), RING,
           "Removed: res0.bmp on the status line")
    check(names(s) == ["parts.bmp"], "files after two undos: %s", names(s))

    s.click(*SQUARE)  # the freed number is taken again
    path = s.wait_written("res0.bmp")
    expect_picture(path, sheet, region_box(sheet[0], *SQUARE))
    changed = path.read_bytes() + b"\0"
    path.write_bytes(changed)
    s.key("BackSpace")
    width = 8 * len("Removed: res0.bmp       ")
    expect(s, pal, with_row(base, status_row(opts, "Kept: res0.bmp       ", width)), SQUARE,
           "Kept: res0.bmp, with the longer line's tail blanked")
    check(path.read_bytes() == changed, "the changed picture was touched")
    s.key("BackSpace")  # nothing of this run is left
    s.click(*CORNER)
    s.wait_written("res1.bmp")
    check(s.quit() == 0, "Escape did not end with status 0")
    check(s.stdout().splitlines() == [
        "Wrote: res0.bmp", "Wrote: res1.bmp", "Removed: res1.bmp", "Removed: res0.bmp",
        "Wrote: res0.bmp", "Kept: res0.bmp", "Wrote: res1.bmp"], "stdout %r", s.stdout())
    check(names(s) == ["parts.bmp", "res0.bmp", "res1.bmp"], "files: %s", names(s))


def case_undo_replaced(s, opts):
    """A picture replaced by another file of the same size and time is kept:
    the inode tells them apart."""
    open_sheet(s)
    s.click(*BLOCK)
    path = s.wait_written("res0.bmp")
    st = path.stat()
    copy = s.work / "copy.tmp"
    copy.write_bytes(path.read_bytes())
    os.utime(copy, ns=(st.st_atime_ns, st.st_mtime_ns))
    os.replace(copy, path)
    s.key("BackSpace")
    wait_for(lambda: "Kept: res0.bmp" in s.stdout().splitlines(), "Kept: res0.bmp")
    check(path.exists(), "the replacing file was removed")
    check(s.quit() == 0, "Escape did not end with status 0")


def case_undo_meta(s, opts):
    """Under --meta an undone picture leaves the index with its file; a kept
    one keeps its entry."""
    open_sheet(s, args=("--meta", "cuts.csv"))
    for n, point in enumerate([BLOCK, RING, SQUARE]):
        s.click(*point)
        s.wait_written("res%d.bmp" % n)
    (s.work / "res1.bmp").write_bytes(b"changed")
    s.key("BackSpace")
    wait_for(lambda: "Removed: res2.bmp" in s.stdout(), "Removed: res2.bmp")
    s.key("BackSpace")
    wait_for(lambda: "Kept: res1.bmp" in s.stdout(), "Kept: res1.bmp")
    check(s.quit() == 0, "Escape did not end with status 0")
    rows = list(csv.reader(io.StringIO((s.work / "cuts.csv").read_text())))
    l, t, r, b = region_box(PARTS[0], *BLOCK)
    check(rows == [["name", "x", "y", "w", "h"], ["res0.bmp", str(l), str(t), str(r - l + 1),
                   str(b - t + 1)], ["res1.bmp"] + rows[2][1:]], "index rows %s", rows)


# --- the key help -----------------------------------------------------------------

def find_text(scr, text):
    """Whether the rendered text (indices) appears anywhere in scr."""
    h, w = text.shape
    windows = np.lib.stride_tricks.sliding_window_view(scr, (h, w))
    row = int(np.argmax((text == 255).sum(axis=1)))  # the row that tells most
    first = np.argwhere((windows[:, :, row, :] == text[row]).all(axis=2))
    return any(np.array_equal(scr[y:y + h, x:x + w], text) for y, x in first)


def case_help(s, opts):
    """F1 and ? show the keys, "F1" among them; a key, a click or Escape
    (held) only closes the panel: the key is not acted on, the click
    writes nothing, and Escape does not quit."""
    sheet = open_sheet(s)
    pal = sheet[1]
    base = screen_indices(sheet)
    s.move(*BLOCK)
    s.wait_pointer(*BLOCK)
    text = render(opts, "F1, ?")
    for opener, closer in [("F1", "p"), ("question", "click"), ("F1", "Escape")]:
        s.key(opener)

        def panel():
            scr = to_indices(s.screenshot(), pal)
            return find_text(scr, text) and (scr,)
        scr, = wait_for(panel, "the help panel after %s" % opener)
        check((scr[SCREEN_H // 2] == 255).any(), "no panel across the middle of the screen")
        if closer == "click":
            s.click(*BLOCK)
        elif closer == "Escape":
            s.key_down("Escape")
        else:
            s.key(closer)
        # with the panel gone the screen is the sheet: no preview came on
        expect(s, pal, base, BLOCK, "the panel closed by %s" % closer)
    time.sleep(0.2)  # Escape still held: pluk must still be running
    check(s.proc.poll() is None, "Escape that closed the help also quit")
    s.key_up("Escape")
    s.click(*RING)
    s.wait_written("res0.bmp")  # the click that closed the panel wrote nothing
    check(s.quit() == 0, "Escape did not end with status 0")
    check(names(s) == ["parts.bmp", "res0.bmp"], "files: %s", names(s))


def case_keys_in_manual(s, opts):
    """--help and the manual page list the same keys: each of --help's is a
    tag of the manual's MOUSE AND KEYS, as groff shows it."""
    s.start("--help")
    check(s.wait_exit() == 0, "--help status")
    lines = s.stdout().split("On the screen:\n", 1)[1].splitlines()
    keys = [re.split(r"\s{2,}", line.strip())[0] for line in lines if line.strip()]
    check(len(keys) >= 10 and "F1, ?" in keys, "keys in --help: %s", keys)
    shown = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=250n", str(MANUAL)],
                           capture_output=True, text=True, check=True).stdout
    section = shown.split("\nMOUSE AND KEYS\n", 1)[1].split("\nFORMATS\n", 1)[0]
    tags = section.splitlines()
    missing = [k for k in keys
               if not any(re.match(r" {7}%s(\s|$)" % re.escape(k), t) for t in tags)]
    check(not missing, "keys of --help that are no tag of the manual: %s", missing)


# --- staying idle ----------------------------------------------------------------

def case_idle_preview(s, opts):
    """With the preview and the outlines on and the pointer resting on a
    picture, pluk gives the processor away."""
    sheet = open_sheet(s, args=("--preview",))
    s.key("a")
    s.move(*BLOCK)
    scr = screen_indices(sheet)
    for box in regions(sheet[0]):
        outline(scr, box)
    outline(scr, region_box(sheet[0], *BLOCK))
    expect(s, sheet[1], scr, BLOCK, "the outlines, the block's cancelled by the preview")
    c0, l0, t0 = s.cpu_seconds(), s.loop_cpu_seconds(), time.monotonic()
    time.sleep(2.0)  # the span measured over, not a wait for pluk
    t = time.monotonic() - t0
    share, whole = (s.loop_cpu_seconds() - l0) / t, (s.cpu_seconds() - c0) / t
    print("pluk's loop used %.1f%% of a core with the preview and the outlines on "
          "(the whole process %.1f%%)" % (share * 100, whole * 100))
    check(share <= 0.05, "idle pluk used %.0f%% of a core", share * 100)
    check(s.quit() == 0, "Escape did not end with status 0")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__.split("\n")[0]))
