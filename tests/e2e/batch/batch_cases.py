"""batch_cases: the real pluk cutting with no display at all.

Each case runs pluk in a folder of its own with DISPLAY unset (or naming a
server that does not exist) and checks the files written against crops of
the sheet, their palettes byte for byte, the lines on stdout and stderr, and
the exit status. The expected boxes and their order come from a plain
labelling written here, not from pluk's.

    batch_cases.py --list
    batch_cases.py --case NAME --pluk PATH --display N

The display is taken and left alone, as every driver takes one.
"""
import os
import subprocess
import sys
from collections import deque

import numpy as np

from pluk_harness.driver import main
from pluk_harness.session import content_box, region_box, write_sheet
from pluk_harness.sheets import PARTS, check, distinct_palette, expect_picture


def run(work, *args, display=None):
    """pluk's (status, stdout, stderr) for args, run in work."""
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    if display:
        env["DISPLAY"] = display
    p = subprocess.run([PLUK, *map(str, args)], cwd=work, env=env, capture_output=True,
                       text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def files(work):
    return sorted(p.name for p in work.iterdir())


def regions(idx, bg=0):
    """Every 8-connected region of non-bg pixels: (box, pixels, first pixel
    in raster order, first pixel in column order), boxes inclusive."""
    h, w = idx.shape
    seen = np.zeros(idx.shape, bool)
    out = []
    for y in range(h):
        for x in range(w):
            if idx[y, x] == bg or seen[y, x]:
                continue
            seen[y, x] = True
            todo, pts = deque([(x, y)]), []
            while todo:
                cx, cy = todo.popleft()
                pts.append((cx, cy))
                for dy in (-1, 0, 1):
                    for dx in (-1, 0, 1):
                        nx, ny = cx + dx, cy + dy
                        if 0 <= nx < w and 0 <= ny < h and not seen[ny, nx] and idx[ny, nx] != bg:
                            seen[ny, nx] = True
                            todo.append((nx, ny))
            xs, ys = [p[0] for p in pts], [p[1] for p in pts]
            out.append(((min(xs), min(ys), max(xs), max(ys)), len(pts),
                        min(pts, key=lambda p: (p[1], p[0])), min(pts)))
    return out


def reading_order(found, cols=False):
    """Bands of rows (of columns for cols), each read across."""
    lo, hi, across = (0, 2, 1) if cols else (1, 3, 0)
    first = (lambda r: r[3]) if cols else (lambda r: (r[2][1], r[2][0]))
    rest = sorted(found, key=lambda r: (r[0][lo], first(r)))
    out = []
    while rest:
        band, bottom = [rest[0]], rest[0][0][hi]
        for r in rest[1:]:
            if r[0][lo] <= bottom:
                band.append(r)
                bottom = max(bottom, r[0][hi])
            else:
                break
        rest = rest[len(band):]
        out += sorted(band, key=lambda r: (r[0][across], r[0][lo], first(r)))
    return [r[0] for r in out]


def wrote(names):
    return "".join("Wrote: %s\n" % n for n in names)


def sheet_in(work, sheet=PARTS, name="parts.bmp"):
    write_sheet(work / name, *sheet)
    return sheet


def expect_cuts(work, sheet, boxes, prefix="res", ext="bmp", start=0):
    for i, box in enumerate(boxes):
        expect_picture(work / ("%s%d.%s" % (prefix, start + i, ext)), sheet, box)


# --- cases -------------------------------------------------------------------

def reading_sheet():
    """Sprites in two uneven rows, one tall one reaching into the second row's
    band, a detached speck inside a sprite's box, and two sprites sharing a
    top and a left edge, so that every rule of the order has work."""
    idx = np.zeros((60, 90), np.uint8)
    idx[2:10, 40:48] = 3      # first row, right
    idx[4:12, 5:13] = 4       # first row, left, lower top
    idx[3:30, 60:64] = 5      # tall: reaches the second band
    idx[20:26, 20:26] = 6     # second row, within the tall one's band
    idx[40:50, 10:20] = 7     # third band
    idx[40:45, 30:35] = 8     # same top as the one before
    idx[46:50, 30:35] = 9     # same left as the one above it
    idx[42, 14] = 0           # a hole
    idx[44, 16:18] = 10       # inside the hole's sprite: same region
    idx[55, 80] = 11          # a speck
    return idx, distinct_palette()


def case_all(work):
    """--all: every region, as a click on it takes it, in reading order, with
    the palette exact; --order cols reads down first."""
    sheet = sheet_in(work, reading_sheet())
    for order, prefix in (("rows", "r"), ("cols", "c")):
        want = reading_order(regions(sheet[0]), cols=order == "cols")
        status, out, err = run(work, "--all", "--order", order, "parts.bmp", prefix)
        check(status == 0, "status %d: %s", status, err)
        check(out == wrote("%s%d.bmp" % (prefix, i) for i in range(len(want))), "stdout %r", out)
        expect_cuts(work, sheet, want, prefix)
    # and on the shapes a click must tell apart, each box is a click's box
    parts = sheet_in(work, PARTS, "p.bmp")
    status, out, err = run(work, "--all", "p.bmp", "p")
    boxes = reading_order(regions(PARTS[0]))
    check(status == 0 and len(out.splitlines()) == len(boxes), "%d %r %r", status, out, err)
    for box in boxes:
        check(region_box(PARTS[0], box[0], next(y for y in range(box[1], box[3] + 1)
                                                 if PARTS[0][y, box[0]])) == box, "box %s", box)
    expect_cuts(work, parts, boxes, "p")


def case_points_and_boxes(work):
    """--at and --rect cut what a click and a drag cut, in command-line order,
    before --all; a 1x1 box on background is written, a larger empty one not."""
    sheet = sheet_in(work)
    idx = sheet[0]
    asks = [("--at", (92, 12)), ("--rect", (5, 5, 40, 30)), ("--at", (130, 80)),
            ("--rect", (130, 80, 1, 1)), ("--rect", (120, 60, 20, 20)), ("--at", (55, 20))]
    args = [a for opt, v in asks for a in (opt, ",".join(map(str, v)))]
    status, out, err = run(work, "parts.bmp", *args)
    want = []
    for opt, v in asks:
        if opt == "--at":
            want.append(region_box(idx, *v))
        else:
            x, y, w, h = v
            box = content_box(idx, x, y, x + w - 1, y + h - 1)
            if w == h == 1:
                box = (x, y, x, y)
            if box:
                want.append(box)
    check(status == 0, "status %d: %s", status, err)
    check(out == wrote("res%d.bmp" % i for i in range(len(want))), "stdout %r", out)
    expect_cuts(work, sheet, want)
    check(len(files(work)) == len(want) + 1, "files %s", files(work))
    # points first, then every region, numbering on from the free names
    (work / "x1.bmp").write_bytes(b"taken")
    status, out, _ = run(work, "parts.bmp", "x", "--all", "--at", "12,20")
    boxes = [region_box(idx, 12, 20)] + reading_order(regions(idx))
    names = ["x%d.bmp" % n for n in [0] + list(range(2, len(boxes) + 1))]
    check(status == 0 and out == wrote(names), "status %d, stdout %r", status, out)
    for name, box in zip(names, boxes):
        expect_picture(work / name, sheet, box)


def case_grid(work):
    """--grid: whole cells inside the sheet, offset and gap, empty ones
    skipped unless --keep-empty, row by row or column by column."""
    idx = np.zeros((40, 70), np.uint8)
    idx[5:9, 6:10] = 1        # cell (0,0)
    idx[20, 40] = 2           # cell (2,1)
    idx[30:34, 50:52] = 3     # beyond the last whole row: not cut
    sheet = sheet_in(work, (idx, distinct_palette()))
    # cells of 12x15 from (2,3) with a gap of 4,2: x 2,18,34,50 (66 > 70-12);
    # y 3,20 (37+15 > 40)
    xs, ys = [2, 18, 34, 50], [3, 20]
    grid = ["--grid", "12x15", "--grid-offset", "2,3", "--grid-gap", "4,2"]
    cells = {(x, y): (x, y, x + 11, y + 14) for x in xs for y in ys}
    full = [c for c in cells if content_box(idx, *cells[c])]
    cases = [
        ([], [cells[c] for c in sorted(full, key=lambda c: (c[1], c[0]))]),
        (["--order", "cols"], [cells[c] for c in sorted(full)]),
        (["--keep-empty"], [cells[(x, y)] for y in ys for x in xs]),
    ]
    for i, (extra, want) in enumerate(cases):
        prefix = "g%d_" % i
        status, out, err = run(work, "parts.bmp", prefix, *grid, *extra)
        check(status == 0, "%s: status %d: %s", extra, status, err)
        check(out == wrote("%s%d.bmp" % (prefix, n) for n in range(len(want))), "%s: %r",
              extra, out)
        expect_cuts(work, sheet, want, prefix)


def case_list(work):
    """--list writes nothing and prints the names the cuts would take, free
    ones only, with each box's corner and size."""
    sheet_in(work)
    (work / "res0.bmp").write_bytes(b"taken")
    (work / "res2.bmp").write_bytes(b"taken")
    before = files(work)
    status, out, err = run(work, "--list", "--at", "12,20", "--all", "parts.bmp")
    boxes = [region_box(PARTS[0], 12, 20)] + reading_order(regions(PARTS[0]))
    numbers = [1] + list(range(3, len(boxes) + 2))
    want = "".join("res%d.bmp %d %d %d %d\n" % (n, b[0], b[1], b[2] - b[0] + 1, b[3] - b[1] + 1)
                   for n, b in zip(numbers, boxes))
    check(status == 0 and err == "", "status %d, stderr %r", status, err)
    check(out == want, "stdout %r, not %r", out, want)
    check(files(work) == before, "files %s", files(work))


def case_background(work):
    """--bg N makes N the background everywhere; index 0 is then a picture
    pixel. --bg auto prints what it chose before any cut, and the pictures
    keep every index as the sheet has it."""
    idx = np.full((30, 40), 7, np.uint8)
    idx[3:8, 3:9] = 0         # index 0 drawn in a sprite
    idx[5, 5] = 1
    idx[20:25, 30:33] = 9
    idx[29, 39] = 4           # one corner differs: three of four still agree
    sheet = sheet_in(work, (idx, distinct_palette()))
    boxes = reading_order(regions(idx, bg=7))
    for bg, prefix, first in (("7", "n", ""), ("auto", "a", "Background: 7\n")):
        status, out, err = run(work, "--bg", bg, "--all", "parts.bmp", prefix)
        check(status == 0, "status %d: %s", status, err)
        check(out == first + wrote("%s%d.bmp" % (prefix, i) for i in range(len(boxes))),
              "--bg %s: stdout %r", bg, out)
        expect_cuts(work, sheet, boxes, prefix)
    # no three corners agree: the border's most frequent index, lower on a tie
    idx2 = np.zeros((10, 10), np.uint8)
    idx2[0, :] = 3
    idx2[9, :] = 5
    idx2[:, 0] = 3
    idx2[:, 9] = 5
    idx2[0, 9], idx2[9, 0] = 6, 6
    sheet_in(work, (idx2, distinct_palette()), "border.bmp")
    status, out, _ = run(work, "--bg", "auto", "--list", "--at", "4,4", "border.bmp")
    check(status == 0 and out.startswith("Background: 3\n"), "stdout %r", out)
    # a palette PNG's one fully transparent index wins over its corners
    from PIL import Image
    idx3 = np.full((12, 12), 2, np.uint8)
    idx3[4:8, 4:8] = 6
    im = Image.fromarray(idx3, "P")
    im.putpalette(distinct_palette().flatten().tolist())
    im.save(str(work / "clear.png"), transparency=6)
    status, out, _ = run(work, "--bg", "auto", "--list", "--at", "0,0", "clear.png")
    check(status == 0 and out == "Background: 6\nres0.bmp 0 0 12 12\n", "stdout %r", out)


def case_merge_and_specks(work):
    """--merge D joins boxes at most D apart both ways, repeatedly;
    --min-pixels then drops cuts whose own regions are too small."""
    idx = np.zeros((30, 60), np.uint8)
    idx[2:6, 2:6] = 1         # 16 pixels
    idx[2:6, 8:10] = 2        # 8 pixels, 2 columns from the first
    idx[8:10, 11:13] = 3      # 4 pixels, 2 rows below the second: chains on
    idx[20, 40] = 4           # a speck, alone
    idx[2:4, 50:52] = 5       # 4 pixels, far away
    sheet = sheet_in(work, (idx, distinct_palette()))
    table = [
        (["--merge", "1"], [(2, 2, 5, 5), (8, 2, 9, 5), (50, 2, 51, 3), (11, 8, 12, 9),
                            (40, 20, 40, 20)]),
        (["--merge", "2"], [(2, 2, 12, 9), (50, 2, 51, 3), (40, 20, 40, 20)]),
        (["--merge", "2", "--min-pixels", "4"], [(2, 2, 12, 9), (50, 2, 51, 3)]),
        (["--min-pixels", "5"], [(2, 2, 5, 5), (8, 2, 9, 5)]),
    ]
    for i, (extra, want) in enumerate(table):
        prefix = "m%d_" % i
        status, out, err = run(work, "--all", *extra, "parts.bmp", prefix)
        check(status == 0, "%s: status %d %s", extra, status, err)
        check(out == wrote("%s%d.bmp" % (prefix, n) for n in range(len(want))), "%s: %r",
              extra, out)
        expect_cuts(work, sheet, want, prefix)


REFUSED = [
    # (arguments, the option the one line on stderr must name)
    (["--bogus"], "--bogus"),
    (["--at"], "--at"),
    (["--at", "3"], "--at"),
    (["--at", "3,x"], "--at"),
    (["--at", "-1,3"], "--at"),
    (["--at", "32768,0"], "--at"),
    (["--rect", "0,0,0,5"], "--rect"),
    (["--grid", "8"], "--grid"),
    (["--grid", "0x8"], "--grid"),
    (["--bg", "256", "--all"], "--bg"),
    (["--bg", "none", "--all"], "--bg"),
    (["--merge", "-2", "--all"], "--merge"),
    (["--min-pixels", "0", "--all"], "--min-pixels"),
    (["--min-pixels", "268435457", "--all"], "--min-pixels"),
    (["--order", "diagonal", "--all"], "--order"),
    (["--all", "--grid", "8x8"], "--all"),
    (["--keep-empty", "--all"], "--keep-empty"),
    (["--grid-offset", "1,1", "--all"], "--grid-offset"),
    (["--grid-gap", "1,1"], "--grid-gap"),
    (["--merge", "3"], "--merge"),
    (["--min-pixels", "3", "--grid", "8x8"], "--min-pixels"),
    (["--order", "rows", "--at", "1,1"], "--order"),
    (["--list"], "--list"),
    (["--all=yes"], "--all"),
    (["--zoom", "9"], "--zoom"),
    (["--zoom", "2", "--all"], "--zoom"),
    (["--at", "160,0"], "--at"),           # outside the 160x120 sheet
    (["--at", "1,1", "--rect", "150,110,11,5"], "--rect"),
]


def case_refused(work):
    """A bad option, a bad value or a point outside the sheet: one line on
    stderr naming the option, status 255, nothing written."""
    sheet_in(work)
    before = files(work)
    for argv, name in REFUSED:
        status, out, err = run(work, "parts.bmp", *argv)
        check(status == 255, "%s: status %d", argv, status)
        check(out == "" and err.count("\n") == 1 and name in err, "%s: %r %r", argv, out, err)
        check(files(work) == before, "%s: files %s", argv, files(work))
    status, out, err = run(work, "-x", "parts.bmp", "--all")
    check((status, out, err) == (255, "", "Unknown option: -x\n"), "-x: %d %r %r", status, out, err)
    check(files(work) == before, "-x: files %s", files(work))
    # after the sheet a word with one dash is a prefix or a type, as always
    status, out, _ = run(work, "parts.bmp", "-sp", "--at", "12,20")
    check(status == 0 and out == "Wrote: -sp0.bmp\n", "-sp: %d %r", status, out)
    # -- ends the options: what follows is a positional argument
    status, out, _ = run(work, "--at", "12,20", "--", "parts.bmp", "--x")
    check(status == 0 and out == "Wrote: --x0.bmp\n", "after --: %d %r", status, out)


def case_failures(work):
    """A sheet that can't be read is 254; a failed write stops the run with
    the interactive message and status, and what was written stays."""
    status, out, err = run(work, "--all", "missing.bmp")
    check((status, out, err) == (254, "", "Could not read bitmap\n"), "%d %r %r", status, out, err)
    sheet_in(work)
    for n in range(1000):
        if n != 5:
            (work / ("res%d.bmp" % n)).write_bytes(b"")
    status, out, err = run(work, "--all", "parts.bmp")
    check(status == 255 and out == "Wrote: res5.bmp\n", "%d %r", status, out)
    check(err == "You have too damn many pictures\n", "stderr %r", err)
    expect_picture(work / "res5.bmp", PARTS, reading_order(regions(PARTS[0]))[0])
    status, out, err = run(work, "--at", "12,20", "parts.bmp", "sp", "lbm")
    check((status, out, err) == (1, "", "Could not write picture\n"), "%d %r %r", status, out, err)


def case_no_server(work):
    """A DISPLAY naming a server that does not exist changes nothing."""
    sheet_in(work)
    status, out, err = run(work, "--at", "12,20", "parts.bmp", display=":99999")
    check((status, out, err) == (0, "Wrote: res0.bmp\n", ""), "%d %r %r", status, out, err)
    expect_picture(work / "res0.bmp", PARTS, region_box(PARTS[0], 12, 20))


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


if __name__ == "__main__":
    if "--pluk" in sys.argv:
        PLUK = os.path.abspath(sys.argv[sys.argv.index("--pluk") + 1])
    sys.exit(main(CASES, __doc__.split("\n")[0], session=False))
