#!/usr/bin/python3
"""bounds_cases: every bound of the index reader fails with its one line,
and the pictures and the index agree after any failure:

    bounds_cases.py --list
    bounds_cases.py --case NAME --pluk PATH --display N --shim SLOW_FSYNC_SHIM

An index nested too deep or too large is refused at start-up with one line,
at once and without a crash; one of 100,000 entries is read in linear time;
wherever memory runs out (address-space bands), pluk ends with one line,
never an abort. JSON refuses a name given twice, as CSV does, and a
meta.image with a NUL in it; on the sheet with the most regions memory
running out is one line too. A signal in the middle of a rewrite takes the
picture just written back, as a rewrite that fails does (that is
tests/e2e/batch/index_cases.py's); a SIGKILL there is reported by the next
pluk. --list
lists every cut, past the 1000 names too.
"""
import json
import os
import resource
import signal
import subprocess
import sys
import time

import numpy as np
from PIL import Image

from common import (DEADLINE, cases_of, check, frames, main, pictures, staging,
                    write_sheet)
from pluk_harness.session import wait_for

MEMORY_BANDS = range(48, 513, 16)  # MiB of address space pluk is let have, one run each


def json_index(entries, image="sheet.bmp", extra=None):
    """The text of a JSON index of (name, x, y, w, h) entries; extra is added
    to the first entry's object as raw text."""
    parts = []
    for n, (name, x, y, w, h) in enumerate(entries):
        more = (", " + extra) if extra and n == 0 else ""
        parts.append('%s: {"frame": {"x": %d, "y": %d, "w": %d, "h": %d}%s}'
                     % (json.dumps(name), x, y, w, h, more))
    return ('{"frames": {%s}, "meta": {"image": %s, "size": {"w": 100, "h": 10}}}\n'
            % (", ".join(parts), json.dumps(image)))


def refused(c, index, message, timeout=5):
    """Runs one cut with index; it must be refused with message, status 255,
    within timeout, nothing written."""
    began = time.monotonic()
    status, out, err = c.run("--at", "5,5", "--meta", index, "sheet.bmp", timeout=timeout)
    took = time.monotonic() - began
    check(status == 255 and err == message % index, "%s: status %d, stderr %r", index, status,
          err[:200])
    check(pictures(c.work) == [], "%s: written %s", index, pictures(c.work))
    return took


# --- the reader's bounds ---------------------------------------------------------------

def case_index_nested_deep(c):
    """An entry nested 100,000 or 20,000 deep is refused at once with one
    line; 256 deep, as deep as jq reads, is read and written back."""
    write_sheet(c.work / "sheet.bmp", 2)
    for depth in (100000, 20000, 257):
        index = c.work / ("deep%d.json" % depth)
        index.write_text(json_index([("res9.bmp", 0, 0, 1, 1)],
                                    extra='"deep": ' + "[" * depth + "]" * depth))
        took = refused(c, index.name, "Index nested too deep: %s\n")
        print("%d deep: refused in %.2f s" % (depth, took))
    index = c.work / "deep.json"
    # the document, frames and the entry are three levels already
    index.write_text(json_index([("res9.bmp", 0, 0, 1, 1)], extra='"deep": ' + "[" * 253 + "]" * 253))
    status, out, err = c.run("--at", "5,5", "--meta", index.name, "sheet.bmp")
    check(status == 0, "256 deep: status %d, stderr %r", status, err[:200])
    check(frames(index) == ["res9.bmp", "res0.bmp"], "256 deep: %s", frames(index))
    print("256 deep: read, %d bytes written back" % index.stat().st_size)


def case_index_too_large(c):
    """A sparse index of 3 GB, or 20 GB, is refused at once with one line,
    JSON and CSV alike."""
    write_sheet(c.work / "sheet.bmp", 2)
    for name, size in (("big.json", 3 << 30), ("huge.json", 20 << 30), ("big.csv", 3 << 30)):
        with open(c.work / name, "wb") as f:
            f.write(b"name,x,y,w,h\n" if name.endswith(".csv") else b'{"frames": {')
            f.truncate(size)
        took = refused(c, name, "Index larger than 64 MiB: %s\n")
        print("%s of %d GB: refused in %.2f s" % (name, size >> 30, took))
        os.unlink(c.work / name)


