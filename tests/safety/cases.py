#!/usr/bin/python3
"""cases: what pluk may delete, the index's lock, link and mode, a closed
output and signals in the middle of a rewrite, against the real pluk:

    cases.py --list
    cases.py --case NAME --pluk PATH --shim SLOW_FSYNC_SHIM

The start-up sweep removes only a dead pluk's own leftovers: never a folder
that merely has a staging folder's name (one another member of a shared
folder renamed, say), nor one of a live pluk in another PID namespace, nor
one holding anything pluk does not put there. The index's lock is private
to its user, never blocks pluk on a FIFO, and a lock held by another user
ends pluk with one line within the bound. A closed standard output ends pluk
with every picture it wrote in the index and nothing staged left. An index
reached through a symbolic link is rewritten behind the link, which stays,
and locked there; a new index takes permission bits only. A signal during a
rewrite leaves no new text behind, and what a SIGKILL leaves is removed by
the next pluk. A sheet rewritten while it loads shows the reader only the
bytes the checks saw. Each case runs in a folder of its own, with no display;
cases that need root (other users, a PID namespace) print SKIP and end with
status 77 elsewhere.
"""
import argparse
import fcntl
import grp
import json
import os
import pwd
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

import numpy as np
from PIL import Image

SKIP = 77         # the status the test runner is told means "skipped"
DEADLINE = 15.0   # seconds any one wait may take on a loaded machine
POLL = 0.002      # seconds between two looks at a condition
LOCK_WAIT = 20.0  # seconds pluk waits for a held lock before it says so


class Failure(AssertionError):
    pass


class Skip(Exception):
    pass


def check(ok, message, *args):
    if not ok:
        raise Failure(message % args if args else message)


