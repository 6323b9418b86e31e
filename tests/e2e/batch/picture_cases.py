"""picture_cases: pictures made to drop into engines: the background written
transparent, the sheet copied as a PNG atlas, names from a template or a
list, and a picture cut twice written once.

Each case runs the real pluk with no display in a folder of its own and
checks the files against crops of the sheet, their palettes and their
transparency, the lines on stdout and stderr and the exit status.

    picture_cases.py --list
    picture_cases.py --case NAME --pluk PATH --display N
"""
import csv
import json
import os
import subprocess
import sys

import numpy as np
from PIL import Image

from pluk_harness.driver import main
from pluk_harness.session import read_picture, write_sheet
from pluk_harness.sheets import check, distinct_palette, expect_picture


def run(work, *args):
    """pluk's (status, stdout, stderr) for args, run in work."""
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    p = subprocess.run([PLUK, *map(str, args)], cwd=work, env=env, capture_output=True,
                       text=True, errors="surrogateescape", timeout=120)
    return p.returncode, p.stdout, p.stderr


def files(work):
    """The names in work, the index's lock beside it left out."""
    return sorted(p.name for p in work.iterdir() if not p.name.endswith(".lock"))


def wrote(names):
    return "".join("Wrote: %s\n" % n for n in names)


def frames_sheet(work, name="frames.bmp", bg=0):
    """Three rows of 8x8 cells on a 10-pixel pitch: row 0 holds A B A, row 1
    B B C, row 2 A and an empty cell; A, B and C differ, so that each cell's
    sprite is the same picture as every other cell of its letter."""
    idx = np.full((30, 30), bg, np.uint8)
    shapes = {"A": [(1, 1, 6, 6, 3), (2, 2, 3, 3, 4)],
              "B": [(1, 1, 6, 6, 5), (4, 4, 5, 6, 0 if bg else 6)],
              "C": [(0, 0, 7, 7, 7)]}
    for row, letters in enumerate(["ABA", "BBC", "A."]):
        for col, letter in enumerate(letters):
            for l, t, r, b, v in shapes.get(letter, []):
                idx[row * 10 + t:row * 10 + b + 1, col * 10 + l:col * 10 + r + 1] = v
    return write_sheet(work / name, idx, distinct_palette())


def cells(rows):
    """The boxes of --grid 8x8 --grid-gap 2,2 in reading order, with their
    row and column, for the cells that are not empty."""
    return [((c * 10, r * 10, c * 10 + 7, r * 10 + 7), r, c)
            for r, letters in enumerate(rows) for c, l in enumerate(letters) if l != "."]


GRID = ["--grid", "8x8", "--grid-gap", "2,2"]
LETTERS = ["ABA", "BBC", "A."]


def transparency(path):
    """The indices a picture marks fully transparent."""
    im = Image.open(path)
    t = im.info.get("transparency")
    if t is None:
        return []
    if isinstance(t, int):
        return [t]
    return [i for i, a in enumerate(t) if a == 0]


# --- cases -------------------------------------------------------------------

