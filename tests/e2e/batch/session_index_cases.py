#!/usr/bin/python3
"""session_index_cases: the index of a session on the screen, rewritten
while the session goes on:

    session_index_cases.py --case NAME --pluk PATH --display N --shim SLOW_FSYNC_SHIM

The case holds the lock beside FILE, so that pluk's rewrites wait for it
as long as the case likes: clicks are still served meanwhile, each becomes
one entry once the lock is free, undo's drop and a later cut of the same
number keep their order, and Escape waits for them all. A FILE spoilt while
entries wait takes back every picture they were for, with one line; a pluk
killed or ended by a signal while entries wait, or while a rewrite flushes
to a slow disk (the shim), leaves each such picture named by the next pluk,
or taken back, and no new text of the index.
"""
import fcntl
import os
import signal
import sys
import time

from index_cases import (BLOBS, KILLED, PLUK, SHEET, WRITE_FAILED, batch, check, check_entries,
                         pictures, put_sheet, read_index, wrote)
from pluk_harness.driver import main
from pluk_harness.session import DEADLINE, wait_for


class Held:
    """The lock beside FILE in work, held by the case until release."""

    def __init__(self, work, meta):
        self.f = open(work / (".%s.lock" % meta), "a+")
        fcntl.flock(self.f, fcntl.LOCK_EX)

    def release(self):
        if self.f:
            self.f.close()  # closing the descriptor gives the lock up
            self.f = None