def wait_for(predicate, what, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(POLL)


# --- folders, sheets and runs --------------------------------------------------

class Case:
    """One case's folder: root/ (0755, so other users can reach it) with
    work/, where pluk runs, and the options."""

    def __init__(self, opts):
        self.opts = opts
        self.root = Path(tempfile.mkdtemp(prefix="pluk-safety-"))
        os.chmod(self.root, 0o755)
        self.work = self.root / "work"
        self.work.mkdir()
        self.procs = []
        self.made = []  # commands that remove the users and group made for the case

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "LD_PRELOAD")}
        env["HOME"] = str(self.root)
        env.update(extra or {})
        return env

    def start(self, *args, cwd=None, user=None, env=None, stdout=subprocess.PIPE):
        """Starts pluk with args; user is a (uid, gid) pair to run as."""
        extra = {}
        if user:
            extra = {"user": user[0], "group": user[1], "extra_groups": [user[1]]}
        proc = subprocess.Popen([self.opts.pluk] + [str(a) for a in args], cwd=cwd or self.work,
                                env=self.env(env), stdout=stdout, stderr=subprocess.PIPE,
                                text=True, **extra)
        self.procs.append(proc)
        return proc

    def run(self, *args, timeout=DEADLINE, **kw):
        """Runs pluk to its end: (status, stdout, stderr)."""
        proc = self.start(*args, **kw)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            raise Failure("pluk %s still running after %.0f s (stderr %r)" % (
                " ".join(map(str, args)), timeout, err))
        return proc.returncode, out, err

    def close(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        shutil.rmtree(self.root, ignore_errors=True)
        if self.made:
            with open(Path(tempfile.gettempdir()) / "pluk-safety-users.lock", "w") as serial:
                fcntl.flock(serial, fcntl.LOCK_EX)
                for command in self.made:
                    subprocess.run(command.split(), capture_output=True)


def write_sheet(path, count):
    """An 8-bit BMP of count 2x2 squares, ten pixels apart, ten a row."""
    rows = (count + 9) // 10
    idx = np.zeros((rows * 10, 100), np.uint8)
    for n in range(count):
        y, x = n // 10 * 10 + 4, n % 10 * 10 + 4
        idx[y:y + 2, x:x + 2] = 1 + n % 250
    im = Image.fromarray(idx, "P")
    im.putpalette([v for i in range(256) for v in (i, 255 - i, i * 7 % 256)])
    im.save(str(path))
    os.chmod(path, 0o644)
    return path


def staging(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith(".pluk-"))


def frames(index):
    """The names an index holds."""
    text = Path(index).read_text()
    if index.suffix == ".csv":
        return [line.split(",")[0] for line in text.splitlines()[1:]]
    return list(json.loads(text)["frames"]) if text else []


def pictures(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith("res") and n.endswith(".bmp"))


def hold_lock(path):
    """Takes the lock a pluk would take on path; returns the open file."""
    f = open(path, "a+")
    fcntl.flock(f, fcntl.LOCK_EX)
    return f


def killed_leftover(c, folder):
    """What a pluk killed outright in the middle of a batch leaves in folder:
    its staging folder, with the file that says whose it is. The pluk waits
    for the index's lock, held here, with its staging folder made."""
    write_sheet(folder / "many.bmp", 3)
    lock = hold_lock(folder / ".left.json.lock")
    proc = c.start("--all", "--meta", "left.json", "many.bmp", cwd=folder)
    found = wait_for(lambda: staging(folder), "a staging folder")
    owner = folder / found[0] / "owner"
    wait_for(lambda: owner.exists() and "\nstart " in owner.read_text(), "its owner file")
    proc.kill()
    proc.wait()
    lock.close()
    return folder / found[0]


def owner_fields(path):
    return dict(line.split(" ", 1) for line in path.read_text().splitlines()[1:])


def write_owner(folder, fields):
    text = "pluk staging\n" + "".join("%s %s\n" % kv for kv in fields.items())
    (folder / "owner").write_text(text)
    os.chmod(folder / "owner", 0o600)


def process_start(pid):
    text = Path("/proc/%d/stat" % pid).read_text()
    return text[text.rindex(")") + 2:].split()[19]


def free_pid():
    """A process number no process on this host has."""
    limit = int(Path("/proc/sys/kernel/pid_max").read_text())
    for pid in range(limit - 1, limit // 2, -7919):
        if not os.path.exists("/proc/%d" % pid):
            return pid
    raise Failure("no free process number found")


# --- other users -----------------------------------------------------------------

def need_root(what):
    if os.geteuid() != 0:
        raise Skip("%s needs root (to make users, mounts or namespaces)" % what)


def other_users(c):
    """Two local users of a group of their own, made for this case and
    removed with its folder: [(uid, gid)] of the one who runs pluk and the
    other."""
    need_root("another local user")
    if not shutil.which("useradd"):
        raise Skip("no useradd on this machine")
    tag = "pluk-%s" % c.opts.case.replace("_", "")[:20]
    # the user database takes one change at a time
    with open(Path(tempfile.gettempdir()) / "pluk-safety-users.lock", "w") as serial:
        fcntl.flock(serial, fcntl.LOCK_EX)
        for command in (["groupadd", tag], ["useradd", "-M", "-N", "-g", tag, "-s",
                                            "/usr/sbin/nologin", tag + "-a"],
                        ["useradd", "-M", "-N", "-g", tag, "-s", "/usr/sbin/nologin", tag + "-b"]):
            r = subprocess.run(command, capture_output=True, text=True)
            # one a killed run of this case left is used again
            if r.returncode != 0 and "exists" not in r.stderr:
                raise Failure("%s: %s" % (" ".join(command), r.stderr.strip()))
            c.made.insert(0, command[0].replace("add", "del") + " " + command[-1])
    gid = grp.getgrnam(tag).gr_gid
    return [(pwd.getpwnam(tag + end).pw_uid, gid) for end in ("-a", "-b")]


def as_user(user, *command):
    """Runs command as user to its end; returns its stdout."""
    r = subprocess.run(command, user=user[0], group=user[1], extra_groups=[user[1]],
                       capture_output=True, text=True, timeout=DEADLINE)
    check(r.returncode == 0, "%s as %d: %s", command, user[0], r.stderr)
    return r.stdout


def shared_folder(c, gid):
    """A folder both users may write in, as a team's folder is."""
    shared = c.root / "shared"
    shared.mkdir()
    os.chown(shared, 0, gid)
    os.chmod(shared, 0o2775)
    return shared


# --- the start-up sweep ------------------------------------------------------------

def case_sweep_only_dead_leftovers(c):
    """Of folders with a staging folder's name, the sweep removes only the
    ones a pluk shown to be dead left, holding only what pluk puts there."""
    left = killed_leftover(c, c.work)
    fields = owner_fields(left / "owner")
    dead, me = free_pid(), os.getpid()

    def copy(kind, pid, **change):
        """The leftover again, as a pluk of number pid would have left it,
        with its owner file changed."""
        folder = c.work / (".pluk-%d-%s" % (pid, kind[:6].ljust(6, "x")))
        shutil.copytree(left, folder)
        write_owner(folder, dict(fields, pid=str(pid), **change))
        return folder

    gone = {"killed": left,
            "reused": copy("reused", me, start="1"),  # the number went to another process
            "reboot": copy("reboot", dead, boot="0" * 8 + "-0000-0000-0000-" + "0" * 12)}
    kept = {"live": copy("live", me, start=process_start(me)),  # this very script
            "host": copy("host", dead, host="elsewhere.example"),
            "pidns": copy("pidns", dead, pidns="pid:[1]"),
            "foreign": copy("foreign", dead),  # with a file of the user's put in
            "shared": copy("shared", dead),    # a folder others may write in
            "unmarked": c.work / (".pluk-%d-unmark" % dead),  # the user's own, renamed
            "linked": c.work / (".pluk-%d-linked" % dead)}     # a link to a folder
    (kept["foreign"] / "notes.txt").write_text("the user's notes")
    os.chmod(kept["shared"], 0o770)
    kept["unmarked"].mkdir(mode=0o700)
    (kept["unmarked"] / "res0.bmp").write_bytes(b"a picture of the user's")
    (c.root / "album").mkdir()
    (c.root / "album" / "res0.bmp").write_bytes(b"a picture")
    os.symlink(c.root / "album", kept["linked"])

    write_sheet(c.work / "sheet.bmp", 2)
    status, out, err = c.run("--all", "--list", "sheet.bmp")
    check(status == 0, "--list ended with %d: %r", status, err)
    now = staging(c.work)
    for kind, folder in gone.items():
        check(folder.name not in now, "the %s pluk's leftover was not removed", kind)
    for kind, folder in kept.items():
        check(folder.name in now, "the %s folder was removed", kind)
    check((kept["unmarked"] / "res0.bmp").exists(), "the user's picture was removed")
    check((kept["foreign"] / "notes.txt").exists(), "the user's notes were removed")
    check((c.root / "album" / "res0.bmp").exists(), "the link was followed")
    print("removed %s; kept %s" % (", ".join(gone), ", ".join(kept)))


def case_sweep_shared_folder(c):
    """In a folder shared with a group, another member renames the user's own
    folder of pictures to a staging folder's name, with an owner file of a
    dead pluk planted in it: the user's next pluk, even --list, keeps it."""
    user, other = other_users(c)
    shared = shared_folder(c, user[1])
    write_sheet(shared / "sheet.bmp", 2)
    os.chown(shared / "sheet.bmp", user[0], user[1])
    pics = shared / "pics"
    as_user(user, "mkdir", "-m", "2775", str(pics))
    as_user(user, "sh", "-c", "echo picture > %s/res0.bmp && echo picture > %s/res1.bmp"
            % (pics, pics))
    dead = free_pid()
    victim = shared / (".pluk-%d-abcdef" % dead)
    as_user(other, "mv", str(pics), str(victim))
    owner = "pluk staging\nhost %s\nboot %s\npidns %s\npid %d\nstart 1\n" % (
        os.uname().nodename, Path("/proc/sys/kernel/random/boot_id").read_text().strip(),
        os.readlink("/proc/self/ns/pid"), dead)
    as_user(other, "sh", "-c", "printf '%%s' '%s' > %s/owner" % (owner, victim))
    status, out, err = c.run("--all", "--list", "sheet.bmp", cwd=shared, user=user)
    check(status == 0, "--list ended with %d: %r", status, err)
    check(victim.exists(), "the user's folder of pictures was removed")
    check(sorted(os.listdir(victim)) == ["owner", "res0.bmp", "res1.bmp"],
          "the user's folder now holds %s", sorted(os.listdir(victim)))
    print("the renamed folder is kept, with both pictures")


def case_sweep_pid_namespace(c):
    """A batch in a PID namespace of its own is waiting for the index's lock,
    its staging folder made: a pluk on the host, in the same folder, leaves
    that folder alone, and the batch ends whole once the lock is free."""
    need_root("a PID namespace")
    if not shutil.which("unshare"):
        raise Skip("no unshare on this machine")
    trial = subprocess.run(["unshare", "-p", "-f", "--mount-proc", "true"], capture_output=True,
                           text=True)
    if trial.returncode != 0:
        raise Skip("no PID namespace here: %s" % trial.stderr.strip())
    write_sheet(c.work / "sheet.bmp", 3)
    lock = hold_lock(c.work / ".cuts.json.lock")
    pid = free_pid()
    # the namespace's next process gets a number no process on the host has
    script = 'echo %d > /proc/sys/kernel/ns_last_pid && "$0" "$@"; exit $?' % (pid - 1)
    proc = subprocess.Popen(["unshare", "-p", "-f", "--mount-proc", "sh", "-c", script,
                             c.opts.pluk, "--all", "--meta", "cuts.json", "sheet.bmp"],
                            cwd=c.work, env=c.env(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    c.procs.append(proc)
    found = wait_for(lambda: staging(c.work) or proc.poll() is not None,
                     "the batch's staging folder")
    if proc.poll() is not None:
        out, err = proc.communicate()
        raise Failure("the batch ended at once with %d: %r" % (proc.returncode, err))
    check(found == [".pluk-%d-" % pid + found[0][-6:]], "staging %s, not of process %d",
          found, pid)
    check(not os.path.exists("/proc/%d" % pid), "process %d exists on the host too", pid)
    status, out, err = c.run("--all", "--list", "sheet.bmp")
    check(status == 0, "--list ended with %d: %r", status, err)
    check(staging(c.work) == found, "the live batch's staging folder was removed")
    lock.close()
    out, err = proc.communicate(timeout=DEADLINE + LOCK_WAIT)
    check(proc.returncode == 0, "the batch ended with %d: %r", proc.returncode, err)
    check(frames(c.work / "cuts.json") == ["res0.bmp", "res1.bmp", "res2.bmp"],
          "the index holds %s", frames(c.work / "cuts.json"))
    check(staging(c.work) == [], "left: %s", staging(c.work))
    print("process %d in its namespace kept its staging folder" % pid)


# --- the index's lock ---------------------------------------------------------------

def case_lock_held_by_another_user(c):
    """Another user holds a lock file they made readable: pluk says so in one
    line after the bound and stops; the lock pluk makes itself is the user's
    alone, so no other user can hold it."""
    user, other = other_users(c)
    shared = shared_folder(c, user[1])
    write_sheet(shared / "sheet.bmp", 2)
    lock = shared / ".cuts.json.lock"
    holder = subprocess.Popen(
        [sys.executable, "-c", "import fcntl, os, sys\n"
         "f = open(sys.argv[1], 'w'); os.fchmod(f.fileno(), 0o644)\n"
         "fcntl.flock(f, fcntl.LOCK_EX); print('held', flush=True); sys.stdin.read()", str(lock)],
        user=other[0], group=other[1], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    c.procs.append(holder)
    check(holder.stdout.readline() == "held\n", "the other user could not take the lock")
    began = time.monotonic()
    status, out, err = c.run("--at", "5,5", "--meta", "cuts.json", "sheet.bmp", cwd=shared,
                             user=user, timeout=LOCK_WAIT + DEADLINE)
    took = time.monotonic() - began
    holder.stdin.close()
    holder.wait()
    check(err == "Index locked by another process: .cuts.json.lock\n", "stderr %r", err)
    check(status == 110, "status %d, not 110 (ETIMEDOUT)", status)
    check(LOCK_WAIT - 1 <= took <= LOCK_WAIT + 5, "pluk stopped after %.1f s", took)
    os.unlink(lock)
    status, out, err = c.run("--at", "15,5", "--meta", "cuts.json", "sheet.bmp", cwd=shared,
                             user=user)
    check(status == 0, "with the lock free, status %d: %r", status, err)
    st = os.lstat(lock)
    check(stat.S_IMODE(st.st_mode) == 0o600 and st.st_uid == user[0],
          "the new lock is %o of user %d", stat.S_IMODE(st.st_mode), st.st_uid)
    r = subprocess.run([sys.executable, "-c", "open(%r)" % str(lock)], user=other[0],
                       group=other[1], capture_output=True, text=True)
    check(r.returncode != 0 and "Permission denied" in r.stderr, "the other user opened it")
    print("stopped after %.1f s; the new lock is 0600" % took)


def case_lock_not_a_file(c):
    """A FIFO planted as the lock stops pluk at once with one line, even one
    the user may only read, which a plain open would wait on for ever; so
    does a folder, and a link under the lock's name is never followed. As
    root, pluk runs as a user of its own, for whom permissions count."""
    user = other_users(c)[0] if os.geteuid() == 0 else None
    if user:
        os.chown(c.work, *user)
    write_sheet(c.work / "sheet.bmp", 2)
    target = c.root / "elsewhere"
    plants = {"fifo": lambda p: os.mkfifo(p, 0o666),
              "read-only fifo": lambda p: (os.mkfifo(p), os.chmod(p, 0o444)),
              "folder": lambda p: os.mkdir(p),
              "link": lambda p: os.symlink(target, p)}
    for what, plant in plants.items():
        lock = c.work / ".cuts.json.lock"
        plant(lock)
        began = time.monotonic()
        status, out, err = c.run("--at", "5,5", "--meta", "cuts.json", "sheet.bmp", timeout=5,
                                 user=user)
        check(status != 0 and err == "Could not write index\n", "%s: status %d, stderr %r",
              what, status, err)
        check(not target.exists(), "%s: the link was followed", what)
        print("%s: status %d in %.2f s" % (what, status, time.monotonic() - began))
        if what == "folder":
            os.rmdir(lock)
        else:
            os.unlink(lock)
        for name in pictures(c.work):
            os.unlink(c.work / name)


def case_lock_private(c):
    """The lock pluk makes is 0600 whatever the umask, and one of the user's
    own that an older pluk left readable becomes 0600."""
    write_sheet(c.work / "sheet.bmp", 2)
    status, out, err = c.run("--at", "5,5", "--meta", "cuts.json", "sheet.bmp")
    check(status == 0, "status %d: %r", status, err)
    mode = stat.S_IMODE(os.lstat(c.work / ".cuts.json.lock").st_mode)
    check(mode == 0o600, "the new lock is %o", mode)
    os.chmod(c.work / ".cuts.json.lock", 0o644)
    status, out, err = c.run("--at", "15,5", "--meta", "cuts.json", "sheet.bmp")
    check(status == 0, "status %d: %r", status, err)
    mode = stat.S_IMODE(os.lstat(c.work / ".cuts.json.lock").st_mode)
    check(mode == 0o600, "the old lock stays %o", mode)
    print("both locks 0600")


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

def children(pid):
    """The processes whose parent is pid."""
    try:
        return Path("/proc/%d/task/%d/children" % (pid, pid)).read_text().split()
    except OSError:
        return []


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


CASES = {name[5:]: fn for name, fn in sorted(globals().items()) if name.startswith("case_")}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--list", action="store_true", help="print the cases' names")
    ap.add_argument("--case", help="one of: " + " ".join(CASES))
    ap.add_argument("--pluk")
    ap.add_argument("--shim", help="the slow fsync shim")
    opts = ap.parse_args()
    opts.pluk = opts.pluk and os.path.abspath(opts.pluk)
    opts.shim = opts.shim and os.path.abspath(opts.shim)
    if opts.list:
        print("\n".join(CASES))
        return 0
    if opts.case not in CASES or not opts.pluk or not opts.shim:
        ap.error("--case NAME --pluk PATH --shim PATH")
    # a test runner's SIGTERM still cleans up the folder
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAIL %s: terminated" % opts.case))
    began = time.monotonic()
    c = Case(opts)
    try:
        CASES[opts.case](c)
    except Skip as why:
        print("SKIP %s: %s" % (opts.case, why))
        return SKIP
    except Exception:
        traceback.print_exc()
        print("FAIL %s" % opts.case)
        return 1
    finally:
        c.close()
    print("PASS %s (%.1f s)" % (opts.case, time.monotonic() - began))
    return 0


if __name__ == "__main__":
    sys.exit(main())
