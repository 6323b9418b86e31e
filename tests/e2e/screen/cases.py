#!/usr/bin/python3
"""cases: pluk as a user meets it, one case per run:

    cases.py --list
    cases.py --case NAME --pluk PATH --render PATH --display N

Each case gets its own Xvfb and folder (pluk_harness.session.Session) and checks what a
user would: the files written against the source, the exit status and
console lines, and the screen's own pixels.
"""
import subprocess
import sys
import time
from io import BytesIO
from pathlib import Path

import numpy as np
from PIL import Image

from pluk_harness.driver import main
from pluk_harness.session import (content_box, pointer_box, read_picture, region_box, screen_of,
                                  shown_rgb, to_indices, write_sheet)
from pluk_harness.sheets import PARTS, check, distinct_palette, expect_picture

HERE = Path(__file__).resolve().parent
SAMPLE = HERE.parent.parent.parent / "examples" / "sheet.bmp"
USAGE = ("Usage: pluk bitmap [result prefix] [result type]\n"
         "       If you want to specify a new file type (default is bmp)\n"
         "       you must specify a prefix, in the order above.\n")
STATUS_Y = 472  # the bottom text row of the 8-pixel font


# --- fixtures ----------------------------------------------------------------

BLOCK, RING, SQUARE, CORNER, EMPTY = (12, 20), (52, 20), (92, 12), (155, 110), (130, 80)


def open_sheet(s, sheet=PARTS, name="parts.bmp", args=()):
    """Writes the sheet into the folder, starts pluk on it and waits for it."""
    write_sheet(s.work / name, *sheet)
    s.start(name, *args)
    s.wait_ready(*sheet)
    return sheet


def band_screen(base, x1, y1, x2, y2):
    """The screen in indices with the outline of the box XORed with 255."""
    scr = base.copy()
    scr[y1, x1:x2 + 1] ^= 255
    scr[y2, x1:x2 + 1] ^= 255 if y2 != y1 else 0
    scr[y1 + 1:y2, x1] ^= 255
    scr[y1 + 1:y2, x2] ^= 255 if x2 != x1 else 0
    return scr


def screen_indices(sheet):
    idx = sheet[0]
    scr = np.zeros((480, 640), np.uint8)
    scr[:min(idx.shape[0], 480), :min(idx.shape[1], 640)] = idx[:480, :640]
    return scr


def drag_to(s, sheet, anchor, to):
    """Moves the held drag to `to` and waits for the band between anchor and
    it; returns the screen in indices."""
    pal = sheet[1]
    x1, x2 = sorted((anchor[0], to[0]))
    y1, y2 = sorted((anchor[1], to[1]))
    want = band_screen(screen_indices(sheet), x1, y1, x2, y2)
    s.move(*to)
    shot = s.wait_screen(shown_rgb(pal)[want], what="the band %s-%s" % (anchor, to))
    return to_indices(shot, pal), want, (x1, y1, x2, y2)


def begin_drag(s, sheet, anchor, buttons=(3,)):
    """Presses at anchor and waits for the drag's first band, one pixel
    there, so that later moves cannot reach pluk before the press does."""
    s.press(*anchor, *buttons)
    return drag_to(s, sheet, anchor, anchor)


def names(s):
    return sorted(p.name for p in s.work.iterdir())


def with_status(opts, scr, name, covered=None):
    """scr (indices) with the status line for name on the bottom text row,
    then the image's columns (covered) painted back over it."""
    text = render(opts, "Wrote: %s       " % name)
    out = scr.copy()
    out[STATUS_Y:, :text.shape[1]] = text
    if covered:
        out[STATUS_Y:, :covered] = scr[STATUS_Y:, :covered]
    return out


def render(opts, text):
    """The library's rendering of text: colour 255 on 0, as indices."""
    out = subprocess.run([opts.render, text], capture_output=True, check=True).stdout
    return np.array(Image.open(BytesIO(out)), dtype=np.uint8)


# --- start-up failures -----------------------------------------------------

def jpeg_file(path):
    Image.new("RGB", (8, 8)).save(path)


HELP_OPTIONS = ("--at X,Y", "--rect X,Y,W,H", "--all", "--auto", "--grid WxH", "--grid-offset X,Y",
                "--grid-gap X,Y", "--keep-empty", "--merge D", "--min-pixels N",
                "--order rows|cols", "--list", "--bg N|auto", "--meta FILE", "--meta-format NAME",
                "--anim rows|cols", "--anim-names A,B,...", "--fps N", "--pivot P", "--zoom N",
                "--preview", "--help", "--version")


