#!/usr/bin/python3
"""Draws examples/sheet.bmp, the sample sprite sheet: 8-bit, 256 colours.

Index 0 is the background and 255 is white, the colour pluk marks with.
The sprites show the cases a user meets: separate sprites, a ring with a
hole, two gems that touch only at a corner, a sprite against the border.
"""
import math
import os
from PIL import Image

W, H = 320, 200
px = [[0] * W for _ in range(H)]

palette = [(20, 18, 34)]                      # 0: background
for i in range(1, 64):                        # 1..63: greens
    palette.append((10 + i, 60 + i * 3, 30 + i))
for i in range(64):                           # 64..127: reds and oranges
    palette.append((120 + i * 2, 30 + i * 2, 20 + i // 2))
for i in range(64):                           # 128..191: blues
    palette.append((30 + i, 50 + i * 2, 120 + i * 2))
for i in range(63):                           # 192..254: greys
    palette.append((60 + i * 3, 60 + i * 3, 64 + i * 3))
palette.append((255, 255, 255))               # 255: marking colour
assert len(palette) == 256


def put(x, y, c):
    if 0 <= x < W and 0 <= y < H:
        px[y][x] = c


def disc(cx, cy, r, shade):
    for y in range(cy - r, cy + r + 1):
        for x in range(cx - r, cx + r + 1):
            d = math.hypot(x - cx, y - cy)
            if d <= r:
                put(x, y, shade + min(63, int(40 * (1 - d / (r + 1))) + 10))


def slime(ox, oy):
    for y in range(20):
        for x in range(28):
            fx, fy = (x - 14) / 14, (y - 20) / 20
            if fx * fx + fy * fy <= 1:
                put(ox + x, oy + y, 20 + y * 2)
    for ex in (9, 18):                        # eyes, drawn in the sprite's colours
        put(ox + ex, oy + 8, 255)
        put(ox + ex, oy + 9, 200)


def ring(cx, cy, r_out, r_in, shade):
    for y in range(cy - r_out, cy + r_out + 1):
        for x in range(cx - r_out, cx + r_out + 1):
            d = math.hypot(x - cx, y - cy)
            if r_in < d <= r_out:
                put(x, y, shade + int(20 + 20 * math.sin(x * 0.7)))


def gem(cx, cy, r, shade):
    for y in range(cy - r, cy + r + 1):
        for x in range(cx - r, cx + r + 1):
            if abs(x - cx) + abs(y - cy) <= r:
                put(x, y, shade + 20 + (x - cx + r))


def coin(ox, oy):
    for y in range(10):
        for x in range(8):
            if (x - 3.5) ** 2 / 16 + (y - 4.5) ** 2 / 25 <= 1:
                put(ox + x, oy + y, 100 + (x + y) % 5 + (20 if x in (3, 4) else 0))


slime(16, 16)
slime(60, 20)
ring(140, 34, 18, 9, 128)
gem(200, 30, 10, 64)
gem(221, 31, 10, 128)                        # meets the first gem at one corner only
for i in range(8):
    coin(20 + i * 14, 80)
disc(0, 150, 20, 192)                        # cut by the left border
disc(100, 150, 24, 0)
for i in range(4):                           # a row of small stars
    cx, cy = 170 + i * 30, 140
    for y in range(-6, 7):
        for x in range(-6, 7):
            if abs(x) * abs(y) <= 3:
                put(cx + x, cy + y, 224 + abs(x) + abs(y))

img = Image.new("P", (W, H))
img.putpalette([c for rgb in palette for c in rgb])
img.putdata([c for row in px for c in row])
img.save(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sheet.bmp"))
