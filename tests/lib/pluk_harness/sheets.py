"""pluk_harness.sheets: the sheets and checks that the suites share: a
palette whose colours all show apart, the sheet of parts the captures must
tell apart, and the check of a written picture against a box of a sheet."""
import numpy as np

from pluk_harness.session import Failure, describe_diff, read_picture


def check(ok, message, *args):
    if not ok:
        raise Failure(message % args if args else message)


def distinct_palette():
    """256 entries whose six-bit colours all differ, so the screen can be read
    back as indices; the low two bits are set too, which the library drops
    and pluk must still write back."""
    i = np.arange(256)
    pal = np.stack([(i % 64) * 4 + i % 3, (i // 64) * 64 + 20 + i % 4,
                    (i * 5 % 64) * 4 + 1], axis=1)
    return pal.astype(np.uint8)


def parts():
    """A 160x120 sheet of the shapes the captures must tell apart."""
    w, h = 160, 120
    yy, xx = np.mgrid[0:h, 0:w]
    shade = (1 + (xx * 7 + yy * 13) % 254).astype(np.uint8)  # never 0
    idx = np.zeros((h, w), np.uint8)

    def fill(mask):
        idx[mask] = shade[mask]
    fill((xx >= 10) & (xx <= 29) & (yy >= 10) & (yy <= 24))      # a block
    ring = np.hypot(xx - 60, yy - 20)
    fill((ring <= 10) & (ring > 4))                                # a ring round a hole
    fill((xx >= 90) & (xx <= 97) & (yy >= 10) & (yy <= 17))       # two squares that
    fill((xx >= 98) & (xx <= 105) & (yy >= 18) & (yy <= 25))      # meet at one corner
    fill((xx >= 150) & (yy >= 100))                                # against two borders
    idx[12:14, 12:16] = 255                                        # the marking colour
    idx[40:44, 120:124] = 255
    return idx, distinct_palette()


PARTS = parts()


def expect_picture(path, sheet, box):
    """The file holds the sheet's box pixel for pixel and its whole palette."""
    idx, pal = sheet
    left, top, right, bottom = box
    got, got_pal = read_picture(path)
    want = idx[top:bottom + 1, left:right + 1]
    check(got.shape == want.shape, "%s is %dx%d, the box %s is %dx%d", path.name,
          got.shape[1], got.shape[0], box, want.shape[1], want.shape[0])
    d = describe_diff(got, want)
    check(not d, "%s pixels against the sheet's box %s: %s", path.name, box, d)
    d = describe_diff(got_pal, pal)
    check(not d, "%s palette against the sheet's (rows are entries): %s", path.name, d)