def help_text(out):
    """--help: the usage lines first, then one line for every option."""
    lines = out.splitlines()
    return out.startswith(USAGE) and all(
        any(line.lstrip().startswith(opt + " ") for line in lines) for opt in HELP_OPTIONS)


STARTUP = {
    # name: (arguments, files to make, status, stdout, stderr)
    "usage": ((), {}, 255, USAGE, ""),
    "help": (("-h",), {}, 0, help_text, ""),
    "long_help": (("sp", "--help"), {}, 0, help_text, ""),
    "version": (("--version",), {}, 0, "pluk 1.0.0\n", ""),
    "missing_image": (("nosuch.bmp",), {}, 254, "", "Could not read bitmap\n"),
    "unreadable_image": (("junk.bmp",), {"junk.bmp": b"BM not a bitmap at all"}, 254, "",
                         "Could not read bitmap\n"),
    "unknown_extension": (("sheet.jpg",), {"sheet.jpg": jpeg_file}, 254, "",
                          "Could not read bitmap\n"),
    "long_prefix": (("parts.bmp", "abcdefgh"), {"parts.bmp": PARTS}, 255, "",
                    "Result prefix is longer than 7 characters\n"),
    "long_type": (("parts.bmp", "sp", "abcd"), {"parts.bmp": PARTS}, 255, "",
                  "Result type is longer than 3 characters\n"),
}


def case_no_display(s, opts):
    """With no X server to talk to, pluk fails with a message, not a crash."""
    write_sheet(s.work / "parts.bmp", *PARTS)
    s.start("parts.bmp", env={"DISPLAY": ":99999"})  # no such server
    status = s.wait_exit()
    check(status == 255, "status %d%s", status, " (killed by a signal)" if status < 0 else "")
    check(s.stderr() == "Could not start the graphics library\n", "stderr %r", s.stderr())
    check(names(s) == ["parts.bmp"], "files: %s", names(s))


def make_files(s, files):
    for name, what in files.items():
        if isinstance(what, bytes):
            (s.work / name).write_bytes(what)
        elif callable(what):
            what(s.work / name)
        else:
            write_sheet(s.work / name, *what)


def startup_case(name):
    args, files, status, out, err = STARTUP[name]

    def run(s, opts):
        make_files(s, files)
        before = names(s)
        s.start(*args)
        got = s.wait_exit()
        check(got == status, "status %d, not %d; stderr %r", got, status, s.stderr())
        if callable(out):
            check(out(s.stdout()), "stdout %r", s.stdout())
        else:
            check(s.stdout() == out, "stdout %r, not %r", s.stdout(), out)
        check(s.stderr() == err, "stderr %r, not %r", s.stderr(), err)
        check(names(s) == before, "files changed: %s", names(s))
    return run


# --- left clicks --------------------------------------------------------------

CLICKS = {
    # sheet: [(point, what, a check of the box the oracle found)]
    "sheet.bmp": [
        ((30, 25), "a slime", lambda b: b[2] - b[0] > 20),
        ((74, 30), "another slime", lambda b: b[0] > 50),
        ((126, 34), "a ring round a hole", lambda b: b[0] <= 126 and b[2] >= 154),
        ((200, 30), "two gems meeting at a corner, as one", lambda b: b == (190, 20, 231, 41)),
        ((5, 150), "a disc cut by the left border", lambda b: b[0] == 0),
        ((23, 84), "a coin", lambda b: b[2] - b[0] < 10),
        ((300, 190), "background, 1x1", lambda b: b[0] == b[2] and b[1] == b[3]),
    ],
    "parts.bmp": [
        (SQUARE, "two squares meeting at a corner, as one", lambda b: b == (90, 10, 105, 25)),
        (CORNER, "a block against two borders", lambda b: b == (150, 100, 159, 119)),
        (BLOCK, "a block holding the marking colour", lambda b: b == (10, 10, 29, 24)),
    ],
}