def case_transparent(work):
    """--transparent marks the background index, and only it, in PNG and GIF
    pictures; every index and entry stays. BMP, PCX and TGA are written as
    without it, and the run says so once."""
    for bg in (0, 9):
        sheet = frames_sheet(work, "f%d.bmp" % bg, bg)
        for ext in ("png", "gif"):
            prefix = "t%d%s" % (bg, ext)
            status, out, err = run(work, "--transparent", "--bg", bg, *GRID, "f%d.bmp" % bg,
                                   prefix, ext)
            want = cells(LETTERS)
            check(status == 0 and err == "", "%s: %d %r", prefix, status, err)
            check(out == wrote("%s%d.%s" % (prefix, n, ext) for n in range(len(want))),
                  "%s: %r", prefix, out)
            for n, (box, _, _) in enumerate(want):
                path = work / ("%s%d.%s" % (prefix, n, ext))
                expect_picture(path, sheet, box)
                check(transparency(path) == [bg], "%s marks %s", path.name, transparency(path))
    # a sheet's own transparency stays beside the background's in a PNG; a
    # GIF holds one transparent index: the background
    idx, pal = sheet
    im = Image.fromarray(idx, "P")
    im.putpalette(pal.flatten().tolist())
    im.save(work / "own.png", transparency=bytes([255] * 5 + [0] + [128] * 3))
    for ext, marks in (("png", [0, 5]), ("gif", [0])):
        status, out, err = run(work, "--transparent", *GRID, "own.png", "own" + ext, ext)
        check(status == 0 and transparency(work / ("own%s0.%s" % (ext, ext))) == marks,
              "own %s: %d %r %s", ext, status, err, transparency(work / ("own%s0.%s" % (ext, ext))))
    alpha = Image.open(work / "ownpng0.png").info["transparency"]
    check(alpha[:9] == bytes([0, 255, 255, 255, 255, 0, 128, 128, 128]), "alpha %r", alpha)
    # without it nothing is transparent; a type with no room says so once
    status, out, _ = run(work, *GRID, "f0.bmp", "plain", "png")
    check(status == 0 and transparency(work / "plain0.png") == [], "plain: %r", out)
    for ext in ("bmp", "pcx", "tga"):
        run(work, *GRID, "f0.bmp", "was", ext)
        status, out, err = run(work, "--transparent", *GRID, "f0.bmp", "now", ext)
        check(status == 0 and err == "Pictures of type %s cannot be transparent; written as "
              "they are\n" % ext, "%s: %d %r", ext, status, err)
        for n in range(len(cells(LETTERS))):
            a, b = (work / ("%s%d.%s" % (p, n, ext)) for p in ("was", "now"))
            check(a.read_bytes() == b.read_bytes(), "%s differs from %s", b.name, a.name)


def case_atlas(work):
    """--atlas writes the sheet as a palette PNG with the same indices and
    palette (transparent with --transparent), the index's image names it
    from the index's folder, a second run replaces it, and it is never the
    sheet itself or anything but a PNG."""
    sheet = frames_sheet(work)
    idx, pal = sheet
    (work / "out").mkdir()
    status, out, err = run(work, "--atlas", "out/atlas.png", "--meta", "out/cuts.json", *GRID,
                           "frames.bmp", "f", "png")
    check(status == 0 and err == "", "status %d %r", status, err)
    got, got_pal = read_picture(work / "out" / "atlas.png")
    check(np.array_equal(got, idx) and np.array_equal(got_pal, pal), "atlas differs from sheet")
    check(Image.open(work / "out" / "atlas.png").mode == "P", "atlas is no palette PNG")
    check(transparency(work / "out" / "atlas.png") == [], "atlas transparent without asking")
    doc = json.loads((work / "out" / "cuts.json").read_text())
    check(doc["meta"]["image"] == "atlas.png", "meta.image %r", doc["meta"]["image"])
    # every frame of the index drawn from the atlas is the picture
    for name, entry in doc["frames"].items():
        f = entry["frame"]
        crop = got[f["y"]:f["y"] + f["h"], f["x"]:f["x"] + f["w"]]
        check(np.array_equal(read_picture(work / name)[0], crop), "%s against the atlas", name)
    # again, transparent: the atlas and the index are replaced and merged
    status, out, err = run(work, "--transparent", "--atlas", "out/atlas.png", "--meta",
                           "out/cuts.json", *GRID, "frames.bmp", "g", "png")
    check(status == 0 and err == "", "second run %d %r", status, err)
    check(transparency(work / "out" / "atlas.png") == [0], "atlas not transparent")
    check(np.array_equal(read_picture(work / "out" / "atlas.png")[0], idx), "atlas indices")
    doc = json.loads((work / "out" / "cuts.json").read_text())
    check(len(doc["frames"]) == 2 * len(cells(LETTERS)), "merged %d", len(doc["frames"]))
    # a PNG sheet: the atlas keeps the sheet's own transparency
    write_sheet(work / "p.png", idx, pal)
    im = Image.open(work / "p.png")
    im.save(work / "clear.png", transparency=5)
    status, _, err = run(work, "--atlas", "clear-atlas.png", "--at", "12,12", "clear.png", "c")
    check(status == 0 and transparency(work / "clear-atlas.png") == [5], "%d %r", status, err)
    before = files(work)
    for argv, line in [(["--atlas", "frames.png"], "Option --atlas needs a file ending in .png\n"),
                       (["--atlas", "a.bmp"], "Option --atlas needs a file ending in .png\n"),
                       (["--atlas", "clear.png"], "Option --atlas names the sheet itself: "
                        "clear.png\n"),
                       (["--atlas", "x.png"], "Option --atlas needs --at, --rect, --all or "
                        "--grid\n")]:
        sheet_name = "clear.png" if "clear.png" in argv else "frames.bmp"
        cut = [] if argv[1] == "x.png" else ["--all"]
        if argv[1] == "frames.png":
            argv = ["--atlas", "frames"]
        status, out, err = run(work, *argv, *cut, sheet_name)
        check(status == 255 and out == "" and err == line, "%s: %d %r %r", argv, status, out, err)
        check(files(work) == before, "%s: files %s", argv, files(work))


