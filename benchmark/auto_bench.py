#!/usr/bin/python3
"""auto_bench: the time of a run of pluk --auto against pluk --all on the
same 4096x4096 sheets, as a user runs them: the whole process, the sheet's
reading included, timed in rounds (each contender once a round, the first
of a round turning), the median of each over the rounds.

    auto_bench.py PLUK [--small]

Cases: auto_sheet, 900 sprites apart on a regular pitch, listed and
written; auto_touching, 625 sprites that touch, listed only, as --all
writes them as one picture (the layout finder's repeats at work). The
target: --auto at most 2x --all.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image


def sheet_apart(n, cell):
    """Rings a few pixels apart on a pitch of cell, in whole cells of the sheet."""
    y, x = np.mgrid[0:n, 0:n]
    r = cell // 2 - 6
    dx, dy = x % cell - cell // 2, y % cell - cell // 2
    inside = dx * dx + dy * dy < r * r
    hole = dx * dx + dy * dy < (r // 2) ** 2
    whole = (x < n // cell * cell) & (y < n // cell * cell)
    return np.where(inside & ~hole & whole, 1 + (x + y) % 200, 0).astype(np.uint8)


def sheet_touching(n, cell):
    """Marbles filling cells edge to edge, lit alike, each with its own band."""
    y, x = np.mgrid[0:n, 0:n]
    c = (cell - 1) / 2
    cx, cy = x % cell - c, y % cell - c
    disc = cx * cx + cy * cy <= (c + 0.7) ** 2
    shade = 10 + np.minimum(((cx + c / 3) ** 2 + (cy + c / 3) ** 2) // (cell * 2), 9)
    k = (x // cell + y // cell * 7) % 16
    band = abs(cx * np.cos(k * 0.2) + cy * np.sin(k * 0.2)) < cell / 12
    whole = (x < n // cell * cell) & (y < n // cell * cell)
    return np.where(disc & whole, np.where(band, 30, shade), 0).astype(np.uint8)


def save(px, path):
    img = Image.fromarray(px, "P")
    img.putpalette([(i * 37) % 256 for i in range(768)])
    img.save(path)


def run_ms(pluk, args, work):
    """One run in an empty folder, in milliseconds."""
    for f in os.listdir(work):
        os.unlink(os.path.join(work, f))
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    t = time.monotonic()
    subprocess.run([pluk, *args], cwd=work, env=env, stdout=subprocess.DEVNULL, check=True)
    return (time.monotonic() - t) * 1000


def interleave(pluk, runs, work, rounds):
    times = [[] for _ in runs]
    for args in runs:
        run_ms(pluk, args, work)  # warm-up
    for r in range(rounds):
        for k in range(len(runs)):
            i = (r + k) % len(runs)
            times[i].append(run_ms(pluk, runs[i], work))
    return [statistics.median(t) for t in times]


def main():
    pluk = os.path.abspath(sys.argv[1])
    small = "--small" in sys.argv
    # at most 1000 cuts, the most names a run has: 30x30 rings, 25x25 marbles
    n, rounds = (512, 3) if small else (4096, 7)
    apart, touching = n // 30, n // 25
    rows = []
    with tempfile.TemporaryDirectory(prefix="pluk-auto-bench-") as tmp:
        work = os.path.join(tmp, "work")
        os.mkdir(work)
        for name, px, write in (("auto_sheet", sheet_apart(n, apart), True),
                                ("auto_touching", sheet_touching(n, touching), False)):
            path = os.path.join(tmp, name + ".png")
            save(px, path)
            modes = [("list", ["--list"])] + ([("write", [])] if write else [])
            for mode, extra in modes:
                all_ms, auto_ms = interleave(pluk, [["--all", *extra, path],
                                                    ["--auto", *extra, path]], work, rounds)
                rows.append((name, mode, n, all_ms, auto_ms))
    print("\n%-15s %-6s %-11s %10s %10s %9s" % ("case", "mode", "size", "--all ms", "--auto ms",
                                                "auto/all"))
    for name, mode, n, all_ms, auto_ms in rows:
        print("%-15s %-6s %-11s %10.1f %10.1f %9.2f" % (name, mode, "%dx%d" % (n, n), all_ms,
                                                         auto_ms, auto_ms / all_ms))
    print("target  auto_*: --auto <= 2x --all on each sheet: worst %.2f"
          % max(r[4] / r[3] for r in rows))
    print("method  auto_*: whole runs of the Release pluk with no display, the sheet an 8-bit PNG"
          " read each run; median over %d interleaved rounds after a warm-up;\n"
          "        list: --list, nothing written; write: every cut written into an empty folder"
          % rounds)
    if small:
        print("small   --small: tiny sheets, for checking the runs; the times mean nothing")
    return 0


if __name__ == "__main__":
    sys.exit(main())
