#!/usr/bin/python3
"""engines_check: pluk's index of cuts in every format, loaded by the engine
made for it. pluk cuts the 200 cells of a BMP sheet into PNG pictures with
--grid, one animation a row (--anim rows, three named, --fps 8), a pivot
(--pivot bc), the background transparent (--transparent) and a PNG atlas
of the sheet for the engines (--atlas), once for each format; into each format that merges runs, a second run
adds every sprite again with --all, one animation a column; then

- PixiJS 8 (the JSON hash) and Phaser 3 (the hash, the JSON array and
  Aseprite's form, with createFromAseprite), in Debian's headless Chromium
  driven by playwright-core;
- the libGDX atlas reader as the Spine runtimes port it (from npm);
- Godot 3 (Debian's godot3) under an Xvfb of its own, with the .tres as a SpriteFrames;

each load the index as written. Every frame each engine draws must equal the
picture pluk wrote, pixel for pixel, transparent where the picture is,
every animation must play its pictures in order, and every pivot must be
the one asked for.

    tests/consumer/engines_check.py PLUK_BINARY MODULES_FOLDER

Needs what tests/consumer/engines_check installs, and tests/lib and
tests/e2e/batch on PYTHONPATH for the harness and the index cases' runs; it
is kept out of ./test, for the browser and Godot are heavy.
"""
import http.server
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np
from PIL import Image

import index_cases
from pluk_harness.session import read_picture

HERE = Path(__file__).resolve().parent

ACROSS, DOWN, CELL = index_cases.ACROSS, index_cases.DOWN, index_cases.CELL
NAMED = ["idle", "walk", "run"]  # the first rows' animations; the rest are rowN
ANIMS = NAMED + ["row%d" % r for r in range(len(NAMED), DOWN)]
PIVOT = (0.5, 1.0)  # --pivot bc
# A BMP sheet, which no browser and no Godot reads, serves through --atlas;
# the pictures are PNG, so that they and the atlas carry the transparency.
SHEET = "sheet.bmp"
ATLAS = ["--atlas", "../site/atlas.png", "--transparent"]
CUT = ["res", "png", "--grid", "%dx%d" % (CELL, CELL), "--anim", "rows", "--anim-names",
       ",".join(NAMED), "--fps", "8", "--pivot", "bc"] + ATLAS
# a second run into the same index, for the formats that merge: every sprite
# again, one animation a column
MORE = ["b", "png", "--all", "--order", "cols", "--anim", "cols", "--fps", "8", "--pivot",
        "bc"] + ATLAS

# format: (index file, options, whether it merges a second run, consumers)
FORMATS = {
    "json": ("cuts.json", [], True, ["pixi", "phaser"]),
    "json-array": ("cuts.json", ["--meta-format", "json-array"], True, ["phaser"]),
    "aseprite": ("cuts.json", ["--meta-format", "aseprite"], True, ["phaser-aseprite"]),
    "libgdx": ("cuts.atlas", [], False, ["libgdx"]),
    "godot": ("cuts.tres", [], True, ["godot"]),
}
LIBGDX_FORMATS = {"Alpha", "Intensity", "LuminanceAlpha", "RGB565", "RGBA4444", "RGB888",
                  "RGBA8888"}  # libGDX's Pixmap.Format, which its reader takes by name
DEADLINE = 180  # seconds for one engine to answer


class Bad(Exception):
    pass