def case_names(work):
    """--name: each field of a grid's cells and of every region, padding,
    the type's extension; --names gives the names in order; neither numbers
    nor replaces anything."""
    frames_sheet(work)
    sheet = frames_sheet(work)
    want = cells(LETTERS)
    status, out, err = run(work, "--name", "hero_{row}_{col:02}_{n:03}_{x}_{y}_{w}x{h}", *GRID,
                           "frames.bmp", "ignored", "png")
    names = ["hero_%d_%02d_%03d_%d_%d_8x8.png" % (r, c, n, b[0], b[1])
             for n, (b, r, c) in enumerate(want)]
    check(status == 0 and err == "" and out == wrote(names), "%d %r %r", status, out, err)
    for name, (box, _, _) in zip(names, want):
        expect_picture(work / name, sheet, box)
    # the cell's own row and column read by columns too; {anim} is its row
    status, out, _ = run(work, "--name", "{anim}_{frame}", "--order", "cols", *GRID, "frames.bmp")
    by_cols = sorted(want, key=lambda w: (w[2], w[1]))
    check(out == wrote("row%d_%d.bmp" % (r, c) for _, r, c in by_cols), "cols: %r", out)
    # every region: its band and its place in it
    status, out, _ = run(work, "--name", "all_{row}_{col}", "--all", "frames.bmp")
    regions = ["all_%d_%d.bmp" % (r, c) for r, n in enumerate((3, 3, 1)) for c in range(n)]
    check(status == 0 and out == wrote(regions), "all: %d %r", status, out)
    # --names: one line a cut, CRLF or LF
    (work / "list.txt").write_bytes(b"".join(b"walk %d\r\n" % i for i in range(len(want))))
    status, out, err = run(work, "--names", "list.txt", *GRID, "frames.bmp", "x", "gif")
    check(status == 0 and out == wrote("walk %d.gif" % i for i in range(len(want))), "%r %r",
          out, err)
    # --list prints the template's names and writes nothing
    before = files(work)
    status, out, _ = run(work, "--list", "--name", "l{n}", *GRID, "frames.bmp")
    check(out == "".join("l%d.bmp %d %d 8 8\n" % (n, b[0], b[1]) for n, (b, _, _) in
                         enumerate(want)) and files(work) == before, "list: %r", out)