def case_clicks(s, opts):
    """Left clicks: each file is the box of the 8-connected picture, pixel
    for pixel, with the sheet's palette; numbers go on across runs."""
    (s.work / "sheet.bmp").write_bytes(SAMPLE.read_bytes())
    write_sheet(s.work / "parts.bmp", *PARTS)
    n = 0
    for name, clicks in CLICKS.items():
        sheet = read_picture(s.work / name)
        s.start(name)
        s.wait_ready(*sheet)
        lines = []
        for point, what, sane in clicks:
            box = region_box(sheet[0], *point)
            check(sane(box), "fixture: %s at %s has box %s", what, point, box)
            s.click(*point)
            file = "res%d.bmp" % n
            expect_picture(s.wait_written(file), sheet, box)
            if what.startswith("a ring"):
                hole = read_picture(s.work / file)[0][34 - box[1], 140 - box[0]]
                check(hole == 0, "the ring's hole is not background")
            lines.append("Wrote: " + file)
            n += 1
        check(s.quit() == 0, "Escape did not end with status 0")
        check(s.stdout().splitlines() == lines, "stdout %r", s.stdout())
        check(s.stderr() == "", "stderr %r", s.stderr())


def case_key_then_click(s, opts):
    """A key that is not Escape is ignored and the mouse still works."""
    open_sheet(s)
    for n, (name, point) in enumerate([("x", BLOCK), ("Return", RING), ("9", SQUARE)]):
        s.key(name)
        s.click(*point)
        expect_picture(s.wait_written("res%d.bmp" % n), PARTS, region_box(PARTS[0], *point))
    check(s.quit() == 0, "Escape did not end with status 0")


# --- rubber band ------------------------------------------------------------------

def case_rubber_band(s, opts):
    """The band is the source XOR 255 on its outline only, follows the
    pointer, and on release the rectangle is shrunk to its content."""
    open_sheet(s)
    anchor = (20, 5)
    begin_drag(s, PARTS, anchor)
    for to in [(75, 35), (100, 60), (64, 30)]:  # growing, then shrinking over sprites
        got, want, (x1, y1, x2, y2) = drag_to(s, PARTS, anchor, to)
        base = screen_indices(PARTS)
        ring = np.zeros(base.shape, bool)
        ring[y1:y2 + 1, x1:x2 + 1] = True
        ring[y1 + 1:y2, x1 + 1:x2] = False
        check(np.array_equal(got[ring], base[ring] ^ 255), "outline is not the source XOR 255")
        check(np.array_equal(got[~ring], base[~ring]), "pixels off the outline changed")
    s.up(3)
    box = content_box(PARTS[0], 20, 5, 64, 30)
    check(box == (20, 10, 64, 30), "fixture: content box %s", box)
    expect_picture(s.wait_written("res0.bmp"), PARTS, box)
    check(s.quit() == 0, "Escape did not end with status 0")


def case_press_still(s, opts):
    """A right press without movement takes the pixel under the pointer."""
    open_sheet(s)
    for n, point in enumerate([BLOCK, EMPTY]):
        begin_drag(s, PARTS, point)
        s.up(3)
        x, y = point
        expect_picture(s.wait_written("res%d.bmp" % n), PARTS, (x, y, x, y))
    check(s.quit() == 0, "Escape did not end with status 0")


def case_both_buttons(s, opts):
    """Both buttons start the rectangle capture; it ends when both are up."""
    open_sheet(s)
    anchor = (12, 12)
    begin_drag(s, PARTS, anchor, (3, 1))
    drag_to(s, PARTS, anchor, (100, 22))
    s.up(3)
    drag_to(s, PARTS, anchor, (104, 26))  # the left button alone keeps it going
    s.up(1)
    box = content_box(PARTS[0], 12, 12, 104, 26)
    check(box != region_box(PARTS[0], *anchor), "fixture: the region and the box agree")
    expect_picture(s.wait_written("res0.bmp"), PARTS, box)
    check(s.quit() == 0, "Escape did not end with status 0")


def case_background_option(s, opts):
    """--bg on the screen: a click and a drag treat that index as background
    and index 0 as a picture pixel, and the files keep every index."""
    idx = np.full((60, 80), 9, np.uint8)
    idx[10:20, 10:20] = 0                  # drawn in index 0
    idx[14:16, 20:30] = 33                 # a part joined to it
    idx[40:45, 50:55] = 44
    sheet = (idx, distinct_palette())
    open_sheet(s, sheet, "bg.bmp", ("--bg", "9"))
    s.click(12, 12)
    expect_picture(s.wait_written("res0.bmp"), sheet, (10, 10, 29, 19))
    begin_drag(s, sheet, (45, 35))
    drag_to(s, sheet, (45, 35), (70, 50))
    s.up(3)
    expect_picture(s.wait_written("res1.bmp"), sheet, (50, 40, 54, 44))
    check(s.quit() == 0, "Escape did not end with status 0")


