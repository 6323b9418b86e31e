#!/usr/bin/python3
"""demo: shows pluk at work on a machine with no display.

    demo.py PLUK IMAGE [prefix [type]]

Starts a virtual display, opens IMAGE in pluk in the current directory and
plays a short session: left clicks on a few pictures, one rubber-band drag,
then Escape. It says what it did and which files pluk wrote, and saves a
screenshot taken during the drag as ./pluk-demo.png. The exit status is
pluk's.
"""
import os
import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from harness import (SCREEN_H, SCREEN_W, Failure, Session, read_picture,  # noqa: E402
                     region_box, shown_rgb, wait_for)

DISPLAYS = range(49, 42, -1)  # tried from the top, clear of the tests' ones; one in use is skipped
SHOT = "pluk-demo.png"
CLICKS = 3


def open_display(pluk):
    for n in DISPLAYS:
        if os.path.exists("/tmp/.X%d-lock" % n):
            continue
        try:
            return Session(n, pluk, work=os.getcwd())
        except Failure:
            continue
    sys.exit("demo: no free display among :%d to :%d" % (DISPLAYS[-1], DISPLAYS[0]))


def pictures(indices, count):
    """Up to count pictures in the part on the screen, in reading order:
    (a pixel of it, its box)."""
    shown = indices[:SCREEN_H, :SCREEN_W]
    found = []
    for y, x in zip(*np.nonzero(shown)):
        if any(l <= x <= r and t <= y <= b for _, (l, t, r, b) in found):
            continue
        box = region_box(indices, int(x), int(y))
        if (box[2] - box[0] + 1) * (box[3] - box[1] + 1) >= 16:  # not a speck
            found.append(((int(x), int(y)), box))
            if len(found) == count:
                break
    return found


class Demo:
    def __init__(self, session, image):
        self.s = session
        try:
            self.sheet = read_picture(image)
            self.size = self.sheet[0].shape[::-1]
        except Exception:  # not a palette image, or one only pluk can read
            self.sheet = None
            try:
                with Image.open(image) as im:
                    self.size = im.size
            except Exception:
                self.size = (SCREEN_W, SCREEN_H)
        self.written = []

    def wrote(self):
        return [line[len("Wrote: "):] for line in self.s.stdout().splitlines()
                if line.startswith("Wrote: ")]

    def wait_picture(self):
        """Waits for pluk's next picture; returns its name."""
        done = len(self.written)
        wait_for(lambda: len(self.wrote()) > done or self.s.proc.poll() is not None,
                 "a picture")
        if len(self.wrote()) == done:
            raise Failure("pluk ended with status %d" % self.s.proc.returncode)
        name = self.wrote()[done]
        self.written.append(name)
        with Image.open(self.s.work / name) as im:
            return "%s (%dx%d)" % (name, im.size[0], im.size[1])

    def band_shown(self, x1, y1, x2, y2, before):
        """Waits for the rubber band: exactly where the sheet is known, else
        until its far corner changes colour from the screen before."""
        if self.sheet is None:
            wait_for(lambda: (self.s.screenshot()[y2, x2] != before[y2, x2]).any(), "the band")
            return
        scr = np.zeros((SCREEN_H, SCREEN_W), np.uint8)
        h, w = min(self.size[1], SCREEN_H), min(self.size[0], SCREEN_W)
        scr[:h, :w] = self.sheet[0][:h, :w]
        for row in {y1, y2}:
            scr[row, x1:x2 + 1] ^= 255
        for col in {x1, x2}:
            scr[y1 + 1:y2, col] ^= 255
        self.s.wait_screen(shown_rgb(self.sheet[1])[scr], what="the band")

    def play(self, args):
        s = self.s
        print("Opening %s in pluk on a virtual display (%s)" % (args[0], s.display))
        sys.stdout.flush()
        s.start(*args)
        w, h = min(self.size[0], SCREEN_W), min(self.size[1], SCREEN_H)
        if self.sheet is not None:
            s.wait_ready(*self.sheet)
            targets = [(p, b, "on a picture") for p, b in pictures(self.sheet[0], CLICKS)]
        else:
            s.wait_taken(*self.size)
            targets = []
        if not targets:
            targets = [((w // 2, h // 2), None, "in the middle")]
        for (x, y), box, where in targets:
            s.click(x, y)
            print("  left click at (%d, %d), %s: wrote %s" % (x, y, where, self.wait_picture()))

        # a band round the first two pictures, with a margin
        boxes = [b for _, b, _ in targets[:2] if b] or [(w // 4, h // 4, w * 3 // 4, h * 3 // 4)]
        x1 = max(0, min(b[0] for b in boxes) - 3)
        y1 = max(0, min(b[1] for b in boxes) - 3)
        x2 = min(w - 1, max(b[2] for b in boxes) + 3)
        y2 = min(h - 1, max(b[3] for b in boxes) + 3)
        before = s.screenshot()
        s.press(x1, y1, 3)
        self.band_shown(x1, y1, x1, y1, before)  # the drag has begun where it was pressed
        s.move(x2, y2)
        self.band_shown(x1, y1, x2, y2, before)
        shot = Path(SHOT).resolve()
        Image.fromarray(s.screenshot()).save(shot)
        s.up(3)
        print("  right drag from (%d, %d) to (%d, %d): wrote %s"
              % (x1, y1, x2, y2, self.wait_picture()))
        status = s.quit()
        print("  Escape: pluk ended with status %d" % status)
        print("Pictures written to %s: %s" % (os.getcwd(), " ".join(self.written)))
        print("Screenshot taken during the drag: %s" % shot)
        return status


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: demo.py PLUK IMAGE [prefix [type]]")
    pluk, args = sys.argv[1], sys.argv[2:]
    with open_display(pluk) as s:
        demo = Demo(s, args[0])
        try:
            return demo.play(args)
        except Failure as f:
            if s.proc is None or s.proc.poll() is None:
                print("demo: %s" % f, file=sys.stderr)
                return 1
            # pluk refused or failed: its own words say why
            said = [line for line in s.stdout().splitlines() if not line.startswith("Wrote: ")]
            print("\n".join(["pluk ended with status %d" % s.proc.returncode] + said))
            sys.stdout.flush()
            sys.stderr.write(s.stderr())
            if demo.written:
                print("Pictures written to %s: %s" % (os.getcwd(), " ".join(demo.written)))
            return s.proc.returncode


if __name__ == "__main__":
    sys.exit(main())
