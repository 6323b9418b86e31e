#!/usr/bin/python3
"""pixi_check: an index of cuts as a real engine reads it. pluk cuts every
sprite of a PNG sheet with --meta cuts.json; PixiJS, in headless Chromium,
loads cuts.json with the sheet as its atlas, draws every frame alone and
sends back its pixels, and each must equal the picture pluk wrote. Then a
PCX sheet, which no browser reads, is cut with --atlas, --transparent,
--dedupe and --name: each frame drawn from the atlas must be the picture
its entry names, clear exactly where the picture has the background.

    tests/consumer/pixi_check.py PLUK_BINARY

Needs Debian's chromium and PixiJS from npm, which tests/consumer/pixi_check
installs; it is kept out of ./test because the browser is heavy.
"""
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

import numpy as np

import index_cases
import picture_cases
from pluk_harness.session import read_picture

HERE = Path(__file__).resolve().parent

PAGE = """<!doctype html>
<html><body><script src="pixi.min.js"></script><script>
(async () => {
  const out = {frames: {}};
  try {
    PIXI.TextureStyle.defaultOptions.scaleMode = 'nearest';
    const app = new PIXI.Application();
    await app.init({width: 64, height: 64, preference: 'webgl', antialias: false});
    out.renderer = app.renderer.name;
    const sheet = await PIXI.Assets.load('cuts.json');
    for (const [name, texture] of Object.entries(sheet.textures)) {
      const drawn = app.renderer.extract.pixels(new PIXI.Sprite(texture));
      out.frames[name] = {w: drawn.width, h: drawn.height, rgba: Array.from(drawn.pixels)};
    }
  } catch (e) {
    out.error = String((e && e.stack) || e);
  }
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
})();
</script></body></html>
"""


def serve(folder, received):
    """A server of folder on a free loopback port that puts what is POSTed
    to /result into received[0]; returns the server."""
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=str(folder), **kwargs)

        def do_POST(self):
            body = self.rfile.read(int(self.headers["Content-Length"]))
            received[0] = json.loads(body)
            self.send_response(204)
            self.end_headers()
            received[1].set()

        def log_message(self, *args):
            pass
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def draw(work, pixi, root):
    """What PixiJS, in headless Chromium, draws of every frame of
    work/cuts.json: {name: {w, h, rgba}}, and the renderer's name."""
    shutil.copy(pixi / "dist" / "pixi.min.js", work)
    (work / "index.html").write_text(PAGE)
    received = [None, threading.Event()]
    server = serve(work, received)
    browser = shutil.which(os.environ.get("CHROMIUM", "chromium"))
    if not browser:
        sys.exit("no chromium on PATH (or in $CHROMIUM)")
    command = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--enable-unsafe-swiftshader", "--use-angle=swiftshader",
               "--user-data-dir=%s" % (root / ("profile-" + work.name))]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.append("--no-sandbox")  # Chromium refuses to start as root without it
    command.append("http://127.0.0.1:%d/index.html" % server.server_address[1])
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        got = received[1].wait(120)
    finally:
        proc.kill()
        proc.wait()
        server.shutdown()
    if not got:
        sys.exit("the page sent nothing within 120 s")
    result = received[0]
    if "error" in result:
        sys.exit("PixiJS failed: %s" % result["error"])
    return result["frames"], result.get("renderer")


def compare(frames, want):
    """The differences between the frames drawn and want: {name: rgba}."""
    bad = []
    if sorted(frames) != sorted(want):
        bad.append("PixiJS has frames %s, pluk's index %s" % (sorted(frames), sorted(want)))
    for name, rgba in want.items():
        if name not in frames:
            continue
        f = frames[name]
        drawn = np.array(f["rgba"], np.uint8).reshape(f["h"], f["w"], 4)
        if drawn.shape != rgba.shape:
            bad.append("%s: drawn %s, the picture %s" % (name, drawn.shape, rgba.shape))
            continue
        # a clear pixel's colour is none of the engine's concern
        clear = rgba[..., 3] == 0
        if not np.array_equal(drawn[..., 3], rgba[..., 3]) \
                or not np.array_equal(drawn[~clear], rgba[~clear]):
            bad.append("%s: drawn differs from the picture" % name)
    return bad


def opaque(work, name):
    pic, pal = read_picture(work / name)
    return np.dstack([pal[pic], np.full(pic.shape, 255, np.uint8)])


def plain_sheet(work, pluk):
    """Every sprite of a PNG sheet, the sheet itself the atlas."""
    index_cases.PLUK[0] = pluk
    index_cases.put_sheet(work)
    status, out, err = index_cases.batch(work, "sheet.png", "--all", "--meta", "cuts.json")
    if status != 0:
        sys.exit("pluk: status %d, %s" % (status, err))
    return {name: opaque(work, name) for name in index_cases.wrote(out)}


def atlas_sheet(work, pluk):
    """A PCX sheet with background 9 and cells drawn twice, through
    --atlas, --transparent, --dedupe and --name: a duplicate's frame is the
    picture its entry names."""
    picture_cases.PLUK = pluk
    picture_cases.frames_sheet(work, "frames.pcx", 9)
    status, out, err = picture_cases.run(work, *picture_cases.GRID, "--bg", "9", "--transparent",
                                         "--dedupe",
                                         "--name", "f{row}_{col}", "--atlas", "atlas.png",
                                         "--meta", "cuts.json", "frames.pcx", "x", "png")
    if status != 0 or "Same: " not in out:
        sys.exit("pluk: status %d, %s %s" % (status, out, err))
    want = {}
    for name, entry in json.loads((work / "cuts.json").read_text())["frames"].items():
        source = entry.get("duplicateOf", name)
        pic = read_picture(work / source)[0]
        rgba = opaque(work, source)
        rgba[pic == 9] = 0
        want[name] = rgba
    return want


def main():
    pluk, pixi = os.path.abspath(sys.argv[1]), Path(sys.argv[2])
    root = Path(tempfile.mkdtemp(prefix="pluk-pixi-"))
    try:
        bad = []
        for make in (plain_sheet, atlas_sheet):
            work = root / make.__name__
            work.mkdir()
            want = make(work, pluk)
            frames, renderer = draw(work, pixi, root)
            bad += ["%s: %s" % (make.__name__, b) for b in compare(frames, want)]
            print("%s: PixiJS (%s renderer) drew %d frames" % (make.__name__, renderer,
                                                             len(frames)))
        if bad:
            sys.exit("\n".join(["FAIL"] + bad[:10]))
        print("PASS: every frame drawn exactly as pluk wrote it")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