def case_names_of_animations(work):
    """With --anim, {anim} and {frame} are the cut's animation and frame in
    the index, and a duplicate keeps its place in its animation."""
    frames_sheet(work)
    status, out, err = run(work, *GRID, "--anim", "cols", "--anim-names", "a,b,c", "--meta",
                           "cuts.json", "--name", "{anim}_{frame:02}", "--dedupe", "frames.bmp",
                           "x", "png")
    check(status == 0 and err == "", "%d %r", status, err)
    check(out == "Wrote: a_00.png\nWrote: b_00.png\nSame: c_00.png as a_00.png\n"
          "Same: a_01.png as b_00.png\nSame: b_01.png as b_00.png\nWrote: c_01.png\n"
          "Same: a_02.png as a_00.png\n", "stdout %r", out)
    doc = json.loads((work / "cuts.json").read_text())
    check(doc["animations"] == {"a": ["a_00.png", "a_01.png", "a_02.png"],
                                "b": ["b_00.png", "b_01.png"], "c": ["c_00.png", "c_01.png"]},
          "animations %s", doc["animations"])
    check(doc["frames"]["a_01.png"]["duplicateOf"] == "b_00.png", "%s", doc["frames"]["a_01.png"])


def case_many_names(work):
    """With a template there is no limit of 1000 names: a sheet of 10,000
    sprites is cut in one run, and listed in one."""
    idx = np.zeros((200, 200), np.uint8)
    idx[::2, ::2] = (np.arange(10000).reshape(100, 100) % 250 + 1).astype(np.uint8)
    sheet = write_sheet(work / "many.bmp", idx, distinct_palette())
    (work / "out").mkdir()
    status, out, err = run(work, "--list", "--all", "--name", "s{n:05}", "many.bmp")
    lines = out.splitlines()
    check(status == 0 and len(lines) == 10000 and lines[-1] == "s09999.bmp 198 198 1 1",
          "list: %d %r %s", status, err, lines[-1:])
    status, out, err = run(work / "out", "--grid", "2x2", "--name", "{row:03}_{col:03}",
                           "../many.bmp")
    check(status == 0 and err == "" and out.count("Wrote: ") == 10000, "%d %r", status, err)
    check(len(files(work / "out")) == 10000, "%d files", len(files(work / "out")))
    expect_picture(work / "out" / "099_099.bmp", sheet, (198, 198, 199, 199))
    expect_picture(work / "out" / "000_000.bmp", sheet, (0, 0, 1, 1))


REFUSED = [
    # (arguments, the one line on stderr)
    (["--name", "x{bad}", "--all"], "Option --name has an unknown field: x{bad}\n"),
    (["--name", "a/{n}", "--all"], "Option --name cannot hold a '/': a/{n}\n"),
    (["--name", "{n:2}", "--all"], "Option --name has an unknown field: {n:2}\n"),
    (["--name", "a}", "--all"], "Option --name has a '}' outside a field: a}\n"),
    (["--name", "{row}", "--at", "1,1"],
     "Option --name: the fields of rows need --all or --grid alone\n"),
    (["--name", "same", "--all"], "Two cuts would be named same.bmp\n"),
    (["--name", "{x}", "--all"], "Two cuts would be named 1.bmp\n"),
    (["--name", "taken{n}", "--all"], "Name taken: taken3.bmp\n"),
    (["--names", "two.txt", "--all"], "Option --names gives 2 names for 7 cuts\n"),
    (["--names", "slash.txt", "--all"], "Option --names needs one name a line, with no '/': "
     "a/b\n"),
    (["--names", "missing.txt", "--all"], "Could not read names: missing.txt\n"),
    (["--names", "two.txt", "--name", "{n}", "--all"],
     "Options --name and --names cannot go together\n"),
    (["--name", "x"], "Option --name needs --at, --rect, --all or --grid\n"),
    (["--dedupe"], "Option --dedupe needs --at, --rect, --all or --grid\n"),
    (["--name", "", "--all"], "Bad value for --name: \n"),
    (["--name", "a{n}", "--atlas", "./a2.png", "--all", "x", "png"],
     "Option --atlas names a picture of the run: ./a2.png\n"),
    (["--names", "latin1.txt", "--meta", "cuts.json", "--all"],
     "Names in a JSON index must be UTF-8: \udce9t\udce9.bmp\n"),
]