def click_blob(s, i):
    x, y, w, h = BLOBS[i]
    s.click(x + w // 2, y + h // 2)


def staging(work):
    return sorted(n for n in os.listdir(work) if n.startswith(".pluk-"))


def start(s, meta):
    s.start("sheet.png", "--meta", meta)
    s.wait_ready(*SHEET)


QUICK = list(range(100, 110))  # the sprites clicked one after another once the lock is free


def case_clicks_while_the_lock_is_held(s, opts):
    """While the lock is held, clicks are served and their pictures written,
    an undo and a new cut under the undone number among them; once it is
    free, ten clicks follow as fast as pluk writes them and Escape at once:
    the session ends with each picture left having exactly one entry, in
    order, and nothing staged."""
    put_sheet(s.work)
    for meta in ("cuts.json", "cuts.csv"):
        held = Held(s.work, meta)
        try:
            start(s, meta)
            for n, i in enumerate((5, 27, 60)):
                click_blob(s, i)
                s.wait_written("res%d.bmp" % n)
            s.key("BackSpace")
            wait_for(lambda: "Removed: res2.bmp" in s.stdout().splitlines(), "res2.bmp undone")
            click_blob(s, 61)
            wait_for(lambda: s.stdout().count("Wrote: res2.bmp") == 2, "res2.bmp again")
            check(not (s.work / meta).exists(), "%s written while its lock was held", meta)
        finally:
            held.release()
        for n, i in enumerate(QUICK, 3):
            click_blob(s, i)
            s.wait_written("res%d.bmp" % n)
        check(s.quit() == 0, "Escape did not end with status 0: %r", s.stderr())
        entries = read_index(s.work / meta)
        check_entries(s.work, entries, names=["res%d.bmp" % n for n in range(3 + len(QUICK))],
                      boxes=[BLOBS[5], BLOBS[27], BLOBS[61]] + [BLOBS[i] for i in QUICK])
        check(pictures(s.work) == sorted(n for n, _ in entries), "pictures %s", pictures(s.work))
        check(s.stderr() == "", "stderr %r", s.stderr())
        check(staging(s.work) == [], "left: %s", staging(s.work))
        for p in pictures(s.work):
            os.unlink(s.work / p)
        print("%s: 4 cuts and an undo while the lock was held, then %d quick ones: %d entries"
              % (meta, len(QUICK), len(entries)))


def make_no_index(work, meta):
    """FILE replaced by text that is no index."""
    (work / "broken").write_text("no index\n")
    os.replace(work / "broken", work / meta)
    return lambda: check((work / meta).read_text() == "no index\n", "FILE was written over")


def make_link(work, meta):
    """FILE replaced by a link to a copy of itself, which a rewrite never
    replaces."""
    (work / "copy").write_bytes((work / meta).read_bytes())
    os.symlink("copy", work / "link")
    os.replace(work / "link", work / meta)
    kept = (work / "copy").read_bytes()
    return lambda: check((work / meta).is_symlink() and (work / "copy").read_bytes() == kept,
                         "the link or its file was written over")


# how FILE is spoilt while entries wait, and the status the session ends with
SPOILT = [(make_no_index, 1), (make_link, 40)]


def case_index_spoilt_while_entries_wait(s, opts):
    """FILE made no index, or a link, while two entries wait for the lock:
    once it is free the session ends by itself with its status and the one
    line, both pictures are taken back and said so, the first picture keeps
    its entry and FILE is left as it was made."""
    put_sheet(s.work)
    for meta in ("cuts.json", "cuts.csv"):
        for spoil, want_status in SPOILT:
            start(s, meta)
            click_blob(s, 5)
            s.wait_written("res0.bmp")
            wait_for(lambda: (s.work / meta).exists() and len(read_index(s.work / meta)) == 1,
                     "the first entry")
            first = read_index(s.work / meta)
            held = Held(s.work, meta)
            try:
                for n, i in ((1, 27), (2, 60)):
                    click_blob(s, i)
                    s.wait_written("res%d.bmp" % n)
                check_left = spoil(s.work, meta)
            finally:
                held.release()
            what = "%s, %s" % (meta, spoil.__name__)
            status = s.wait_exit()
            check(status == want_status, "%s: status %d", what, status)
            check(s.stderr() == WRITE_FAILED, "%s: stderr %r", what, s.stderr())
            want = "".join("Wrote: res%d.bmp\n" % n for n in range(3)) \
                + "Removed: res1.bmp\nRemoved: res2.bmp\n"
            check(s.stdout() == want, "%s: stdout %r", what, s.stdout())
            check(pictures(s.work) == ["res0.bmp"], "%s: pictures %s", what, pictures(s.work))
            check_left()
            check_entries(s.work, first, names=["res0.bmp"], boxes=[BLOBS[5]])
            check(staging(s.work) == [], "%s: left: %s", what, staging(s.work))
            for name in ("res0.bmp", meta, "copy"):
                if os.path.lexists(s.work / name):
                    os.unlink(s.work / name)
            print("%s: two pictures taken back, status %d" % (what, status))


def record(work):
    """The names in the records of pictures without their entries that
    pluks keep in work."""
    names = []
    for d in staging(work):
        path = work / d / "pending"
        if path.is_file():
            names += path.read_text().splitlines()
    return names


def ended_while_entries_wait(s, sig):
    """A session whose first entry is written, then ended by sig while two
    more wait for the lock, then the next pluk, a batch run that adds one
    cut; returns pluk's status, the pictures left without their entries and
    those the next run named."""
    put_sheet(s.work)
    meta = "cuts.json"
    start(s, meta)
    click_blob(s, 5)
    s.wait_written("res0.bmp")
    wait_for(lambda: (s.work / meta).exists() and read_index(s.work / meta) == [
        ("res0.bmp", BLOBS[5])] and record(s.work) == [], "res0.bmp's entry, and no record")
    held = Held(s.work, meta)
    try:
        for n, i in ((1, 27), (2, 60)):
            click_blob(s, i)
            s.wait_written("res%d.bmp" % n)
        s.proc.send_signal(sig)
        status = s.wait_exit()
    finally:
        held.release()
    left = pictures(s.work)
    taken = [line[9:] for line in s.stdout().splitlines() if line.startswith("Removed: ")]
    check("res0.bmp" in left and sorted(set(left) | set(taken)) == ["res0.bmp", "res1.bmp",
                                                                   "res2.bmp"],
          "left %s, taken back %s", left, taken)
    check(read_index(s.work / meta) == [("res0.bmp", BLOBS[5])], "FILE written while locked")
    code, out, err = batch(s.work, "sheet.png", "--meta", meta, "--at", "%d,%d" % BLOBS[199][:2],
                           timeout=DEADLINE)
    check(code == 0, "the next run: status %d, %r", code, err)
    said = sorted(line[len(KILLED):] for line in err.splitlines() if line.startswith(KILLED))
    check(err.count("\n") == len(said), "the next run's stderr %r", err)
    entries = read_index(s.work / meta)
    check_entries(s.work, entries, names=["res0.bmp"] + wrote(out),
                  boxes=[BLOBS[5], BLOBS[199]])
    check(staging(s.work) == [], "left after the next run: %s", staging(s.work))
    return status, [p for p in left if p != "res0.bmp"], said


def case_killed_while_entries_wait(s, opts):
    """SIGKILL while two entries wait: both pictures stay, and the next pluk
    names each as perhaps not in its index, and not the one whose entry was
    written before."""
    status, unindexed, said = ended_while_entries_wait(s, signal.SIGKILL)
    check(status == -signal.SIGKILL, "status %d", status)
    check(unindexed == ["res1.bmp", "res2.bmp"] and said == unindexed, "left %s, named %s",
          unindexed, said)
    print("named by the next pluk: %s" % said)


def case_terminated_while_entries_wait(s, opts):
    """SIGTERM while two entries wait: pluk ends with 128 + SIGTERM, and each
    picture left without its entry is named by the next pluk."""
    status, unindexed, said = ended_while_entries_wait(s, signal.SIGTERM)
    check(status == 128 + signal.SIGTERM, "status %d", status)
    check(said == unindexed, "left %s, named %s", unindexed, said)
    print("status %d, named by the next pluk: %s" % (status, said))


def case_terminated_after_quick_clicks(s, opts):
    """SIGTERM at once after ten clicks: pluk ends with 128 + SIGTERM once the
    entries already cut are written; every picture left has its entry, or
    (when a slow disk outlasted the signal's wait) is named by the next
    pluk, and every entry names its picture."""
    put_sheet(s.work)
    meta = "cuts.csv"
    start(s, meta)
    for n, i in enumerate(QUICK):
        click_blob(s, i)
        s.wait_written("res%d.bmp" % n)
    s.proc.send_signal(signal.SIGTERM)
    status = s.wait_exit()
    check(status == 128 + signal.SIGTERM, "status %d", status)
    entries = read_index(s.work / meta) if (s.work / meta).exists() else []
    check_entries(s.work, entries)
    code, out, err = batch(s.work, "sheet.png", "--meta", meta, "--at", "%d,%d" % BLOBS[199][:2],
                           timeout=DEADLINE)
    said = sorted(line[len(KILLED):] for line in err.splitlines() if line.startswith(KILLED))
    check(code == 0 and err.count("\n") == len(said), "the next run: status %d, %r", code, err)
    unindexed = sorted(set(pictures(s.work)) - {n for n, _ in read_index(s.work / meta)})
    check(unindexed == said, "without their entries %s, named %s", unindexed, said)
    print("%d of %d entries written before the end" % (len(entries), len(QUICK)))


def case_terminated_while_the_writer_flushes(s, opts):
    """SIGTERM while the session's rewrite flushes its new text to a slow
    disk: pluk ends within a second or two with 128 + SIGTERM, the new text
    goes with its folder, FILE is not made, and the picture is named by the
    next pluk, or taken back."""
    put_sheet(s.work)
    meta = "cuts.json"
    s.start("sheet.png", "--meta", meta,
            env={"LD_PRELOAD": opts.shim, "PLUK_SHIM_FSYNC_MS": "5000"})
    s.wait_ready(*SHEET)
    click_blob(s, 5)
    s.wait_written("res0.bmp")
    wait_for(lambda: any((s.work / d / "index").exists() for d in staging(s.work)),
             "the index's new text")
    began = time.monotonic()
    s.proc.send_signal(signal.SIGTERM)
    status = s.wait_exit()
    took = time.monotonic() - began
    check(status == 128 + signal.SIGTERM, "status %d", status)
    check(took < 4, "pluk took %.1f s", took)
    texts = [d for d in staging(s.work) if (s.work / d / "index").exists()]
    check(texts == [], "new text left: %s", texts)
    check(not (s.work / meta).exists(), "FILE made")
    code, out, err = batch(s.work, "sheet.png", "--meta", meta, "--at", "%d,%d" % BLOBS[199][:2],
                           timeout=DEADLINE)
    said = sorted(line[len(KILLED):] for line in err.splitlines() if line.startswith(KILLED))
    check(code == 0 and err.count("\n") == len(said), "the next run: status %d, %r", code, err)
    unindexed = [p for p in pictures(s.work) if p not in [n for n, _ in read_index(s.work / meta)]]
    check(said == unindexed, "without their entries %s, named %s", unindexed, said)
    check(staging(s.work) == [], "left after the next run: %s", staging(s.work))
    print("ended in %.1f s; named by the next pluk: %s" % (took, said))


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


if __name__ == "__main__":
    argv = sys.argv
    PLUK[0] = os.path.abspath(argv[argv.index("--pluk") + 1]) if "--pluk" in argv else None
    sys.exit(main(CASES, __doc__.split("\n")[0]))