def case_escape_in_drag(s, opts):
    """Escape held when the buttons come up: nothing written, status 0."""
    open_sheet(s)
    anchor = (12, 12)
    begin_drag(s, PARTS, anchor)
    drag_to(s, PARTS, anchor, (70, 40))
    s.key_down("Escape")
    s.wait_screen(screen_of(*PARTS), [pointer_box(70, 40)], what="the band gone")
    s.up(3)
    status = s.wait_exit()
    s.key_up("Escape")
    check(status == 0, "status %d after Escape", status)
    check(names(s) == ["parts.bmp"], "files: %s", names(s))


# --- names and types ----------------------------------------------------------

NAMING = {
    # name: (arguments after the sheet, files there before, names written by clicks)
    "names_prefix_type": (("sp", "pcx"), [], ["sp0.pcx", "sp1.pcx"]),
    "names_upper_case_type": (("sp", "TGA"), [], ["sp0.TGA", "sp1.TGA"]),
    "names_longest": (("abcdefg", "bmp"), [], ["abcdefg0.bmp"]),
    "names_fill_gaps": ((), ["res0.bmp", "res2.bmp"], ["res1.bmp", "res3.bmp", "res4.bmp"]),
}


def naming_case(name):
    args, present, written = NAMING[name]

    def run(s, opts):
        for p in present:
            (s.work / p).write_bytes(b"taken")
        open_sheet(s, args=args)
        points = [BLOCK, RING, SQUARE]
        for point, file in zip(points, written):
            s.click(*point)
            expect_picture(s.wait_written(file), PARTS, region_box(PARTS[0], *point))
        check(s.quit() == 0, "Escape did not end with status 0")
        check(names(s) == sorted(present + written + ["parts.bmp"]), "files: %s", names(s))
        for p in present:
            check((s.work / p).read_bytes() == b"taken", "%s was overwritten", p)
    return run


def case_unwritable_type(s, opts):
    """lbm is read but not written: status 1, the message, no file left."""
    open_sheet(s, args=("res", "lbm"))
    s.click(*BLOCK)
    status = s.wait_exit()
    check(status == 1, "status %d, not 1", status)
    check(s.stderr() == "Could not write picture\n", "stderr %r", s.stderr())
    check("Wrote" not in s.stdout(), "stdout %r", s.stdout())
    check(names(s) == ["parts.bmp"], "files left: %s", names(s))


def case_too_many(s, opts):
    """With all 1000 names taken: the message and status 255."""
    for n in range(1000):
        (s.work / ("res%d.bmp" % n)).write_bytes(b"")
    open_sheet(s)
    s.click(*BLOCK)
    status = s.wait_exit()
    check(status == 255, "status %d, not 255", status)
    check(s.stderr() == "You have too damn many pictures\n", "stderr %r", s.stderr())
    check(len(names(s)) == 1001, "files: %d", len(names(s)))
    check(all((s.work / ("res%d.bmp" % n)).stat().st_size == 0 for n in range(1000)),
          "a taken name was written")


# --- the screen ------------------------------------------------------------

def case_status_line(s, opts):
    """The status line is the library's rendering of "Wrote: NAME" and seven
    spaces, which blank the tail of a longer name shown before; a later
    drag wipes it."""
    for n in range(10):
        (s.work / ("res%d.bmp" % n)).write_bytes(b"taken")
    open_sheet(s)
    want = screen_indices(PARTS)
    for point, name in [(BLOCK, "res10.bmp"), (RING, "res5.bmp")]:
        if name == "res5.bmp":
            (s.work / name).unlink()  # a gap: the next name is shorter
        s.click(*point)
        s.wait_written(name)
        text = render(opts, "Wrote: %s       " % name)
        check(text.shape == (8, 8 * (14 + len(name))) and (text == 255).sum() > 100,
              "the library's rendering is %s with %d lit pixels", text.shape, (text == 255).sum())
        want = with_status(opts, want, name)
        s.wait_screen(shown_rgb(PARTS[1])[want], [pointer_box(*point)],
                      what="the status line for %s" % name)
    begin_drag(s, PARTS, EMPTY)  # its first frame shows the whole sheet: no status line
    drag_to(s, PARTS, EMPTY, (140, 95))
    s.up(3)
    s.wait_screen(screen_of(*PARTS), [pointer_box(140, 95)], what="the plain sheet")
    check(s.quit() == 0, "Escape did not end with status 0")
    check(len(names(s)) == 12, "an empty drag wrote: %s", names(s))
    for name, point in [("res10.bmp", BLOCK), ("res5.bmp", RING)]:
        expect_picture(s.work / name, PARTS, region_box(PARTS[0], *point))


