#!/usr/bin/python3
"""pixi_check: an index of cuts as a real engine reads it. pluk cuts every
sprite of a PNG sheet with --meta cuts.json; PixiJS, in headless Chromium,
loads cuts.json with the sheet as its atlas, draws every frame alone and
sends back its pixels, and each must equal the picture pluk wrote.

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


def main():
    pluk, pixi = os.path.abspath(sys.argv[1]), Path(sys.argv[2])
    index_cases.PLUK[0] = pluk
    root = Path(tempfile.mkdtemp(prefix="pluk-pixi-"))
    try:
        work = root / "site"
        work.mkdir()
        index_cases.put_sheet(work)
        status, out, err = index_cases.batch(work, "sheet.png", "--all", "--meta", "cuts.json")
        if status != 0:
            sys.exit("pluk: status %d, %s" % (status, err))
        written = index_cases.wrote(out)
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
                   "--user-data-dir=%s" % (root / "profile")]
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

        frames = result["frames"]
        bad = []
        if sorted(frames) != sorted(written):
            bad.append("PixiJS has frames %s, pluk wrote %s" % (sorted(frames), sorted(written)))
        for name in written:
            if name not in frames:
                continue
            pic, pal = read_picture(work / name)
            want = np.dstack([pal[pic], np.full(pic.shape, 255, np.uint8)])
            f = frames[name]
            drawn = np.array(f["rgba"], np.uint8).reshape(f["h"], f["w"], 4)
            if drawn.shape != want.shape or not np.array_equal(drawn, want):
                bad.append("%s: drawn %s differs from the picture %s" % (
                    name, drawn.shape, want.shape))
        if bad:
            sys.exit("\n".join(["FAIL"] + bad[:10]))
        print("PASS: PixiJS (%s renderer) drew all %d frames exactly as pluk wrote them"
              % (result.get("renderer"), len(written)))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
