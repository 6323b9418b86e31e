#!/usr/bin/python3
"""index_cases: the index and the pictures agree, and the sheet read is the
sheet checked:

    index_cases.py --list
    index_cases.py --case NAME --pluk PATH --display N --shim SLOW_FSYNC_SHIM

A closed standard output ends pluk with every picture it wrote in the index
and nothing staged left. An index reached through a symbolic link is
rewritten behind the link, which stays, and locked there; a new index takes
permission bits only. A signal during a rewrite leaves no new text behind,
and what a SIGKILL leaves is removed by the next pluk. A sheet rewritten
while it loads shows the reader only the bytes the checks saw.
"""
import json
import os
import signal
import stat
import sys
import time

import numpy as np
from PIL import Image

from common import (DEADLINE, as_user, cases_of, check, frames, main, other_users, pictures,
                    staging, write_sheet)
from pluk_harness.hostile import children
from pluk_harness.session import wait_for

# --- a closed output ------------------------------------------------------------------

def case_closed_output(c):
    """Standard output closed after the first line (as `| head -1` does):
    pluk ends as it does on the other signals, with status 128 + SIGPIPE,
    every picture it wrote is in the index, and nothing staged is left."""
    write_sheet(c.work / "sheet.bmp", 400)
    proc = c.start("--all", "--meta", "cuts.json", "sheet.bmp")
    first = proc.stdout.readline()
    proc.stdout.close()
    check(first == "Wrote: res0.bmp\n", "first line %r", first)
    status = proc.wait(timeout=DEADLINE)
    err = proc.stderr.read()
    written = pictures(c.work)
    check(written and len(written) < 400, "%d pictures: the case shows nothing", len(written))
    check(sorted(frames(c.work / "cuts.json")) == written, "%d pictures, %d entries",
          len(written), len(frames(c.work / "cuts.json")))
    check(staging(c.work) == [], "left: %s", staging(c.work))
    check(status == 128 + signal.SIGPIPE, "status %d, not %d", status, 128 + signal.SIGPIPE)
    check(err == "", "stderr %r", err)
    print("%d pictures, all in the index" % len(written))


# --- the index through a link, and its mode ---------------------------------------------

def case_index_through_link(c):
    """FILE a link: the file behind it is read, locked and replaced, and the
    link stays, so a pluk through the link and one on the file build one
    index. A dangling link makes its file; more than five links are refused
    with one line before anything is written."""
    write_sheet(c.work / "sheet.bmp", 3)
    (c.work / "store").mkdir()
    os.symlink("store/cuts.json", c.work / "cuts.json")
    status, out, err = c.run("--at", "5,5", "--meta", "cuts.json", "sheet.bmp")
    check(status == 0, "through the link: status %d: %r", status, err)
    status, out, err = c.run("--at", "15,5", "--meta", "store/cuts.json", "sheet.bmp")
    check(status == 0, "on the file: status %d: %r", status, err)
    status, out, err = c.run("--at", "25,5", "--meta", "cuts.json", "sheet.bmp")
    check(status == 0, "through the link again: status %d: %r", status, err)
    check(os.path.islink(c.work / "cuts.json"), "the link was replaced")
    real = c.work / "store" / "cuts.json"
    check(frames(real) == ["res0.bmp", "res1.bmp", "res2.bmp"], "the index holds %s",
          frames(real))
    check(json.loads(real.read_text())["meta"]["image"] == "../sheet.bmp", "meta.image %r",
          json.loads(real.read_text())["meta"]["image"])
    check(not (c.work / ".cuts.json.lock").exists(), "a lock beside the link")
    check((c.work / "store" / ".cuts.json.lock").exists(), "no lock beside the file")
    for n in range(6):
        os.symlink("chain%d.json" % (n + 1), c.work / ("chain%d.json" % n))
    status, out, err = c.run("--at", "35,5", "--meta", "chain0.json", "sheet.bmp")
    check(status == 255 and err == "Could not read index: chain0.json\n",
          "six links: status %d, stderr %r", status, err)
    check(pictures(c.work) == ["res0.bmp", "res1.bmp", "res2.bmp"], "written: %s",
          pictures(c.work))
    status, out, err = c.run("--at", "35,5", "--meta", "chain1.json", "sheet.bmp")
    check(status == 0, "five links, the last dangling: status %d: %r", status, err)
    check(frames(c.work / "chain6.json") == ["res3.bmp"] and os.path.islink(c.work / "chain1.json"),
          "the dangling link's file was not made")
    print("one index of three behind the link; six links refused")