def case_index_many_entries(c):
    """An index of 100,000 entries is read, added to and written back well
    within the deadline, in its order."""
    write_sheet(c.work / "sheet.bmp", 2)
    names = ["old%d.bmp" % n for n in range(100000)]
    index = c.work / "cuts.json"
    index.write_text(json_index([(n, 0, 0, 1, 1) for n in names]))
    began = time.monotonic()
    status, out, err = c.run("--at", "5,5", "--at", "15,5", "--meta", "cuts.json", "sheet.bmp")
    took = time.monotonic() - began
    check(status == 0, "status %d, stderr %r", status, err[:200])
    check(frames(index) == names + ["res0.bmp", "res1.bmp"], "the entries changed")
    print("100,000 entries and two pictures in %.2f s" % took)


def limited(mib):
    def set_limit():
        resource.setrlimit(resource.RLIMIT_AS, (mib << 20, mib << 20))
    return set_limit


def case_index_memory_bands(c):
    """With its address space cut to each of a band of sizes, pluk reading a
    large index ends with status 0 or with one line; never an abort or a
    crash, whatever allocation fails."""
    write_sheet(c.work / "sheet.bmp", 2)
    index = c.work / "cuts.json"
    text = json_index([("old%d.bmp" % n, 0, 0, 1, 1) for n in range(60000)])
    outcomes = {}
    for mib in MEMORY_BANDS:
        index.write_text(text)
        for name in pictures(c.work):
            os.unlink(c.work / name)
        proc = subprocess.Popen([c.opts.pluk, "--at", "5,5", "--meta", "cuts.json", "sheet.bmp"],
                                cwd=c.work, env=c.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, preexec_fn=limited(mib))
        out, err = proc.communicate(timeout=DEADLINE)
        status = proc.returncode
        check(status >= 0, "%d MiB: killed by signal %d; stderr %r", mib, -status, err[-300:])
        check(status == 0 or err.count("\n") == 1, "%d MiB: status %d, stderr %r", mib, status,
              err[-300:])
        outcomes.setdefault(err.strip() or "done", []).append(mib)
        if status == 0:
            check(frames(index)[-1] == "res0.bmp", "%d MiB: no entry", mib)
        elif pictures(c.work):
            check(frames(index)[-1:] == pictures(c.work), "%d MiB: a picture without entry", mib)
    for what, bands in outcomes.items():
        print("%-40s %s MiB" % (what, ",".join(map(str, bands))))