def cut(root, fmt):
    """Runs pluk for fmt in root/fmt, twice for a format that merges:
    pictures in pics/, the sheet and the index in site/. Returns (site,
    pictures written in order, {animation: its pictures' names in order})."""
    index, options, merges, _ = FORMATS[fmt]
    site, pics = root / fmt / "site", root / fmt / "pics"
    site.mkdir(parents=True)
    pics.mkdir()
    index_cases.put_sheet(site, SHEET)
    pictures, anims = [], {}
    for run in (CUT, MORE) if merges else (CUT,):
        status, out, err = index_cases.batch(pics, "../site/" + SHEET, *run, *options,
                                             "--meta", "../site/" + index)
        if status != 0:
            raise Bad("%s: pluk status %d, %s" % (fmt, status, err.strip()))
        written = index_cases.wrote(out)
        if len(written) != ACROSS * DOWN:
            raise Bad("%s: pluk wrote %d pictures, not %d" % (fmt, len(written), ACROSS * DOWN))
        pictures += [pics / name for name in written]
        # a whole cell holds background: the engines must be shown it left out
        if run is CUT and not (rgba_of(pics / written[0])[:, :, 3] == 0).any():
            raise Bad("%s: --transparent left %s opaque" % (fmt, written[0]))
        if run is CUT:
            anims.update({a: written[r * ACROSS:(r + 1) * ACROSS] for r, a in enumerate(ANIMS)})
        else:
            anims.update({"col%d" % c: written[c * DOWN:(c + 1) * DOWN] for c in range(ACROSS)})
    return site, pictures, anims


def rgba_of(path):
    """The picture at path as the RGBA an engine draws for it: its palette's
    colours, and transparent where its tRNS says."""
    pic, pal = read_picture(path)
    with Image.open(path) as im:
        alpha = np.array(im.convert("RGBA"))[:, :, 3]
    return np.dstack([pal[pic], alpha])


def same_drawing(got, want):
    """Whether got draws as want: every pixel's alpha, and the colour of
    every pixel that shows (a transparent one has none)."""
    if got.shape != want.shape or not np.array_equal(got[:, :, 3], want[:, :, 3]):
        return False
    shown = want[:, :, 3] > 0
    return np.array_equal(got[shown], want[shown])


def compare(fmt, engine, drawn, pictures, bad):
    """drawn: {picture name: RGBA array}; each must equal its picture."""
    names = set(p.name for p in pictures)
    if set(drawn) != names:
        bad.append("%s/%s: frames %s are not pluk's, pictures %s have none" % (
            fmt, engine, sorted(set(drawn) - names)[:4], sorted(names - set(drawn))[:4]))
    for path in pictures:
        got = drawn.get(path.name)
        if got is None:
            continue
        want = rgba_of(path)
        if not same_drawing(got, want):
            bad.append("%s/%s: %s drawn %s differs from the picture %s" % (
                fmt, engine, path.name, got.shape, want.shape))


def compare_anims(fmt, engine, played, want, bad):
    """played, want: {animation: [picture name, ...]}; one a row (a column),
    in cut order."""
    if played != want:
        wrong = sorted(a for a in set(want) | set(played) if played.get(a) != want.get(a))
        bad.append("%s/%s: animations %s play %s, not %s" % (
            fmt, engine, wrong[:3], [played.get(a) for a in wrong[:1]],
            [want.get(a) for a in wrong[:1]]))


def compare_pivots(fmt, engine, pivots, pictures, bad):
    """pivots: {picture name: [x, y]}; every picture has PIVOT."""
    wrong = {p.name: pivots.get(p.name) for p in pictures
             if tuple(pivots.get(p.name) or ()) != PIVOT}
    if wrong:
        bad.append("%s/%s: pivots not %s: %s" % (fmt, engine, PIVOT, dict(list(wrong.items())[:3])))


def frames_of(result):
    return {name: np.array(f["rgba"], np.uint8).reshape(f["h"], f["w"], 4)
            for name, f in result["frames"].items()}


