#!/usr/bin/python3
"""Draws examples/auto_sheet.png, a sheet laid out as game sheets are, for
the picture of --auto in the README: a row of tiles that touch, a line of
text whose glyphs come in pieces, ships with a bullet, and an explosion
with its sparks, on a dark blue that is not index 0.

    examples/make_auto_sheet.py                 the sheet
    examples/make_auto_sheet.py --outline PLUK  also examples/auto.png: the
                                                sheet twice as large with the
                                                cuts `PLUK --auto --list` lists
"""
import math
import os
import random
import re
import subprocess
import sys

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 256, 160
BG = 17

FONT = {
    "P": ["###.", "#..#", "#..#", "###.", "#...", "#...", "#..."],
    "L": ["#...", "#...", "#...", "#...", "#...", "#...", "####"],
    "U": ["#..#", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."],
    "K": ["#..#", "#.#.", "##..", "#...", "##..", "#.#.", "#..#"],
    "i": ["#", ".", "#", "#", "#", "#", "#"],
    "!": ["#", "#", "#", "#", "#", ".", "#"],
    ":": [".", "#", ".", ".", ".", "#", "."],
    "j": ["..#", "...", "..#", "..#", "..#", "#.#", ".#."],
    "?": [".##.", "#..#", "...#", "..#.", "..#.", "....", "..#."],
    " ": ["..", "..", "..", "..", "..", "..", ".."],
}


def palette():
    pal = [(0, 0, 0)] * 256
    pal[BG] = (24, 26, 52)
    for i in range(32):
        pal[32 + i] = (90 + i * 4, 60 + i * 3, 30 + i)          # earth
        pal[64 + i] = (40 + i * 5, 120 + i * 4, 60 + i * 2)      # leaves
        pal[96 + i] = (150 + i * 3, 150 + i * 3, 170 + i * 2)    # steel
        pal[128 + i] = (255, 80 + i * 5, 20 + i * 3)             # fire
    pal[200] = (250, 240, 120)
    pal[201] = (255, 255, 255)
    return pal


def draw():
    rnd = random.Random(20)
    px = np.full((H, W), BG, np.uint8)
    # tiles of 16x16 that touch, edge to edge: one tile of earth under grass,
    # each with a stone or a flower of its own
    base = [[32 + rnd.randrange(12) if y >= 4 + (x * 7) % 3 else 64 + rnd.randrange(10)
             for x in range(16)] for y in range(16)]
    for i in range(14):
        for y in range(16):
            for x in range(16):
                px[8 + y, 8 + i * 16 + x] = base[y][x]
        sx, sy = rnd.randrange(2, 13), rnd.randrange(6, 13)
        px[8 + sy:10 + sy, 8 + i * 16 + sx:10 + i * 16 + sx] = 110 + i
    # a line of text, one pixel between glyphs
    x = 10
    for ch in "PLUK i! j: ?":
        g = FONT[ch]
        for y, row in enumerate(g):
            for dx, c in enumerate(row):
                if c == "#":
                    px[40 + y * 2:42 + y * 2, x + dx * 2:x + dx * 2 + 2] = 201
        x += len(g[0]) * 2 + 3
    # ships and a bullet
    for k, (sx, sy) in enumerate([(12, 70), (58, 76), (112, 68)]):
        for y in range(22):
            half = int(11 - abs(y - 11) * 0.8)
            for xx in range(24 - half, 24 + half):
                px[sy + y, sx + xx - 12] = 96 + (xx + y + k) % 20
        px[sy + 9:sy + 13, sx + 4:sx + 8] = 200
    px[82:85, 96:99] = 200
    # an explosion: a ball of fire and loose sparks beside it
    cx, cy = 200, 88
    for y in range(-15, 16):
        for x in range(-15, 16):
            d = math.hypot(x, y)
            if d <= 13 + 2 * math.sin(math.atan2(y, x) * 5):
                px[cy + y, cx + x] = 128 + min(int(d * 2), 31)
    for _ in range(9):
        a = rnd.random() * 2 * math.pi
        d = 17 + rnd.randrange(3)
        px[int(cy + d * math.sin(a)), int(cx + d * math.cos(a))] = 200
    # frames of a walk in a row, with gaps between
    for f in range(6):
        fx = 12 + f * 40
        for y in range(24):
            for x in range(14):
                if (x - 7) ** 2 / 49 + (y - 8) ** 2 / 64 <= 1:
                    px[124 + y, fx + x] = 64 + (x + y) % 16
        lx = 3 + (f % 3) * 2
        px[124 + 16:124 + 26, fx + lx:fx + lx + 2] = 40
        px[124 + 16:124 + 26, fx + 13 - lx:fx + 15 - lx] = 40
    return px


def save(px, pal, path):
    img = Image.fromarray(px, "P")
    img.putpalette([c for rgb in pal for c in rgb])
    img.save(path)


def outline(pluk, sheet_path, out_path, px, pal):
    """The sheet at twice its size, each listed cut outlined in pink."""
    listed = subprocess.run([pluk, "--auto", "--list", sheet_path], capture_output=True,
                            text=True, check=True, env={k: v for k, v in os.environ.items()
                                                        if k != "DISPLAY"}).stdout
    rgb = np.array(pal, np.uint8)[np.kron(px, np.ones((2, 2), np.uint8))]
    for line in listed.splitlines():
        m = re.fullmatch(r"\S+ (\d+) (\d+) (\d+) (\d+)", line)
        if not m:
            continue
        x, y, w, h = (int(v) * 2 for v in m.groups())
        x1, y1, x2, y2 = max(x - 1, 0), max(y - 1, 0), min(x + w, W * 2 - 1), min(y + h, H * 2 - 1)
        for xx in (x1, x2):
            rgb[y1:y2 + 1, xx] = (255, 60, 200)
        for yy in (y1, y2):
            rgb[yy, x1:x2 + 1] = (255, 60, 200)
    Image.fromarray(rgb, "RGB").save(out_path)


if __name__ == "__main__":
    px, pal = draw(), palette()
    sheet_path = os.path.join(HERE, "auto_sheet.png")
    save(px, pal, sheet_path)
    if len(sys.argv) == 3 and sys.argv[1] == "--outline":
        outline(sys.argv[2], sheet_path, os.path.join(HERE, "auto.png"), px, pal)
