#!/usr/bin/python3
"""index_cases: the index of cuts (--meta FILE) as the real pluk writes it:

    index_cases.py --case NAME --pluk PATH --display N

Every index is read back with Python's own json and csv modules, and each
entry is checked against the picture it names and against the sheet, box for
box: a batch run with no display and a session on the screen each leave one
entry per picture written, later runs add to it, a foreign or broken FILE is
refused before anything is cut, names with quotes and commas stay whole,
a read-only folder or a full disk leave the old index as it was, four runs
at once into one index lose nothing, and a run killed while it holds the lock
does not stop the next. Cases that need mounts print SKIP and end with status
77 where the machine allows none. Each case has its own Xvfb and folder
(pluk_harness.session.Session).
"""
import csv
import io
import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

from pluk_harness.driver import main
from pluk_harness.session import (DEADLINE, Failure, mount, read_picture, shown_rgb, unmount,
                                  wait_for, write_sheet)

WRITE_FAILED = "Could not write index\n"


def check(ok, message, *args):
    if not ok:
        raise Failure(message % args if args else message)


# --- the sheet: 200 sprites, each of its own size and place --------------------

CELL, ACROSS, DOWN = 16, 20, 10


def blob_box(i):
    """(x, y, w, h) of sprite i, inside its 16x16 cell with room around it."""
    col, row = i % ACROSS, i // ACROSS
    w, h = 2 + i % 9, 2 + (i * 7) % 11
    return (col * CELL + 1 + i % 3, row * CELL + 1 + i % 4, w, h)