def serve(folder):
    """A server of folder on a free loopback port."""
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=str(folder), **kwargs)

        def log_message(self, *args):
            pass
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def browsers(root, modules, runs, bad):
    """Every browser page of every run in one Chromium."""
    lib = root / "lib"
    lib.mkdir()
    shutil.copy(modules / "pixi.js" / "dist" / "pixi.min.js", lib)
    shutil.copy(modules / "phaser" / "dist" / "phaser.min.js", lib)
    for page in ("pixi.html", "phaser.html"):
        shutil.copy(HERE / page, lib)
    pages = []  # (format, engine, url)
    server = serve(root)
    base = "http://127.0.0.1:%d" % server.server_address[1]
    for fmt in runs:
        index = "/%s/site/%s" % (fmt, FORMATS[fmt][0])
        image = "/%s/site/atlas.png" % fmt
        for engine in FORMATS[fmt][3]:
            if engine == "pixi":
                pages.append((fmt, engine, "%s/lib/pixi.html?index=%s" % (base, index)))
            elif engine.startswith("phaser"):
                kind = "aseprite" if engine == "phaser-aseprite" else "atlas"
                pages.append((fmt, engine, "%s/lib/phaser.html?kind=%s&index=%s&image=%s" % (
                    base, kind, index, image)))
    out = root / "browsers.json"
    try:
        subprocess.run(["node", str(HERE / "browsers.mjs"), str(out)] + [p[2] for p in pages],
                       check=True, timeout=DEADLINE * len(pages), cwd=HERE)
    finally:
        server.shutdown()
    for (fmt, engine, _), result in zip(pages, json.loads(out.read_text())):
        if "error" in result:
            bad.append("%s/%s: %s" % (fmt, engine, result["error"]))
            continue
        _, pictures, anims = runs[fmt]
        if engine == "pixi":
            compare(fmt, engine, frames_of(result), pictures, bad)
            compare_anims(fmt, engine, result["anims"], anims, bad)
            compare_pivots(fmt, engine, result["anchors"], pictures, bad)
        elif engine == "phaser":
            compare(fmt, engine, frames_of(result), pictures, bad)
            compare_pivots(fmt, engine, result["pivots"], pictures, bad)
        else:
            # Aseprite's frames are numbers; the index says whose picture each is
            doc = json.loads((runs[fmt][0] / FORMATS[fmt][0]).read_text())
            picture = {f["filename"]: f["picture"] for f in doc["frames"]}
            compare(fmt, engine, {picture[n]: v for n, v in frames_of(result).items()},
                    pictures, bad)
            compare_anims(fmt, engine, {a: [picture[n] for n in seq]
                                        for a, seq in result["anims"].items()}, anims, bad)
        print("%s/%s: %d frames, %s renderer" % (fmt, engine, len(result["frames"]),
                                                  result.get("renderer")))


def libgdx(site, pictures, anims, bad):
    """The atlas as the reader sees it: every region cut from the page image
    must be its picture, and findRegions(name), regions of one name by
    index, must give each row's pictures in order."""
    text = (site / "cuts.atlas").read_text()
    run = subprocess.run(["node", str(HERE / "atlas_read.mjs"), str(site / "cuts.atlas")],
                         capture_output=True, text=True, timeout=DEADLINE, cwd=HERE)
    if run.returncode != 0:
        bad.append("libgdx: the reader failed: %s" % run.stderr.strip()[-500:])
        return
    atlas = json.loads(run.stdout)
    formats = [line.split(":", 1)[1].strip() for line in text.splitlines()
               if line.startswith("format:")]
    if formats != ["RGBA8888"] or formats[0] not in LIBGDX_FORMATS:
        bad.append("libgdx: format lines %s" % formats)
    if [p["name"] for p in atlas["pages"]] != ["atlas.png"] or atlas["pages"][0]["minFilter"] != 9728:
        bad.append("libgdx: pages %s, not atlas.png with Nearest" % atlas["pages"])
        return
    sheet = np.array(Image.open(site / "atlas.png").convert("RGBA"))
    want = {p.name: rgba_of(p) for p in pictures}
    by_name = {}
    for r in atlas["regions"]:
        by_name.setdefault(r["name"], []).append(r)
    played = {}
    for name, regions in by_name.items():
        regions.sort(key=lambda r: r["index"])
        played[name] = []
        for r in regions:
            got = sheet[r["y"]:r["y"] + r["h"], r["x"]:r["x"] + r["w"]]
            # the picture of that animation, by the pixels it holds
            match = [n for n in anims.get(name, []) if same_drawing(got, want[n])]
            played[name].append(match[0] if match else "%s@%d,%d" % (name, r["x"], r["y"]))
    compare_anims("libgdx", "spine-core", played, anims, bad)
    print("libgdx/spine-core: %d regions" % len(atlas["regions"]))