def case_index_mode(c):
    """A new index takes the permission bits of FILE itself: set-id bits are
    dropped, and through a link the bits are those of the file behind it. As
    root, through a link another user planted to a set-user-id file of theirs,
    the index is no set-user-id file of root's."""
    write_sheet(c.work / "sheet.bmp", 3)
    for n, mode in enumerate((0o4755, 0o2770, 0o640)):
        index = c.work / ("mode%d.json" % n)
        index.write_text("")
        os.chmod(index, mode)
        status, out, err = c.run("--at", "%d,5" % (5 + 10 * n), "--meta", index.name, "sheet.bmp")
        check(status == 0, "%o: status %d: %r", mode, status, err)
        got = stat.S_IMODE(os.lstat(index).st_mode)
        check(got == mode & 0o777, "an index of mode %o became %o", mode, got)
        print("%o becomes %o" % (mode, got))
    if os.geteuid() != 0:
        print("not root: the planted link is not tried")
        return
    user, other = other_users(c)
    theirs = c.root / "theirs"
    theirs.mkdir()
    os.chown(theirs, other[0], other[1])
    as_user(other, "sh", "-c", ": > %s/cuts.json && chmod 4755 %s/cuts.json" % (theirs, theirs))
    os.symlink(theirs / "cuts.json", c.work / "planted.json")
    status, out, err = c.run("--at", "5,5", "--meta", "planted.json", "sheet.bmp")
    check(status == 0, "planted: status %d: %r", status, err)
    st = os.lstat(theirs / "cuts.json")
    check(not st.st_mode & (stat.S_ISUID | stat.S_ISGID), "root made a set-id index: %o",
          stat.S_IMODE(st.st_mode))
    check(os.path.islink(c.work / "planted.json"), "the planted link was replaced")
    print("through the planted link: %o, no set-id bit" % stat.S_IMODE(st.st_mode))


# --- signals in the middle of a rewrite -------------------------------------------------

def rewrite_caught(c, index, sig):
    """Starts a batch with a disk that takes seconds to flush and sends sig
    while the index's new text is on the disk, before its rename. Returns
    pluk's status."""
    write_sheet(c.work / "sheet.bmp", 2)
    folder = index.parent

    def new_text():
        for name in os.listdir(folder):
            if name.startswith(".pluk-") and os.path.exists(folder / name / "index"):
                return True
            if name.startswith("." + index.name + ".") and not name.endswith(".lock"):
                return True  # where a rewrite once put its new text
        return False

    proc = c.start("--all", "--meta", index, "sheet.bmp",
                   env={"LD_PRELOAD": c.opts.shim, "PLUK_SHIM_FSYNC_MS": "5000"})
    wait_for(new_text, "the index's new text")
    proc.send_signal(sig)
    return proc.wait(timeout=DEADLINE)


def leftovers(folder, index):
    return sorted(n for n in os.listdir(folder) if n.startswith(".pluk-")
                  or (n.startswith("." + index.name + ".") and not n.endswith(".lock")))


def case_term_during_rewrite(c):
    """SIGTERM while a long rewrite flushes: pluk ends within a second and the
    rewrite's new text goes with it; FILE is missing or whole."""
    index = c.work / "cuts.json"
    began = time.monotonic()
    status = rewrite_caught(c, index, signal.SIGTERM)
    check(status == 128 + signal.SIGTERM, "status %d", status)
    check(time.monotonic() - began < 4, "pluk took %.1f s", time.monotonic() - began)
    check(leftovers(c.work, index) == [], "left: %s", leftovers(c.work, index))
    if index.exists():
        frames(index)
    print("nothing left, FILE %s" % ("whole" if index.exists() else "not made yet"))


def case_kill_during_rewrite(c):
    """SIGKILL while a rewrite flushes leaves its new text in a staging folder;
    the next pluk's first rewrite in that folder removes it."""
    (c.work / "meta").mkdir()
    index = c.work / "meta" / "cuts.json"
    rewrite_caught(c, index, signal.SIGKILL)
    left = leftovers(index.parent, index)
    check(left, "nothing left: the case shows nothing")
    status, out, err = c.run("--at", "5,5", "--meta", "meta/cuts.json", "sheet.bmp")
    check(status == 0, "the next pluk: status %d: %r", status, err)
    check(leftovers(index.parent, index) == [], "still left: %s", leftovers(index.parent, index))
    print("removed %s" % left)


# --- the sheet the checks read is the sheet the reader reads --------------------------

def case_sheet_rewritten_while_it_loads(c):
    """The sheet is rewritten in place as soon as the reader's child runs,
    after the checks: the picture holds the sheet as it was checked, never
    the bytes written since."""
    side = 8192
    idx = np.full((side, side), 1, np.uint8)
    path = c.work / "sheet.bmp"
    im = Image.fromarray(idx, "P")
    im.putpalette([v for i in range(256) for v in (i, 255 - i, i * 7 % 256)])
    im.save(str(path))
    # rows go bottom-up, so the top rows are the file's last bytes, read last
    top = 64 * side
    proc = c.start("--rect", "0,0,%d,64" % side, path.name)
    wait_for(lambda: children(proc.pid) or proc.poll() is not None, "the reader's child")
    with open(path, "r+b") as f:
        f.seek(-top, os.SEEK_END)
        f.write(bytes([2]) * top)
    out, err = proc.communicate(timeout=DEADLINE)
    check(proc.returncode == 0 and out == "Wrote: res0.bmp\n", "status %d, stdout %r, stderr %r",
          proc.returncode, out, err)
    with Image.open(c.work / "res0.bmp") as got:
        values = sorted(set(np.array(got).ravel().tolist()))
    check(values == [1], "the picture holds %s, not the checked sheet's 1", values)
    print("the picture is the sheet as checked")


CASES = cases_of(globals())

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
