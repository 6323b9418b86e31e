#!/usr/bin/python3
"""common: what the safety drivers share: a folder of its own for each case,
sheets, runs of the real pluk with no display, the index's names, staging
folders, and other local users made for a case (as root only).

    from common import Case, check, main, ...
    CASES = {...}
    sys.exit(main(CASES, __doc__))

Every driver takes --list, or --case NAME --pluk PATH --display N --shim SHIM,
the one command line of every driver (the display goes unused: no case here
needs one; the shim makes the disk slow to flush);
a case that this machine cannot run raises Skip, printed as SKIP, status 77.
"""
import argparse
import fcntl
import grp
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

import numpy as np
from PIL import Image

from pluk_harness.session import DEADLINE, Failure, Skip

SKIP = 77         # the status the test runner is told means "skipped"
LOCK_WAIT = 20.0  # seconds pluk waits for a held lock before it says so


def check(ok, message, *args):
    if not ok:
        raise Failure(message % args if args else message)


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


def cases_of(scope):
    """The cases a driver defines: its case_NAME functions, by NAME."""
    return {name[5:]: fn for name, fn in sorted(scope.items()) if name.startswith("case_")}


def main(cases, doc):
    ap = argparse.ArgumentParser(description=doc.split("\n")[0])
    ap.add_argument("--list", action="store_true", help="print the cases' names")
    ap.add_argument("--case", help="one of: " + " ".join(cases))
    ap.add_argument("--pluk")
    ap.add_argument("--display", type=int, help="unused: these cases need no display")
    ap.add_argument("--shim", help="the slow fsync shim")
    opts = ap.parse_args()
    opts.pluk = opts.pluk and os.path.abspath(opts.pluk)
    opts.shim = opts.shim and os.path.abspath(opts.shim)
    if opts.list:
        print("\n".join(cases))
        return 0
    if opts.case not in cases or not opts.pluk or not opts.shim:
        ap.error("--case NAME --pluk PATH --display N --shim PATH")
    # a test runner's SIGTERM still cleans up the folder
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAIL %s: terminated" % opts.case))
    began = time.monotonic()
    c = Case(opts)
    try:
        cases[opts.case](c)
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