def case_refused(work):
    """A template or a list that cannot name every cut once refuses the run
    with one line, status 255, and nothing is written."""
    frames_sheet(work)
    (work / "two.txt").write_text("a\nb\n")
    (work / "slash.txt").write_text("".join("a/b\n" if i == 3 else "n%d\n" % i
                                            for i in range(7)))
    (work / "latin1.txt").write_bytes(b"".join(b"n%d\n" % i for i in range(3)) + b"\xe9t\xe9\n"
                                      + b"".join(b"m%d\n" % i for i in range(3)))
    (work / "taken3.bmp").write_bytes(b"mine")
    before = files(work)
    for argv, line in REFUSED:
        status, out, err = run(work, "frames.bmp", *argv)
        check((status, out, err) == (255, "", line), "%s: %d %r %r", argv, status, out, err)
        check(files(work) == before, "%s: files %s", argv, files(work))
    check((work / "taken3.bmp").read_bytes() == b"mine", "a taken name was written over")


def case_dedupe(work):
    """--dedupe writes a picture cut twice once: the later cuts print Same:,
    keep their own box in the index and name the picture; with numbered
    names a duplicate takes no number of a file."""
    sheet = frames_sheet(work)
    want = cells(LETTERS)
    letters = [l for row in LETTERS for l in row if l != "."]
    first = {}
    lines, written = [], []
    for n, l in enumerate(letters):
        name = "d%d.png" % n
        if l in first:
            lines.append("Same: %s as %s\n" % (name, first[l]))
        else:
            first[l] = name
            written.append(n)
            lines.append("Wrote: %s\n" % name)
    status, out, err = run(work, "--dedupe", "--name", "d{n}", "--meta", "cuts.json", *GRID, "frames.bmp", "x", "png")
    check(status == 0 and err == "" and out == "".join(lines), "%d %r %r", status, out, err)
    check(files(work) == sorted(["cuts.json", "frames.bmp"] + ["d%d.png" % n for n in written]),
          "files %s", files(work))
    for n in written:
        expect_picture(work / ("d%d.png" % n), sheet, want[n][0])
    frames = json.loads((work / "cuts.json").read_text())["frames"]
    check(list(frames) == ["d%d.png" % n for n in range(len(letters))], "keys %s", list(frames))
    for n, (box, _, _) in enumerate(want):
        e = frames["d%d.png" % n]
        check(e["frame"] == {"x": box[0], "y": box[1], "w": 8, "h": 8}, "d%d box %s", n, e)
        check(e.get("duplicateOf") == (None if n in written else first[letters[n]]), "d%d same %s", n, e)
    # numbered: a duplicate's name is the number it takes, with no file;
    # the CSV index gains its sixth column
    status, out, err = run(work, "--dedupe", "--meta", "cuts.csv", *GRID, "frames.bmp", "n")
    names = ["n%d.bmp" % i for i in range(len(letters))]
    got = out.splitlines()
    check(status == 0 and len(got) == len(letters), "%d %r", status, err)
    rows = list(csv.reader((work / "cuts.csv").open()))
    check(rows[0] == ["name", "x", "y", "w", "h", "duplicateOf"], "header %s", rows[0])
    for i, l in enumerate(letters):
        other = "n%d.bmp" % letters.index(l)
        if i in written:
            check(got[i] == "Wrote: n%d.bmp" % i and (work / names[i]).exists(), "%s", got[i])
            check(rows[i + 1][5] == "", "row %s", rows[i + 1])
        else:
            check(got[i] == "Same: n%d.bmp as %s" % (i, other), "%s", got[i])
            check(not (work / names[i]).exists() and rows[i + 1][5] == other, "%s", rows[i + 1])
    # the CSV with the column is read back and merged
    status, out, err = run(work, "--meta", "cuts.csv", "--at", "12,12", "frames.bmp", "m")
    check(status == 0 and err == "", "merge: %d %r", status, err)
    rows = list(csv.reader((work / "cuts.csv").open()))
    check(len(rows) == len(letters) + 2 and rows[-1][0] == "m0.bmp", "merged %s", rows[-1])


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


if __name__ == "__main__":
    if "--pluk" in sys.argv:
        PLUK = os.path.abspath(sys.argv[sys.argv.index("--pluk") + 1])
    sys.exit(main(CASES, __doc__.split("\n")[0], session=False))