def tall():
    """120x700: taller than the screen, narrower than the status line."""
    idx = np.zeros((700, 120), np.uint8)
    yy, xx = np.mgrid[0:700, 0:120]
    shade = (1 + (xx * 3 + yy * 5) % 254).astype(np.uint8)
    for mask in [(xx >= 10) & (xx < 40) & (yy >= 100) & (yy < 140),    # all on the screen
                 (xx >= 50) & (xx < 90) & (yy >= 440) & (yy < 560),    # crosses its bottom
                 (xx >= 10) & (xx < 20) & (yy >= 600)]:                # off the screen
        idx[mask] = shade[mask]
    return idx, distinct_palette()


def case_tall_image(s, opts):
    """A click on the visible part of an image taller than the screen takes
    the picture, also where it goes on below the screen; the status line
    stays only where the image does not cover the bottom row."""
    sheet = open_sheet(s, tall(), "tall.bmp")
    for n, point in enumerate([(20, 120), (60, 450)]):
        s.click(*point)
        name = "res%d.bmp" % n
        box = region_box(sheet[0], *point)
        expect_picture(s.wait_written(name), sheet, box)
        want = with_status(opts, screen_indices(sheet), name, covered=120)
        s.wait_screen(shown_rgb(sheet[1])[want], [pointer_box(*point)],
                      what="the sheet over the status line")
    check(box[3] == 559, "fixture: box %s", box)
    check(s.quit() == 0, "Escape did not end with status 0")


def case_true_colour(s, opts):
    """A 24-bit image has no background: a click takes all of it, and the
    file's pixels and palette are what the screen shows."""
    yy, xx = np.mgrid[0:48, 0:64]
    rgb = np.stack([xx * 4, yy * 5, (xx + yy) * 2], axis=2).astype(np.uint8)
    rgb[20:28, 20:28] = 0  # black is a colour here, not background
    Image.fromarray(rgb, "RGB").save(s.work / "photo.bmp")
    s.start("photo.bmp")
    s.wait_taken(64, 48)
    s.click(5, 5)
    got, pal = read_picture(s.wait_written("res0.bmp"))
    check(got.shape == (48, 64), "the picture is %dx%d, not the whole 64x48", got.shape[1],
          got.shape[0])
    check(got.min() > 0, "the fitted image has background pixels")
    want = shown_rgb(pal)[with_status(opts, screen_indices((got, pal)), "res0.bmp")]
    s.wait_screen(want, [pointer_box(5, 5)], what="the screen showing the file's colours")
    error = np.abs(shown_rgb(pal)[got].astype(int) - rgb).mean()
    check(error < 8, "the fitted colours are %.1f levels off the image's on average", error)
    check(s.quit() == 0, "Escape did not end with status 0")


def case_png(s, opts):
    """An 8-bit PNG sheet keeps its indices and palette, and type png writes
    an 8-bit palette PNG of them; a true-colour PNG is fitted to a palette."""
    open_sheet(s, PARTS, "parts.png", ("sp", "png"))
    s.click(*RING)
    expect_picture(s.wait_written("sp0.png"), PARTS, region_box(PARTS[0], *RING))
    s.click(*CORNER)
    expect_picture(s.wait_written("sp1.png"), PARTS, region_box(PARTS[0], *CORNER))
    check(s.quit() == 0, "Escape did not end with status 0")

    yy, xx = np.mgrid[0:40, 0:50]
    rgb = np.stack([xx * 5, yy * 6, (xx + yy) * 2], axis=2).astype(np.uint8)
    Image.fromarray(rgb, "RGB").save(s.work / "photo.png")
    s.start("photo.png", "ph", "png")
    s.wait_taken(50, 40)
    s.click(3, 3)
    got, pal = read_picture(s.wait_written("ph0.png"))
    check(got.shape == (40, 50) and got.min() > 0, "the fitted picture is %s, min %d",
          got.shape, got.min())
    check(s.quit() == 0, "Escape did not end with status 0")


