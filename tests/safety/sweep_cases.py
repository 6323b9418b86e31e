#!/usr/bin/python3
"""sweep_cases: what the start-up sweep may remove, and the index's lock:

    sweep_cases.py --list
    sweep_cases.py --case NAME --pluk PATH --display N --shim SLOW_FSYNC_SHIM

The sweep removes only a dead pluk's own leftovers: never a folder that
merely has a staging folder's name (one another member of a shared folder
renamed, say), nor one of a live pluk in another PID namespace, nor one
holding anything pluk does not put there. The index's lock is private to
its user and never blocks pluk on a FIFO, and a lock held by another user
ends pluk with one line within the bound. Cases that need root (other
users, a PID namespace) print SKIP elsewhere.
"""
import os
import shutil
import stat
import subprocess
import sys
import time
from pathlib import Path

from common import (DEADLINE, LOCK_WAIT, Failure, Skip, as_user, cases_of, check, frames, free_pid,
                    hold_lock, main, need_root, other_users, pictures, process_start, shared_folder,
                    staging, write_sheet)
from pluk_harness.session import wait_for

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


def unfinished(folder, pid, kind, owner, age=3600):
    """A staging folder of a pluk of number pid with no owner file, or one
    holding only the text owner, last changed age seconds ago."""
    made = folder / (".pluk-%d-%s" % (pid, kind))
    made.mkdir(mode=0o700)
    if owner is not None:
        (made / "owner").write_text(owner)
        os.chmod(made / "owner", 0o600)
    then = time.time() - age
    os.utime(made, (then, then))
    return made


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
    # killed before its owner file was whole, or a sweep cut short after
    # taking that file out: nothing in it but that file, if anything
    gone["unowned"] = unfinished(c.work, dead, "unownd", None)
    gone["halfowned"] = unfinished(c.work, dead, "halfow", "pluk staging\nhost ")
    kept = {"live": copy("live", me, start=process_start(me)),  # this very script
            "young": unfinished(c.work, dead, "youngx", None, age=0),  # a pluk making it now
            "unowned-live": unfinished(c.work, me, "unownl", None),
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
    # the batch waits for the lock once its first picture's record is made
    waiting = lambda: any(os.path.exists(c.work / n / "pending") for n in staging(c.work))
    wait_for(lambda: waiting() or proc.poll() is not None, "the batch's staging folders")
    if proc.poll() is not None:
        out, err = proc.communicate()
        raise Failure("the batch ended at once with %d: %r" % (proc.returncode, err))
    # the batch's folder, and the record of the picture waiting for its entry
    found = staging(c.work)
    check(all(n.startswith(".pluk-%d-" % pid) for n in found), "staging %s, not of process %d",
          found, pid)
    check(not os.path.exists("/proc/%d" % pid), "process %d exists on the host too", pid)
    status, out, err = c.run("--all", "--list", "sheet.bmp")
    check(status == 0, "--list ended with %d: %r", status, err)
    check(staging(c.work) == found, "the live batch's staging folder was removed: %s, now %s",
          found, staging(c.work))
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


CASES = cases_of(globals())

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
