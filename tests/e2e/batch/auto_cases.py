"""auto_cases: the real pluk finding a sheet's layout with no display.

Each case runs pluk in a folder of its own with DISPLAY unset on the sheets
that tests/fixtures/make_layouts.py draws, and checks what it says it found
and the cuts it lists or writes against the cuts the generator knows a person
would mark there (NAME.json beside each sheet).

    auto_cases.py --list
    auto_cases.py --case NAME --pluk PATH --display N

The display is taken and left alone, as every driver takes one.
"""
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from pluk_harness.driver import main
from pluk_harness.session import read_picture
from pluk_harness.sheets import check, expect_picture

LAYOUTS = Path(__file__).resolve().parents[2] / "fixtures" / "layouts"
SHEETS = ["touching.bmp", "font.pcx", "explosion.gif", "boxes.png", "icons.png", "sfont.png",
          "stacked.pcx", "rgba.png", "photo.png", "logo.gif", "not_zero.pcx", "bullet.bmp"]
PLUK = None


def run(work, *args):
    """pluk's (status, stdout, stderr) for args, run in work with no display."""
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    p = subprocess.run([PLUK, *map(str, args)], cwd=work, env=env, capture_output=True,
                       text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def truth(sheet):
    return json.loads((LAYOUTS / (sheet.rsplit(".", 1)[0] + ".json")).read_text())


def found_lines(out):
    """What a run said before its cuts, and the cuts it listed: boxes inclusive."""
    said, cuts = [], []
    for line in out.splitlines():
        m = re.fullmatch(r"(\S+) (\d+) (\d+) (\d+) (\d+)", line)
        if m and not line.startswith(("Background", "Frame", "Grid", "Layout")):
            x, y, w, h = map(int, m.groups()[1:])
            cuts.append((x, y, x + w - 1, y + h - 1))
        else:
            said.append(line)
    return said, cuts


def expected_said(t):
    said = []
    if t["background"] >= 0:
        said.append("Background: %d" % t["background"])
    if t["frame"] >= 0:
        said.append("Frame: %d" % t["frame"])
    for g in t["grids"]:
        said.append("Grid: %dx%d offset %d,%d gap %d,%d" % (g["w"], g["h"], g["offset_x"],
                                                            g["offset_y"], g["gap_x"], g["gap_y"]))
    if not t["grids"]:
        said.append("Layout: free")
    return said


def sheet_case(sheet):
    def case(work):
        shutil.copy(LAYOUTS / sheet, work / sheet)
        status, out, err = run(work, "--auto", "--list", sheet)
        check(status == 0 and err == "", "status %d, stderr %r", status, err)
        said, cuts = found_lines(out)
        t = truth(sheet)
        want = expected_said(t)
        if t["background"] < 0:
            said = [s for s in said if not s.startswith("Background: ")]
        check(said == want, "said %r, a person would say %r", said, want)
        check(sorted(cuts) == sorted(map(tuple, t["cuts"])), "cuts %s, a person would mark %s",
              sorted(cuts), sorted(map(tuple, t["cuts"])))
        check(sorted(p.name for p in work.iterdir()) == [sheet], "--list wrote files")
    case.__doc__ = "--auto --list on %s gives what a person would mark." % sheet
    return case


def case_writes_what_it_lists(work):
    """--auto writes the listed cuts, in the listed order, pixel for pixel."""
    sheet = "stacked.pcx"
    shutil.copy(LAYOUTS / sheet, work / sheet)
    status, listed, err = run(work, "--auto", "--list", sheet)
    check(status == 0, "status %d %r", status, err)
    status, out, err = run(work, "--auto", sheet)
    check(status == 0 and err == "", "status %d, stderr %r", status, err)
    said, cuts = found_lines(listed)
    lines = out.splitlines()
    check(lines[:len(said)] == said, "before the cuts %r, listed %r", lines[:len(said)], said)
    wrote = lines[len(said):]
    check(wrote == ["Wrote: res%d.bmp" % i for i in range(len(cuts))], "wrote %r", wrote)
    idx, pal = read_picture(work / sheet)
    for i, box in enumerate(cuts):
        expect_picture(work / ("res%d.bmp" % i), (idx, pal), box)


def case_refused(work):
    """--auto goes with no other whole-sheet cut, and --bg N,M wants two indices."""
    shutil.copy(LAYOUTS / "icons.png", work / "icons.png")
    for args in (["--auto", "--all"], ["--auto", "--grid", "16x16"], ["--bg", "3,"],
                 ["--bg", "3,256"], ["--bg", "auto,3"]):
        status, out, err = run(work, *args, "icons.png")
        check(status == 255 and out == "" and len(err.splitlines()) == 1, "%s: %d %r %r", args,
              status, out, err)
    check(sorted(p.name for p in work.iterdir()) == ["icons.png"], "a refusal wrote files")


def case_grid_auto(work):
    """--grid auto cuts every cell of the grid the sheet's lines draw, as --grid would."""
    shutil.copy(LAYOUTS / "icons.png", work / "icons.png")
    status, auto, err = run(work, "--grid", "auto", "--list", "icons.png")
    check(status == 0 and err == "", "status %d %r", status, err)
    status, byhand, err = run(work, "--grid", "16x16", "--grid-offset", "2,2", "--grid-gap", "2,2",
                              "--bg", "3", "--list", "icons.png")
    check(found_lines(auto)[0] == ["Background: 3", "Grid: 16x16 offset 2,2 gap 2,2"], "said %r",
          auto)
    check(found_lines(auto)[1] == found_lines(byhand)[1], "cells %r against %r", auto, byhand)


def case_bg_and_frame(work):
    """--bg N,M names the background and the frame colour by hand."""
    shutil.copy(LAYOUTS / "boxes.png", work / "boxes.png")
    status, out, err = run(work, "--auto", "--bg", "0,7", "--list", "boxes.png")
    check(status == 0 and err == "", "status %d %r", status, err)
    said, cuts = found_lines(out)
    t = truth("boxes.png")
    check(said[:2] == ["Background: 0", "Frame: 7"], "said %r", said)
    check(sorted(cuts) == sorted(map(tuple, t["cuts"])), "cuts %s", cuts)


CASES = {"sheet_" + s.replace(".", "_"): sheet_case(s) for s in SHEETS}
CASES.update({name[5:]: f for name, f in list(globals().items()) if name.startswith("case_")})


if __name__ == "__main__":
    if "--pluk" in sys.argv:
        PLUK = os.path.abspath(sys.argv[sys.argv.index("--pluk") + 1])
    sys.exit(main(CASES, __doc__.split("\n")[0], session=False))