def make_sheet():
    """A 320x160 palette sheet of the 200 sprites, every pixel of a sprite
    non-zero and patterned, so a picture shows where it was cut from; the
    palette's colours all differ on the screen."""
    idx = np.zeros((DOWN * CELL, ACROSS * CELL), np.uint8)
    yy, xx = np.mgrid[0:idx.shape[0], 0:idx.shape[1]]
    shade = (1 + (xx * 7 + yy * 3) % 250).astype(np.uint8)
    for i in range(ACROSS * DOWN):
        x, y, w, h = blob_box(i)
        idx[y:y + h, x:x + w] = shade[y:y + h, x:x + w]
    i = np.arange(256)
    pal = np.stack([(i % 64) * 4 + i % 3, (i // 64) * 64 + 20 + i % 4,
                    (i * 5 % 64) * 4 + 1], axis=1).astype(np.uint8)
    return idx, pal


SHEET = make_sheet()
BLOBS = [blob_box(i) for i in range(ACROSS * DOWN)]


def put_sheet(folder, name="sheet.png"):
    write_sheet(Path(folder) / name, *SHEET)
    return name


# --- running pluk with no display ---------------------------------------------

def batch(work, *args, timeout=60):
    """Runs pluk in work with DISPLAY unset; (status, stdout, stderr)."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(work), "LANG": "C"}
    r = subprocess.run([PLUK[0]] + [str(a) for a in args], cwd=work, env=env,
                       capture_output=True, timeout=timeout)
    return r.returncode, r.stdout.decode("utf-8", "surrogateescape"), \
        r.stderr.decode("utf-8", "surrogateescape")


def wrote(stdout):
    return [line[7:] for line in stdout.splitlines() if line.startswith("Wrote: ")]


def listing(folder):
    """Every entry of folder with its bytes, for "nothing changed"."""
    return {p.name: p.read_bytes() if p.is_file() else None for p in Path(folder).iterdir()}


PLUK = [None]  # the binary, set by main


# --- reading an index back ------------------------------------------------------

def read_index(path, image="sheet.png"):
    """The entries of the index at path as [(name, (x, y, w, h))] in file
    order, read with Python's parsers; a JSON index's shape is checked on
    the way, its meta against the sheet."""
    data = Path(path).read_bytes()
    if str(path).lower().endswith(".csv"):
        rows = list(csv.reader(io.StringIO(data.decode("utf-8", "surrogateescape"), newline="")))
        check(rows and rows[0] == ["name", "x", "y", "w", "h"], "CSV header %r", rows[:1])
        out = []
        for row in rows[1:]:
            check(len(row) == 5, "CSV row %r", row)
            out.append((row[0], tuple(int(v) for v in row[1:])))
        return out
    doc = json.loads(data, object_pairs_hook=pairs_unique)
    check(list(doc) == ["frames", "meta"], "top-level keys %s", list(doc))
    meta = doc["meta"]
    check(list(meta) == ["app", "version", "image", "format", "size", "scale"],
          "meta keys %s", list(meta))
    check(meta["app"] == "pluk" and meta["format"] == "I8" and meta["scale"] == "1",
          "meta %r", meta)
    check(meta["image"] == image, "meta.image %r, not %r", meta["image"], image)
    h, w = SHEET[0].shape
    check(meta["size"] == {"w": w, "h": h}, "meta.size %r", meta["size"])
    out = []
    for name, entry in doc["frames"].items():
        f = entry["frame"]
        box = (f["x"], f["y"], f["w"], f["h"])
        want = {"frame": {"x": box[0], "y": box[1], "w": box[2], "h": box[3]},
                "rotated": False, "trimmed": False,
                "spriteSourceSize": {"x": 0, "y": 0, "w": box[2], "h": box[3]},
                "sourceSize": {"w": box[2], "h": box[3]}}
        check(entry == want and list(entry) == list(want), "entry %s: %r", name, entry)
        out.append((name, box))
    return out


def pairs_unique(pairs):
    keys = [k for k, _ in pairs]
    check(len(keys) == len(set(keys)), "a key appears twice: %s", keys)
    return dict(pairs)


def check_entries(work, entries, names=None, boxes=None):
    """Each entry names a file in work that holds exactly the sheet's box and
    palette; names, when given, are the entries' names in order; boxes, when
    given, the boxes they must have."""
    got = [n for n, _ in entries]
    check(len(got) == len(set(got)), "a name appears twice: %s", got)
    if names is not None:
        check(got == list(names), "entries %s, not %s", got, list(names))
    for n, (x, y, w, h) in entries:
        path = Path(work) / n
        check(path.is_file(), "entry %r names no file", n)
        pic, pal = read_picture(path)
        check(pic.shape == (h, w) and np.array_equal(pic, SHEET[0][y:y + h, x:x + w]),
              "%s does not hold the sheet's box %s", n, (x, y, w, h))
        check(np.array_equal(pal, SHEET[1]), "%s does not carry the sheet's palette", n)
    if boxes is not None:
        check([b for _, b in entries] == list(boxes), "boxes %s, not %s",
              [b for _, b in entries], list(boxes))


def pictures(work, prefix="res"):
    return sorted(p.name for p in Path(work).iterdir()
                  if p.name.startswith(prefix) and p.name.endswith(".bmp"))


# --- batch runs -------------------------------------------------------------------

def case_batch_runs_build_one_index(s, opts):
    """Every kind of batch cut gets its entry, in writing order, and each run
    adds to what the last left; --list writes nothing at all."""
    for meta in ("cuts.json", "cuts.csv"):
        work = s.root / meta.replace(".", "_")
        work.mkdir()
        put_sheet(work)
        at = [BLOBS[3], BLOBS[45]]
        runs = (
            (["--at", "%d,%d" % at[0][:2], "--at", "%d,%d" % (at[1][0] + 1, at[1][1] + 1),
              "--rect", "%d,%d,16,16" % (CELL * 7, CELL * 2)],
             [at[0], at[1], BLOBS[47]]),
            (["sp", "--all"], BLOBS),
            (["g", "--grid", "32x32", "--grid-offset", "16,0"],
             [(16 + c * 32, r * 32, 32, 32) for r in range(5) for c in range(9)]),
        )
        entries = []
        for args, boxes in runs:
            status, out, err = batch(work, "sheet.png", "--meta", meta, *args)
            check(status == 0 and err == "", "%s %s: status %d, stderr %r", meta, args, status, err)
            names = wrote(out)
            check(len(names) == len(boxes), "%s %s: %d pictures, not %d", meta, args,
                  len(names), len(boxes))
            got = read_index(work / meta)
            check_entries(work, got, [n for n, _ in entries] + names)
            new = [b for _, b in got[len(entries):]]
            check(sorted(new) == sorted(boxes), "%s %s: boxes %s", meta, args, new)
            if args[-1] != "--all":  # in the order asked; --all's is its reading order
                check(new == boxes, "%s %s: boxes in the order %s", meta, args, new)
            check(got[:len(entries)] == entries, "%s %s: earlier entries changed", meta, args)
            entries = got
        before = listing(work)
        status, out, err = batch(work, "sheet.png", "--meta", meta, "--all", "--list")
        check(status == 0 and len(out.splitlines()) == len(BLOBS), "--list: %d %r", status, err)
        check("Wrote" not in out, "--list wrote pictures")
        check(listing(work) == before, "--list changed the folder")
        print("%s: %d entries over three runs" % (meta, len(entries)))


def case_refused_at_start(s, opts):
    """A FILE that is no index, a broken one, one of another sheet or with
    another extension: one line, status 255, no picture, FILE as it was."""
    other = json.dumps({"frames": {}, "meta": {"app": "pluk", "image": "other.png"}})
    cases = (
        ("cuts.json", '{"frames": {}}', "Not an index of cuts: cuts.json\n"),
        ("cuts.json", '{"textures": []}', "Not an index of cuts: cuts.json\n"),
        ("cuts.json", '{"frames": {}, "meta": {"image": "sheet.png"}', "Not an index of cuts: cuts.json\n"),
        ("cuts.json", other, "Index of another sheet: cuts.json\n"),
        ("cuts.csv", "name;x;y;w;h\n", "Not an index of cuts: cuts.csv\n"),
        ("cuts.csv", "name,x,y,w,h\nres0.bmp,1,2,3\n", "Not an index of cuts: cuts.csv\n"),
        ("cuts.csv", "name,x,y,w,h\nres0.bmp,1,2,3,x\n", "Not an index of cuts: cuts.csv\n"),
        ("cuts.txt", None, "Option --meta needs a file ending in .json, .csv, .atlas or .tres\n"),
        ("cuts.xml", "<frames/>", "Option --meta needs a file ending in .json, .csv, .atlas or .tres\n"),
        # a FIFO would keep pluk waiting for ever, the lock held
        ("fifo.json", os.mkfifo, "Could not read index: fifo.json\n"),
    )
    put_sheet(s.work)
    for meta, text, line in cases:
        if callable(text):
            text(s.work / meta)
        elif text is not None:
            (s.work / meta).write_text(text)
        before = listing(s.work)
        for args in (("--all",), ("--list", "--all"), ()):
            if args:
                status, out, err = batch(s.work, "sheet.png", "--meta", meta, *args)
            else:  # on the screen: refused before the first click can cut
                s.start("sheet.png", "--meta", meta)
                status, out, err = s.wait_exit(), s.stdout(), s.stderr()
            what = "%s %r %s" % (meta, text, args or "(screen)")
            check(status == 255, "%s: status %d", what, status)
            check(err == line, "%s: stderr %r", what, err)
            check(out == "", "%s: stdout %r", what, out)
            check(listing(s.work) == before, "%s: the folder changed", what)
        if text is not None:
            (s.work / meta).unlink()


def case_names_with_quotes_and_commas(s, opts):
    """A prefix with a quote, a comma and a backslash comes out well-formed:
    Python's parsers give back each name exactly as the file is called."""
    put_sheet(s.work)
    prefix = 'q"a,b\\'
    for meta in ("cuts.json", "cuts.csv"):
        status, out, err = batch(s.work, "sheet.png", prefix, "--meta", meta,
                                 "--at", "%d,%d" % BLOBS[0][:2], "--at", "%d,%d" % BLOBS[1][:2])
        check(status == 0, "%s: status %d, %r", meta, status, err)
        names = wrote(out)
        check(len(names) == 2 and all(n.startswith(prefix) for n in names), "names %s", names)
        check_entries(s.work, read_index(s.work / meta), names, BLOBS[:2])
        for n in names:
            os.unlink(s.work / n)
    text = (s.work / "cuts.csv").read_text()
    check('"q""a,b\\0.bmp",' in text, "CSV does not quote the name as RFC 4180 says: %r", text)


# --- a session on the screen ------------------------------------------------------

def drag_cell(s, col, row):
    """A right-button drag over one whole cell of the sheet, each step
    waiting for its band, so that pluk sees the press before the move."""
    pal = SHEET[1]
    x1, y1 = col * CELL, row * CELL
    x2, y2 = x1 + CELL - 1, y1 + CELL - 1
    base = np.zeros((480, 640), np.uint8)
    base[:SHEET[0].shape[0], :SHEET[0].shape[1]] = SHEET[0]

    def band(x, y):
        scr = base.copy()
        scr[y1, x1:x + 1] ^= 255
        scr[y, x1:x + 1] ^= 255 if y != y1 else 0
        scr[y1 + 1:y, x1] ^= 255
        scr[y1 + 1:y, x] ^= 255 if x != x1 else 0
        return shown_rgb(pal)[scr]
    s.press(x1, y1, 3)
    s.wait_screen(band(x1, y1), what="the band's first pixel")
    s.move(x2, y2)
    s.wait_screen(band(x2, y2), what="the band over the cell")
    s.up(3)


def case_session_builds_one_index(s, opts):
    """Clicks and drags on the screen each get their entry; a second session
    on the same FILE adds to the first."""
    put_sheet(s.work)
    for meta in ("cuts.json", "cuts.csv"):
        boxes = []
        for takes in (("click", 5), ("drag", 27), ("click", 60)), (("click", 199),):
            first = len(boxes)
            s.start("sheet.png", "--meta", meta)
            s.wait_ready(*SHEET)
            for kind, i in takes:
                x, y, w, h = BLOBS[i]
                if kind == "click":
                    s.click(x + w // 2, y + h // 2)
                else:  # the whole cell, which the drag shrinks to the sprite
                    drag_cell(s, i % ACROSS, i // ACROSS)
                boxes.append(BLOBS[i])
                n = len(boxes) - first
                wait_for(lambda: s.stdout().count("Wrote: ") == n, "picture %d" % len(boxes))
            check(s.quit() == 0, "Escape did not end with status 0")
        entries = read_index(s.work / meta)
        check_entries(s.work, entries, boxes=boxes)
        check(sorted(n for n, _ in entries) == pictures(s.work),
              "entries %s, pictures %s", entries, pictures(s.work))
        for p in pictures(s.work):
            os.unlink(s.work / p)
        print("%s: %d entries over two sessions" % (meta, len(entries)))


# --- failing writes ---------------------------------------------------------------

def failed_index(s, folder, meta, what):
    """A cut whose entry cannot be written: the picture is said, then taken
    back and said so, since no picture is left without its entry; the run
    ends with the one line and a non-zero status, which is returned, and the
    index folder is as it was."""
    before = listing(folder)
    old = pictures(s.work)
    status, out, err = batch(s.work, "sheet.png", "--meta", "%s/%s" % (folder.name, meta),
                             "--at", "%d,%d" % BLOBS[8][:2], "--at", "%d,%d" % BLOBS[9][:2])
    check(status != 0, "%s: status 0", what)
    check(err == WRITE_FAILED, "%s: stderr %r", what, err)
    names = wrote(out)
    check(len(names) == 1, "%s: the run went on after the failure: %r", what, out)
    check(out == "Wrote: %s\nRemoved: %s\n" % (names[0], names[0]), "%s: stdout %r", what, out)
    check(pictures(s.work) == sorted(old), "%s: pictures %s", what, pictures(s.work))
    check(listing(folder) == before, "%s: the index folder changed", what)
    entries = read_index(folder / meta, "../sheet.png")
    check_entries(s.work, entries, boxes=[BLOBS[7]])
    print("%-24s status %d" % (what, status))
    return status


def first_entry(s, folder, meta):
    status, out, err = batch(s.work, "sheet.png", "--meta", "%s/%s" % (folder.name, meta),
                             "--at", "%d,%d" % BLOBS[7][:2])
    check(status == 0, "first run: %d %r", status, err)


def case_read_only_folder(s, opts):
    """The index's folder made read-only between two runs, which stops even
    root."""
    put_sheet(s.work)
    folder = s.work / "index"
    folder.mkdir()
    for meta in ("cuts.json", "cuts.csv"):
        first_entry(s, folder, meta)
        if meta == "cuts.csv":  # an index some other tool made, with no lock file yet
            (folder / ".cuts.csv.lock").unlink()
        mount("--bind", folder, folder)
        try:
            mount("-o", "remount,bind,ro", folder)
            status = failed_index(s, folder, meta, "read-only, " + meta)
            check(status == 30, "read-only: status %d, not EROFS's", status)
        finally:
            unmount(folder)


def case_full_disk(s, opts):
    """The index's disk full when an entry is added: the new index cannot be
    written beside the old one, which stays whole."""
    put_sheet(s.work)
    folder = s.work / "index"
    folder.mkdir()
    mount("-t", "tmpfs", "-o", "size=16k,mode=0777", "tmpfs", folder)
    try:
        for meta in ("cuts.json", "cuts.csv"):
            first_entry(s, folder, meta)
            filler = folder / "filler"
            with open(filler, "wb", buffering=0) as f:
                try:
                    while True:
                        f.write(bytes(4096))
                except OSError:
                    pass
            failed_index(s, folder, meta, "full disk, " + meta)
            filler.unlink()
            (folder / meta).unlink()
    finally:
        unmount(folder)


# --- pluks sharing one index --------------------------------------------------------

RUNS, CUTS = 4, 50


def concurrent_case(meta):
    def run(s, opts):
        """Four batch runs at once into one folder and one FILE, 50 cuts
        each: every picture is in the index with its box, none twice, none
        for a file that is not there."""
        put_sheet(s.work)
        procs = []
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(s.root), "LANG": "C"}
        for r in range(RUNS):
            args = []
            for i in range(r * CUTS, (r + 1) * CUTS):
                args += ["--at", "%d,%d" % BLOBS[i][:2]]
            procs.append(subprocess.Popen([PLUK[0], "sheet.png", "--meta", meta] + args,
                                          cwd=s.work, env=env, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE))
        t0 = time.monotonic()
        written = {}
        for r, p in enumerate(procs):
            out, err = p.communicate(timeout=120)
            check(p.returncode == 0 and err == b"", "run %d: status %d, %r", r, p.returncode, err)
            names = wrote(out.decode())
            check(len(names) == CUTS, "run %d wrote %d pictures", r, len(names))
            for n, i in zip(names, range(r * CUTS, (r + 1) * CUTS)):
                written[n] = BLOBS[i]
        elapsed = time.monotonic() - t0
        entries = read_index(s.work / meta)
        check(len(entries) == RUNS * CUTS, "%d entries, not %d", len(entries), RUNS * CUTS)
        check_entries(s.work, entries)
        check(dict(entries) == written, "an entry's box is not what its run cut")
        check(sorted(written) == pictures(s.work), "pictures on disk: %s", pictures(s.work))
        print("%d runs x %d cuts into %s in %.1f s" % (RUNS, CUTS, meta, elapsed))
    return run


def lock_holder(lock):
    """The pid holding an flock on the file lock, from /proc/locks, or None."""
    ino = os.stat(lock).st_ino
    with open("/proc/locks") as f:
        for line in f:
            fields = line.split()
            if "->" not in fields and "FLOCK" in fields and fields[-3].split(":")[-1] == str(ino):
                return int(fields[-4])
    return None


def stopped(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] in "tTZX"


KILLED = "Written by a pluk that was killed, perhaps not in its index: "


def case_killed_holding_the_lock(s, opts):
    """A run stopped while it holds the lock beside FILE, then killed: the
    next run takes the lock, adds its entries to what the killed one left,
    and every entry names a whole picture."""
    put_sheet(s.work)
    meta, lock = "cuts.json", s.work / ".cuts.json.lock"
    args = []
    for i in range(150):
        args += ["--at", "%d,%d" % BLOBS[i][:2]]
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(s.root), "LANG": "C"}
    p = subprocess.Popen([PLUK[0], "sheet.png", "--meta", meta] + args, cwd=s.work, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    caught = False
    end = time.monotonic() + DEADLINE
    try:
        while not caught and p.poll() is None and time.monotonic() < end:
            if not (s.work / meta).exists():  # some entries first, for the next run to keep
                time.sleep(0.001)
                continue
            p.send_signal(signal.SIGSTOP)
            wait_for(lambda: stopped(p.pid), "the run stopped")
            if lock_holder(lock) == p.pid:
                caught = True
                break
            p.send_signal(signal.SIGCONT)
            time.sleep(0.0005)
    finally:
        p.kill()
        p.wait()
    if not caught:
        raise Failure("never caught the run holding the lock (it ended with %s)" % p.returncode)
    check(lock_holder(lock) is None, "the lock outlived its process")
    left = read_index(s.work / meta)
    t0 = time.monotonic()
    status, out, err = batch(s.work, "sheet.png", "--meta", meta, "--at", "%d,%d" % BLOBS[199][:2],
                             timeout=DEADLINE)
    entries = read_index(s.work / meta)
    # the pictures whose entries the killed run held or was writing are
    # named, whether or not their entries were written; one without its
    # entry always is
    said = {line[len(KILLED):] for line in err.splitlines() if line.startswith(KILLED)}
    unindexed = set(pictures(s.work)) - {name for name, box in entries}
    check(status == 0 and err.count("\n") == len(said), "the next run: status %d, %r",
          status, err)
    check(unindexed <= said <= set(pictures(s.work)), "%s without an entry, %s named", unindexed,
          said)
    check(entries[:len(left)] == left and len(entries) == len(left) + 1,
          "the next run did not add to what the killed one left")
    check_entries(s.work, entries)
    check(entries[-1][1] == BLOBS[199], "the new entry's box is %s", entries[-1][1])
    print("killed holding the lock after %d entries; the next run took %.2f s"
          % (len(left), time.monotonic() - t0))


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}
CASES.update({"concurrent_json": concurrent_case("cuts.json"),
              "concurrent_csv": concurrent_case("cuts.csv")})


if __name__ == "__main__":
    argv = sys.argv
    PLUK[0] = os.path.abspath(argv[argv.index("--pluk") + 1]) if "--pluk" in argv else None
    sys.exit(main(CASES, __doc__.split("\n")[0]))