def png_chunks(path):
    """{type: data} of the chunks of a PNG file, the first of each type."""
    data, at, chunks = path.read_bytes(), 8, {}
    while at + 8 <= len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        chunks.setdefault(data[at + 4:at + 8], data[at + 8:at + 8 + length])
        at += 12 + length
    return chunks


def save_palette_image(path, sheet, **options):
    idx, pal = sheet
    im = Image.fromarray(idx, "P")
    im.putpalette(pal.flatten().tolist())
    im.save(path, **options)


def case_trns_png(s, opts):
    """A palette PNG with transparency opens as 8 bits, with its indices and
    palette; a sprite cut from it into a PNG picture has the sheet's indices,
    palette and tRNS bytes."""
    alpha = bytes([0] + [255] * 6 + [100])  # index 0 clear, 7 partly
    save_palette_image(s.work / "parts.png", PARTS, transparency=alpha)
    s.start("parts.png", "sp", "png")
    s.wait_ready(*PARTS)
    s.click(*RING)
    path = s.wait_written("sp0.png")
    expect_picture(path, PARTS, region_box(PARTS[0], *RING))
    trns = png_chunks(path).get(b"tRNS")
    check(trns == alpha, "the picture's tRNS is %r, not the sheet's %r", trns, alpha)
    check(s.quit() == 0, "Escape did not end with status 0")


def case_transparent(s, opts):
    """--transparent on the screen: a click's PNG picture marks the
    background --bg chose transparent, and only it; indices and palette stay."""
    idx = np.full((60, 80), 9, np.uint8)
    idx[10:20, 10:20] = 0                  # drawn in index 0
    idx[40:45, 50:55] = 44
    sheet = (idx, distinct_palette())
    write_sheet(s.work / "bg.bmp", *sheet)
    s.start("bg.bmp", "t", "png", "--bg", "9", "--transparent")
    s.wait_ready(*sheet)
    s.click(12, 12)
    path = s.wait_written("t0.png")
    expect_picture(path, sheet, (10, 10, 19, 19))
    trns = png_chunks(path).get(b"tRNS")
    check(trns == bytes([255] * 9 + [0]), "the picture's tRNS is %r", trns)
    check(s.quit() == 0 and s.stderr() == "", "stderr %r", s.stderr())


def case_gif(s, opts):
    """An interlaced GIF sheet with a transparent index opens with its indices
    and palette; type gif writes them, and the transparent index."""
    save_palette_image(s.work / "parts.gif", PARTS, interlace=True, transparency=0, optimize=False)
    s.start("parts.gif", "sp", "gif")
    s.wait_ready(*PARTS)
    s.click(*SQUARE)
    path = s.wait_written("sp0.gif")
    expect_picture(path, PARTS, region_box(PARTS[0], *SQUARE))
    with Image.open(path) as im:
        check(im.info.get("transparency") == 0, "the picture's transparent index is %r",
              im.info.get("transparency"))
    check(s.quit() == 0, "Escape did not end with status 0")


def case_idle_cpu(s, opts):
    """Waiting for input, and waiting for the buttons to come up, pluk gives
    the processor away."""
    open_sheet(s)

    def share(seconds=2.0):
        c0, l0, t0 = s.cpu_seconds(), s.loop_cpu_seconds(), time.monotonic()
        time.sleep(seconds)  # the span measured over, not a wait for pluk
        t = time.monotonic() - t0
        return (s.cpu_seconds() - c0) / t, (s.loop_cpu_seconds() - l0) / t
    whole_idle, idle = share()
    s.press(*EMPTY)
    s.wait_written("res0.bmp")
    whole_held, held = share()
    s.up(1)
    print("pluk's loop used %.1f%% of a core idle, %.1f%% with a button held "
          "(the whole process %.1f%% and %.1f%%)"
          % (idle * 100, held * 100, whole_idle * 100, whole_held * 100))
    check(idle <= 0.05, "idle pluk used %.0f%% of a core", idle * 100)
    check(held <= 0.05, "pluk waiting for the button to come up used %.0f%% of a core",
          held * 100)
    check(s.quit() == 0, "Escape did not end with status 0")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}
CASES.update({name: startup_case(name) for name in STARTUP})
CASES.update({name: naming_case(name) for name in NAMING})


if __name__ == "__main__":
    sys.exit(main(CASES, __doc__.split("\n")[0]))