def godot(site, pictures, anims, display, bad):
    """Godot 3 imports the sheet, loads cuts.tres and reports every frame it
    drew and every animation it played."""
    (site / "project.godot").write_text('config_version=4\n\n[application]\n\n'
                                        'config/name="pluk engines check"\n')
    shutil.copy(HERE / "godot_check.gd", site)
    env = dict(os.environ, DISPLAY=":%d" % display, PLUK_GODOT_OUT=str(site / "godot.json"))
    # the editor imports the sheet and ends; the one after it only reads
    subprocess.run(["godot3", "--path", str(site), "--editor", "--quit"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=DEADLINE)
    if not list((site / ".import").glob("atlas.png-*.stex")):
        bad.append("godot: the editor did not import atlas.png")
        return
    run = subprocess.run(["godot3", "--path", str(site), "-s", "godot_check.gd"], env=env,
                         capture_output=True, text=True, timeout=DEADLINE)
    out = site / "godot.json"
    if run.returncode != 0 or not out.exists():
        bad.append("godot: status %d, %s" % (run.returncode, run.stderr.strip()[-500:]))
        return
    result = json.loads(out.read_text())
    if "error" in result:
        bad.append("godot: %s" % result["error"])
        return
    frames = {name: np.frombuffer(bytes.fromhex(f["rgba"]), np.uint8).reshape(f["h"], f["w"], 4)
              for name, f in result["frames"].items()}
    compare("godot", "godot3", frames, pictures, bad)
    compare_anims("godot", "godot3", result["anims"], anims, bad)
    print("godot/godot3: %d frames, %d animations" % (len(frames), len(result["anims"])))


def start_x(root):
    """An Xvfb on a display it finds free itself; (process, display number).
    Waits for the number it reports, with a deadline."""
    read, write = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "640x480x24",
                             "-nolisten", "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                            stderr=open(root / "xvfb.log", "w"))
    os.close(write)
    told = b""
    end = time.monotonic() + 30
    while not told.endswith(b"\n"):
        ready, _, _ = select.select([read], [], [], max(0, end - time.monotonic()))
        chunk = os.read(read, 16) if ready else b""
        if not chunk:
            os.close(read)
            proc.kill()
            proc.wait()
            raise Bad("Xvfb did not start: %s" % (root / "xvfb.log").read_text())
        told += chunk
    os.close(read)
    return proc, int(told)


def main():
    pluk, modules = os.path.abspath(sys.argv[1]), Path(sys.argv[2])
    index_cases.PLUK[0] = pluk
    root = Path(tempfile.mkdtemp(prefix="pluk-engines-"))
    bad = []
    xvfb = None
    try:
        runs = {fmt: cut(root, fmt) for fmt in FORMATS}
        browsers(root, modules, runs, bad)
        libgdx(*runs["libgdx"], bad)
        xvfb, display = start_x(root)
        godot(*runs["godot"], display, bad)
    except Bad as e:
        bad.append(str(e))
    finally:
        if xvfb:
            xvfb.kill()
            xvfb.wait()
        if not bad:
            shutil.rmtree(root, ignore_errors=True)
    if bad:
        sys.exit("\n".join(["FAIL (left in %s)" % root] + bad[:20]))
    print("PASS: every engine drew every frame as pluk wrote it and played every animation in order")


if __name__ == "__main__":
    main()
