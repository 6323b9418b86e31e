"""scroll_cases: a sheet three screens wide and tall, scrolled with the keys
and the wheel; captures land where the view shows them."""
import sys

import numpy as np

from pluk_harness.driver import main
from pluk_harness.session import (SCREEN_H, SCREEN_W, Failure, content_box, pointer_box,
                                  read_picture, region_box, shown_rgb, write_sheet)

W, H = 2000, 1500
STEP_X, STEP_Y = SCREEN_W // 8, SCREEN_H // 8
FINE = 8


def big_sheet():
    """Blobs on a 100-pixel grid, each with its own colour and a hole, so
    every view position shows a different screen."""
    ind = np.zeros((H, W), dtype=np.uint8)
    for j, y in enumerate(range(20, H - 30, 100)):
        for i, x in enumerate(range(20, W - 40, 100)):
            ind[y:y + 20, x:x + 30] = 1 + (i * 7 + j * 13) % 250
            ind[y + 8:y + 12, x + 12:x + 18] = 0
    pal = np.array([((i * 37 + 5) % 256, (i * 11 + 9) % 256, (i * 5 + 40) % 256)
                    for i in range(256)], dtype=np.uint8)
    return ind, pal


def view_of(ind, pal, vx, vy):
    return shown_rgb(pal)[ind[vy:vy + SCREEN_H, vx:vx + SCREEN_W]]


class Scrolled:
    """One pluk on the big sheet, with the view it should be showing."""

    def __init__(self, session, args=()):
        self.s = session
        self.ind, self.pal = write_sheet(session.work / "big.bmp", *big_sheet())
        self.vx = self.vy = 0
        self.pointer = (SCREEN_W // 2, SCREEN_H // 2)
        session.start("big.bmp", *args)
        self.expect()

    def expect(self, vx=None, vy=None):
        """Waits for the screen of the view at (vx, vy), the pointer masked."""
        if vx is not None:
            self.vx, self.vy = vx, vy
        self.s.wait_screen(view_of(self.ind, self.pal, self.vx, self.vy),
                           [pointer_box(*self.pointer)],
                           what="the view at (%d, %d)" % (self.vx, self.vy))

    def keys(self, *names):
        for name in names:
            self.s.key(name)

    def move(self, x, y):
        self.s.move(x, y)
        self.pointer = (x, y)


def case_keys_and_clamping(s, opts):
    v = Scrolled(s)
    v.keys("Right", "Right", "Down")
    v.expect(2 * STEP_X, STEP_Y)
    # Shift is read when the arrow is served, so it is held until then
    s.key_down("shift")
    v.keys("Right", "Down", "Down")
    v.expect(2 * STEP_X + FINE, STEP_Y + 2 * FINE)
    s.key_up("shift")
    v.keys(*["Right"] * 40)
    v.expect(W - SCREEN_W, v.vy)
    v.keys("Next", "Next", "Next", "Next")
    v.expect(W - SCREEN_W, H - SCREEN_H)
    v.keys("Prior")
    v.expect(W - SCREEN_W, H - 2 * SCREEN_H)
    v.keys(*["Up"] * 40, *["Left"] * 40)
    v.expect(0, 0)
    v.keys("Next", "Right")
    v.expect(STEP_X, SCREEN_H)
    v.keys("Home")
    v.expect(0, 0)
    # the wheel scrolls a step a notch, and never above the top
    v.move(300, 200)
    for _ in range(3):
        s.click(300, 200, 5)
    v.expect(0, 3 * STEP_Y)
    for _ in range(5):
        s.click(300, 200, 4)
    v.expect(0, 0)
    # a key that does not scroll changes nothing and leaves the mouse served
    v.keys("x", "Return")
    v.expect(0, 0)
    s.click(35, 25)
    s.wait_written("res0.bmp")
    if s.quit() != 0:
        raise Failure("status after Escape")


def case_click_in_scrolled_view(s, opts):
    v = Scrolled(s)
    v.keys("Down", "Down", "Down", *["Right"] * 5, "Next")
    v.expect(5 * STEP_X, 3 * STEP_Y + SCREEN_H)
    # the blob of grid cell (i, j) lies at (20 + 100 i, 20 + 100 j)
    sx, sy = 20 + 100 * 7 + 5, 20 + 100 * 9 + 3
    v.move(sx - v.vx, sy - v.vy)
    s.click(sx - v.vx, sy - v.vy)
    got, pal = read_picture(s.wait_written("res0.bmp"))
    l, t, r, b = region_box(v.ind, sx, sy)
    if (r - l + 1, b - t + 1) != (30, 20) or not np.array_equal(got, v.ind[t:b + 1, l:r + 1]):
        raise Failure("picture is not the blob at (%d, %d): %s" % (l, t, got.shape))
    if not np.array_equal(pal, v.pal):
        raise Failure("palette differs")
    # after the write the view is redrawn as it was
    v.expect()
    if s.quit() != 0:
        raise Failure("status after Escape")


def case_drag_in_scrolled_view(s, opts):
    v = Scrolled(s)
    v.keys(*["Right"] * 12, *["Down"] * 11)
    v.expect(12 * STEP_X, 11 * STEP_Y)
    # from the gap left of one blob to the middle of a blob further down right
    x1, y1, x2, y2 = 1010 - v.vx, 700 - v.vy, 1135 - v.vx, 828 - v.vy
    view = v.ind[v.vy:v.vy + SCREEN_H, v.vx:v.vx + SCREEN_W]
    v.move(x1, y1)
    s.down(3)
    # the press is served before the pointer moves on: a band of one pixel
    dot = view.copy()
    dot[y1, x1] ^= 255
    s.wait_screen(shown_rgb(v.pal)[dot], what="the band's first pixel")
    v.move(x2, y2)
    # the band is drawn in screen coordinates, over the view: its outline
    # is the view XOR 255, its inside the view itself
    band = view.copy()
    band[y1, x1:x2 + 1] ^= 255
    band[y2, x1:x2 + 1] ^= 255
    band[y1 + 1:y2, x1] ^= 255
    band[y1 + 1:y2, x2] ^= 255
    s.wait_screen(shown_rgb(v.pal)[band], what="the rubber band in the scrolled view")
    s.up(3)
    got, _ = read_picture(s.wait_written("res0.bmp"))
    l, t, r, b = content_box(v.ind, x1 + v.vx, y1 + v.vy, x2 + v.vx, y2 + v.vy)
    if not np.array_equal(got, v.ind[t:b + 1, l:r + 1]):
        raise Failure("picture is not the shrunk box (%d,%d)-(%d,%d): %s"
                      % (l, t, r, b, got.shape))
    v.expect()
    if s.quit() != 0:
        raise Failure("status after Escape")


CASES = {
    "keys_and_clamping": case_keys_and_clamping,
    "click_in_scrolled_view": case_click_in_scrolled_view,
    "drag_in_scrolled_view": case_drag_in_scrolled_view,
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__.split("\n")[0]))
