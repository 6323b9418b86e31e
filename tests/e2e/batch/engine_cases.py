#!/usr/bin/python3
"""engine_cases: the index in each engine's format as the real pluk writes it:

    engine_cases.py --list
    engine_cases.py --case NAME --pluk PATH --display N

Each format is read back with Python's own parsers: the JSON forms with
json, libGDX's atlas and Godot's resource line by line. Animations of rows
and columns of --all and --grid, their names, the frame rate and the pivot
come out as asked; the JSON forms merge runs over one FILE with their
animations kept; the atlas and the resource refuse a FILE that exists; and
every bad use of the new options gets one line with nothing written.
"""
import json
import os
import re
import sys
from pathlib import Path

from index_cases import (ACROSS, BLOBS, CELL, DOWN, PLUK, SHEET, batch, check_entries, listing,
                         put_sheet, wrote)
from pluk_harness.driver import main
from pluk_harness.session import Failure, wait_for

GRID = ["--grid", "%dx%d" % (CELL, CELL)]


def check(ok, message, *args):
    if not ok:
        raise Failure(message % args if args else message)


def run(work, *args):
    """A batch run that must succeed; the pictures it wrote."""
    status, out, err = batch(work, "sheet.png", *args)
    check(status == 0 and err == "", "%s: status %d, stderr %r", args, status, err)
    return wrote(out)


# --- reading each format back ----------------------------------------------------

def read_json(path):
    """(entries [(name, box)], animations {name: [picture...]}, frames by
    name, doc) of any JSON form."""
    doc = json.loads(Path(path).read_text())
    frames = doc["frames"]
    if isinstance(frames, dict):  # the hash
        named = list(frames.items())
        anims = doc.get("animations", {})
    elif doc["meta"]["app"] == "pluk (aseprite)":
        named = [(f["picture"], f) for f in frames]
        check([f["filename"] for f in frames] == [str(i) for i in range(len(frames))],
              "aseprite frames are not numbered in order")
        anims = {}
        for tag in doc["meta"]["frameTags"]:
            anims[tag["name"]] = [frames[i]["picture"] for i in range(tag["from"], tag["to"] + 1)]
    else:
        named = [(f["filename"], f) for f in frames]
        anims = doc.get("animations", {})
    entries = [(n, tuple(f["frame"][k] for k in "xywh")) for n, f in named]
    return entries, anims, dict(named), doc


def read_atlas(path):
    """(page lines, regions [(name, index, (x, y, w, h))]) of a libGDX atlas."""
    lines = Path(path).read_text().split("\n")
    check(lines[-1] == "", "the atlas does not end in a line break")
    page, i, regions = lines[:5], 5, []
    while i < len(lines) - 1:
        name, fields = lines[i], dict(l.strip().split(": ") for l in lines[i + 1:i + 7])
        check(list(fields) == ["rotate", "xy", "size", "orig", "offset", "index"],
              "region %s has fields %s", name, list(fields))
        x, y = (int(v) for v in fields["xy"].split(", "))
        w, h = (int(v) for v in fields["size"].split(", "))
        regions.append((name, int(fields["index"]), (x, y, w, h)))
        i += 7
    return page, regions


def read_tres(path):
    """(image path, [(resource name, box)], {animation: ([sub ids], speed)})
    of a Godot resource."""
    text = Path(path).read_text()
    image = re.search(r'\[ext_resource path="([^"]*)" type="Texture" id=1\]', text).group(1)
    subs = re.findall(r'\[sub_resource type="AtlasTexture" id=(\d+)\]\nresource_name = "([^"]*)"\n'
                      r'atlas = ExtResource\( 1 \)\nregion = Rect2\( (\d+), (\d+), (\d+), (\d+) \)',
                      text)
    check([int(s[0]) for s in subs] == list(range(1, len(subs) + 1)), "sub-resource ids")
    steps = int(re.search(r"load_steps=(\d+) ", text).group(1))
    check(steps == len(subs) + 2, "load_steps %d for %d cuts", steps, len(subs))
    anims = {}
    for frames, name, speed in re.findall(r'\{\n"frames": \[ ?(.*?) ?\],\n"loop": true,\n'
                                          r'"name": "([^"]*)",\n"speed": ([0-9.]+)\n\}', text):
        anims[name] = ([int(v) for v in re.findall(r"SubResource\( (\d+) \)", frames)],
                       float(speed))
    return image, [(s[1], tuple(int(v) for v in s[2:])) for s in subs], anims