def case_regions_memory_bands(c):
    """On the sheet with the most regions, a dot on every second pixel of
    every second row, --all --list with its address space cut to each of a
    band of sizes ends with status 0 or with one line, never an abort."""
    side = 2048
    idx = np.zeros((side, side), np.uint8)
    idx[::2, ::2] = 1
    im = Image.fromarray(idx, "P")
    im.putpalette([v for i in range(256) for v in (i, 255 - i, i * 7 % 256)])
    im.save(str(c.work / "dots.bmp"))
    outcomes = {}
    for mib in range(64, 449, 32):
        proc = subprocess.Popen([c.opts.pluk, "--all", "--list", "dots.bmp"], cwd=c.work,
                                env=c.env(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True, preexec_fn=limited(mib))
        err = proc.communicate(timeout=DEADLINE)[1]
        check(proc.returncode >= 0, "%d MiB: killed by signal %d; stderr %r", mib,
              -proc.returncode, err[-300:])
        check(proc.returncode == 0 or err.count("\n") == 1, "%d MiB: status %d, stderr %r", mib,
              proc.returncode, err[-300:])
        outcomes.setdefault(err.strip() or "listed", []).append(mib)
    for what, bands in outcomes.items():
        print("%-40s %s MiB" % (what, ",".join(map(str, bands))))


# --- small points ------------------------------------------------------------------------

def case_index_json_names_twice(c):
    """A JSON index that names a picture twice is refused, as a CSV one is."""
    write_sheet(c.work / "sheet.bmp", 2)
    (c.work / "twice.json").write_text(json_index([("res7.bmp", 0, 0, 1, 1),
                                                   ("res7.bmp", 0, 0, 2, 2)]))
    (c.work / "twice.csv").write_text("name,x,y,w,h\nres7.bmp,0,0,1,1\nres7.bmp,0,0,2,2\n")
    for name in ("twice.json", "twice.csv"):
        refused(c, name, "Not an index of cuts: %s\n")
    print("both refused")


def case_index_image_with_nul(c):
    """A meta.image with a NUL in it names no sheet: refused."""
    write_sheet(c.work / "sheet.bmp", 2)
    (c.work / "nul.json").write_text(json_index([], image="sheet.bmp\u0000.png"))
    refused(c, "nul.json", "Not an index of cuts: %s\n")
    print("refused")


def case_list_past_the_names(c):
    """--list of 1100 cuts writes nothing, so it lists them all: the first
    1000 by the names a run would take, the rest with - for a name."""
    write_sheet(c.work / "sheet.bmp", 1100)
    status, out, err = c.run("--all", "--list", "sheet.bmp")
    check(status == 0 and err == "", "status %d, stderr %r", status, err)
    lines = out.splitlines()
    check(len(lines) == 1100, "%d lines", len(lines))
    check(lines[999].startswith("res999.bmp ") and lines[1000].startswith("- "),
          "lines %r, %r", lines[999], lines[1000])
    check(pictures(c.work) == [], "written: %s", pictures(c.work))
    print("1100 lines")


# --- the pictures and the index agree --------------------------------------------------

def agree(c, folder, index):
    """Every picture in folder has its entry in index."""
    held = frames(index) if index.exists() else []
    check(all(name in held for name in pictures(folder)), "pictures %s, entries %s",
          pictures(folder), held[-5:])


def slow_rewrite(c, sig):
    """A batch whose first rewrite of the index hangs in a slow flush, sent
    sig once the rewrite's new text is on the disk. Returns (status, index)."""
    write_sheet(c.work / "sheet.bmp", 3)
    index = c.work / "cuts.json"
    proc = c.start("--all", "--meta", "cuts.json", "sheet.bmp",
                   env={"LD_PRELOAD": c.opts.shim, "PLUK_SHIM_FSYNC_MS": "5000"})
    wait_for(lambda: any(os.path.exists(c.work / n / "index") for n in staging(c.work)),
             "the index's new text")
    proc.send_signal(sig)
    return proc.wait(timeout=DEADLINE), index


def case_term_takes_back(c):
    """SIGTERM in the middle of the first rewrite: the picture written just
    before it is taken back with the rewrite, so none lacks its entry."""
    status, index = slow_rewrite(c, signal.SIGTERM)
    check(status == 128 + signal.SIGTERM, "status %d", status)
    agree(c, c.work, index)
    check(staging(c.work) == [], "left: %s", staging(c.work))
    print("pictures %s, index %s" % (pictures(c.work), "whole" if index.exists() else "none"))


def case_kill_is_reported(c):
    """SIGKILL in the middle of the first rewrite leaves a picture without
    its entry: the next pluk in that folder names it in one line."""
    status, index = slow_rewrite(c, signal.SIGKILL)
    check(pictures(c.work) == ["res0.bmp"], "pictures %s", pictures(c.work))
    status, out, err = c.run("--all", "--list", "sheet.bmp")
    check(status == 0, "the next pluk: status %d, stderr %r", status, err)
    check(err == "Written by a pluk that was killed, perhaps not in its index: res0.bmp\n",
          "stderr %r", err)
    check(staging(c.work) == [], "left: %s", staging(c.work))
    status, out, err = c.run("--all", "--list", "sheet.bmp")
    check(err == "", "reported twice: %r", err)
    print("reported once")


CASES = cases_of(globals())

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