def rows_of(names, across=ACROSS, names_given=()):
    """The animations --anim rows makes of the pictures of a full grid."""
    out = {}
    for r in range(len(names) // across):
        key = names_given[r] if r < len(names_given) else "row%d" % r
        out[key] = names[r * across:(r + 1) * across]
    return out


# --- the cases -------------------------------------------------------------------

def case_animations_in_every_format(s, opts):
    """--grid and --all with --anim rows, three rows named, and --anim cols:
    each format holds one animation a row (column), its frames in order,
    with the frame rate asked."""
    put_sheet(s.work)
    for meta, fmt in (("cuts.json", "json"), ("a.json", "json-array"), ("s.json", "aseprite"),
                      ("cuts.atlas", None), ("cuts.tres", None)):
        for args, across in ((GRID + ["--anim", "rows", "--anim-names", "idle,walk,run"], ACROSS),
                             (["--all", "--anim", "rows", "--anim-names", "idle,walk,run"], ACROSS),
                             (GRID + ["--anim", "cols"], DOWN),
                             (["--all", "--anim", "cols", "--order", "cols"], DOWN)):
            for p in s.work.glob("res*.bmp"):
                p.unlink()
            if (s.work / meta).exists():
                (s.work / meta).unlink()
            fmt_args = ["--meta-format", fmt] if fmt else []
            names = run(s.work, "--meta", meta, "--fps", "8", *fmt_args, *args)
            check(len(names) == ACROSS * DOWN, "%s %s: %d pictures", meta, args, len(names))
            if "cols" in args:
                # cut order reads down each column: a column's pictures are together
                want = {"col%d" % c: names[c * DOWN:(c + 1) * DOWN] for c in range(ACROSS)} \
                    if "--order" in args else \
                    {"col%d" % c: names[c::ACROSS] for c in range(ACROSS)}
            else:
                want = rows_of(names, across, ("idle", "walk", "run"))
            if "--all" in args:
                order = [(k % DOWN) * ACROSS + k // DOWN for k in range(len(names))] \
                    if "--order" in args else range(len(names))
                boxes = [BLOBS[i] for i in order]
            else:
                boxes = [(CELL * (i % ACROSS), CELL * (i // ACROSS), CELL, CELL)
                         for i in range(len(names))]
            got = anims_of(s.work / meta, dict(zip(names, boxes)))
            check(got == want, "%s %s: animations %s, not %s", meta, args,
                  {k: v[:3] for k, v in list(got.items())[:3]},
                  {k: v[:3] for k, v in list(want.items())[:3]})
        print("%s: rows and columns of --grid and --all" % meta)


def anims_of(path, boxes):
    """{animation: [picture...]} of the index at path, in any format; every
    picture's entry must have its box, boxes[name], and hold its pixels."""
    work = Path(path).parent
    suffix = Path(path).suffix
    if suffix == ".json":
        entries, anims, frames, doc = read_json(path)
        check_entries(work, entries)
        check(dict(entries) == boxes, "entries are not the pictures with their boxes")
        if doc["meta"]["app"] == "pluk (aseprite)":
            check(all(f["duration"] == 125 for f in frames.values()), "durations at 8 fps")
        return anims
    if suffix == ".atlas":
        page, regions = read_atlas(path)
        check(page == ["sheet.png", "size: 320,160", "format: RGBA8888", "filter: Nearest,Nearest",
                       "repeat: none"], "page %s", page)
        box_of = {b: n for n, b in boxes.items()}
        check(sorted(b for _, _, b in regions) == sorted(box_of), "regions are not the pictures")
        anims = {}
        for name, index, box in regions:
            anims.setdefault(name, []).append((index, box_of[box]))
        return {k: [n for _, n in sorted(v)] for k, v in anims.items()}
    image, subs, anims = read_tres(path)
    check(image == "sheet.png", "image %s", image)
    check_entries(work, subs)
    check(dict(subs) == boxes, "sub-resources are not the pictures with their boxes")
    check(all(speed == 8.0 for _, speed in anims.values()), "speeds %s", anims)
    return {k: [subs[i - 1][0] for i in ids] for k, (ids, _) in anims.items()}




def case_found_layouts_animate(s, opts):
    """--auto and --grid auto find the sheet's grid; --anim makes one
    animation of each row or column of what they cut, as of --grid."""
    put_sheet(s.work)
    for cut in (["--auto"], ["--grid", "auto"]):
        for anim in ("rows", "cols"):
            for p in s.work.glob("*.bmp"):
                p.unlink()
            if (s.work / "cuts.json").exists():
                (s.work / "cuts.json").unlink()
            names = run(s.work, "--meta", "cuts.json", *cut, "--anim", anim)
            check(len(names) == ACROSS * DOWN, "%s: %d pictures", cut, len(names))
            entries, anims, _, _ = read_json(s.work / "cuts.json")
            check_entries(s.work, entries, names)
            want = rows_of(names) if anim == "rows" else \
                {"col%d" % c: names[c::ACROSS] for c in range(ACROSS)}
            check(anims == want, "%s --anim %s: animations %s", cut, anim, sorted(anims)[:4])
    print("--auto and --grid auto: rows and columns")


def case_json_forms_merge_runs(s, opts):
    """Three runs into one FILE of each JSON form: the entries of every run
    in writing order, each run's animations kept beside the others', the
    pivot of each run's entries as that run asked."""
    put_sheet(s.work)
    for meta, fmt in (("cuts.json", []), ("a.json", ["--meta-format", "json-array"]),
                      ("s.json", ["--meta-format", "aseprite"])):
        first = run(s.work, "--meta", meta, *fmt, "--at", "%d,%d" % BLOBS[0][:2])
        second = run(s.work, "g", "--meta", meta, *fmt, *GRID, "--anim", "rows", "--pivot", "bc")
        third = run(s.work, "a", "--meta", meta, *fmt, "--all", "--anim", "cols",
                    "--anim-names", "left", "--pivot", "0.25,0.75")
        entries, anims, frames, doc = read_json(s.work / meta)
        want = first + second + third
        if fmt and fmt[1] == "aseprite":  # an animation's frames together, the rest after
            want = [n for a in anims.values() for n in a] + first
        check([n for n, _ in entries] == want, "%s: entries %s..., not %s...", meta,
              [n for n, _ in entries][:4], want[:4])
        check_entries(s.work, entries)
        wanted = rows_of(second)
        wanted.update({("left" if c == 0 else "col%d" % c): third[c::ACROSS] for c in range(ACROSS)})
        check(anims == wanted, "%s: animations %s", meta, sorted(anims))
        for names, pivot in ((first, None), (second, {"x": 0.5, "y": 1.0}),
                             (third, {"x": 0.25, "y": 0.75})):
            for n in names:
                check(frames[n].get("pivot") == pivot and frames[n].get("anchor") == pivot,
                      "%s: %s has pivot %r", meta, n, frames[n].get("pivot"))
        for p in list(s.work.glob("*.bmp")):
            p.unlink()
        print("%s: %d entries and %d animations over three runs" % (meta, len(entries), len(anims)))


def case_refused_with_nothing_written(s, opts):
    """Every bad use of the new options, and an atlas or a resource that
    exists already: one line, status 255, no picture, every file as it was."""
    put_sheet(s.work)
    (s.work / "old.atlas").write_text("sheet.png\nsize: 320,160\n")
    (s.work / "old.tres").write_text('[gd_resource type="SpriteFrames" format=2]\n')
    meta = ["--meta", "cuts.json"]
    cases = (
        (GRID + ["--anim", "rows"], "Option --anim needs --meta\n"),
        (GRID + ["--fps", "8"], "Option --fps needs --meta\n"),
        (GRID + ["--pivot", "c"], "Option --pivot needs --meta\n"),
        (GRID + ["--meta-format", "aseprite"], "Option --meta-format needs --meta\n"),
        (meta + ["--at", "1,1", "--anim", "rows"], "Option --anim needs --all, --grid or --auto\n"),
        (meta + ["--anim", "rows"], "Option --anim needs --all, --grid or --auto\n"),
        (meta + GRID + ["--anim-names", "a,b"], "Option --anim-names needs --anim\n"),
        (meta + GRID + ["--anim", "diagonal"], "Bad value for --anim: diagonal\n"),
        (meta + GRID + ["--anim", "rows", "--anim-names", "a,,b"], "Bad value for --anim-names: a,,b\n"),
        (meta + GRID + ["--anim", "rows", "--anim-names", "a,b,a"], "Bad value for --anim-names: a,b,a\n"),
        (meta + GRID + ["--anim", "rows", "--anim-names", ""], "Bad value for --anim-names: \n"),
        (meta + GRID + ["--fps", "0"], "Bad value for --fps: 0\n"),
        (meta + GRID + ["--fps", "1001"], "Bad value for --fps: 1001\n"),
        (meta + GRID + ["--fps", "2.5"], "Bad value for --fps: 2.5\n"),
        (meta + GRID + ["--pivot", "1.5,0"], "Bad value for --pivot: 1.5,0\n"),
        (meta + GRID + ["--pivot", "middle"], "Bad value for --pivot: middle\n"),
        (meta + GRID + ["--meta-format", "xml"], "Bad value for --meta-format: xml\n"),
        (["--meta", "old.atlas"] + GRID, "Index in a format that cannot be added to: old.atlas\n"),
        (["--meta", "old.tres"] + GRID, "Not an index of cuts: old.tres\n"),
        (["--meta", "old.atlas", "--meta-format", "godot"] + GRID,
         "Not an index of cuts: old.atlas\n"),
        (["--meta", "old.tres", "--meta-format", "libgdx"] + GRID,
         "Index in a format that cannot be added to: old.tres\n"),
        (["--meta", "new.atlas", "--anim", "rows", "--anim-names", "a:b"] + GRID,
         "Names and paths in a libGDX atlas must be UTF-8 lines without a colon: new.atlas\n"),
        (["p:", "--meta", "new.atlas"] + GRID,
         "Names and paths in a libGDX atlas must be UTF-8 lines without a colon: new.atlas\n"),
        (["--meta", "new.json", "--meta-format", "aseprite", "--anim", "rows", "--anim-names",
          "\udcff"] + GRID, "Names and paths in a JSON index must be UTF-8: new.json\n"),
    )
    before = listing(s.work)
    for args, line in cases:
        status, out, err = batch(s.work, "sheet.png", *args)
        check(status == 255 and err == line and out == "", "%s: status %d, stderr %r, stdout %r",
              args, status, err, out[:80])
        check(listing(s.work) == before, "%s: the folder changed", args)
    # a screen session has no rows either
    s.start("sheet.png", "--meta", "cuts.json", "--anim", "rows")
    status, err = s.wait_exit(), s.stderr()
    check(status == 255 and err == "Option --anim needs --all, --grid or --auto\n",
          "screen: status %d, %r", status, err)
    check(listing(s.work) == before, "screen: the folder changed")
    print("%d refusals, nothing written" % (len(cases) + 1))


def case_atlas_and_resource_over_runs(s, opts):
    """An atlas or a resource that did not exist is written after every
    picture of its run, as the JSON is, and an empty one is an empty index.
    A resource left by an earlier run is merged, animations and all; an
    atlas, which holds no picture names, is refused."""
    put_sheet(s.work)
    for meta in ("cuts.atlas", "cuts.tres"):
        (s.work / meta).write_text("")
        names = run(s.work, "--meta", meta, "--at", "%d,%d" % BLOBS[0][:2],
                    "--at", "%d,%d" % BLOBS[1][:2])
        if meta.endswith(".atlas"):
            _, regions = read_atlas(s.work / meta)
            check(regions == [("res", 0, BLOBS[0]), ("res", 1, BLOBS[1])], "regions %s", regions)
            before = listing(s.work)
            status, out, err = batch(s.work, "sheet.png", "--meta", meta, "--all")
            check(status == 255 and err == "Index in a format that cannot be added to: %s\n" % meta,
                  "%s again: status %d, %r", meta, status, err)
            check(listing(s.work) == before, "%s again: the folder changed", meta)
        else:
            _, subs, anims = read_tres(s.work / meta)
            check(subs == list(zip(names, BLOBS[:2])) and anims == {"default": ([1, 2], 10.0)},
                  "resource %s %s", subs, anims)
            more = run(s.work, "g", "--meta", meta, *GRID, "--anim", "rows", "--fps", "12")
            _, subs, anims = read_tres(s.work / meta)
            check([n for n, _ in subs] == names + more, "merged names %s...", subs[:3])
            check_entries(s.work, subs)
            want = {"default": ([1, 2], 12.0)}
            want.update({"row%d" % r: (list(range(3 + r * ACROSS, 3 + (r + 1) * ACROSS)), 12.0)
                         for r in range(DOWN)})
            check(anims == want, "merged animations %s", sorted(anims))
            names += more
        for n in names:
            (s.work / n).unlink()
    print("atlas written whole and refused when it exists; resource merged")


def case_session_in_an_engine_format(s, opts):
    """Clicks on the screen go into the format --meta-format names, each
    with the pivot --pivot asks, and a second session adds to the first."""
    put_sheet(s.work)
    for takes in ((3, 27), (60,)):
        s.start("sheet.png", "--meta", "cuts.json", "--meta-format", "aseprite", "--pivot", "c")
        s.wait_ready(*SHEET)
        for n, i in enumerate(takes):
            x, y, w, h = BLOBS[i]
            s.click(x + w // 2, y + h // 2)
            wait_for(lambda: s.stdout().count("Wrote: ") == n + 1, "picture of sprite %d" % i)
        check(s.quit() == 0, "Escape did not end with status 0")
    entries, anims, frames, doc = read_json(s.work / "cuts.json")
    check(doc["meta"]["app"] == "pluk (aseprite)" and anims == {}, "meta %s", doc["meta"])
    check([b for _, b in entries] == [BLOBS[3], BLOBS[27], BLOBS[60]], "boxes %s", entries)
    check_entries(s.work, entries)
    check(all(f["pivot"] == f["anchor"] == {"x": 0.5, "y": 0.5} for f in frames.values()),
          "pivots %s", [f.get("pivot") for f in frames.values()])
    print("3 clicks over two sessions, in Aseprite's form")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


if __name__ == "__main__":
    argv = sys.argv
    PLUK[0] = os.path.abspath(argv[argv.index("--pluk") + 1]) if "--pluk" in argv else None
    sys.exit(main(CASES, __doc__.split("\n")[0]))
