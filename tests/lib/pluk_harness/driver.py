"""pluk_harness.driver: the one command line of every driver of cases.

    DRIVER --list
    DRIVER --case NAME --pluk PATH --display N [--render PATH] [--files DIR] [--shim PATH]

--list prints the driver's case names, one a line, which is how the test
runner learns them. A case runs in a Session of its own on display N, or,
for a driver of runs with no display, in a temporary folder of its own;
--render, --files and --shim hand it the helpers only some cases need.
"""
import argparse
import signal
import sys
import tempfile
import time
import traceback
from pathlib import Path

from pluk_harness.session import Session, Skip

SKIP = 77  # the status the test runner is told means "skipped"


def main(cases, description, session=True):
    """Parses the command line and lists the cases or runs one; returns the
    status for the test runner. A case is called as case(session, options),
    or as case(folder) when session is False."""
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--list", action="store_true", help="print the case names and stop")
    ap.add_argument("--case", help="one of: " + " ".join(cases))
    ap.add_argument("--pluk")
    ap.add_argument("--display", type=int)
    ap.add_argument("--render", help="the render_text helper")
    ap.add_argument("--files", help="the folder craft.py wrote")
    ap.add_argument("--shim", help="the LD_PRELOAD shim that makes links fail")
    opts = ap.parse_args()
    if opts.list:
        print("\n".join(cases))
        return 0
    for need in ("case", "pluk", "display"):
        if getattr(opts, need) is None:
            ap.error("--%s is needed" % need)
    if opts.case not in cases:
        ap.error("unknown case %s" % opts.case)
    if not session:
        return run_batch(opts.case, cases[opts.case])
    return run_case(opts.case, cases[opts.case], opts.display, opts.pluk, opts)


def run_case(name, case, display, binary, *args):
    """Runs case(session, *args) in a Session of its own and prints PASS,
    SKIP or FAIL, with what pluk printed when it failed. Returns the exit
    status for the test runner."""
    # a test runner's SIGTERM still cleans up the display and the folder
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAIL %s: terminated" % name))
    t0 = time.monotonic()
    try:
        with Session(display, binary) as s:
            try:
                case(s, *args)
            except Skip:
                raise
            except BaseException:
                if s.proc is not None:
                    out = s.stdout() if s.out_path.exists() else ""
                    err = s.stderr() if s.err_path.exists() else ""
                    print("pluk stdout: %r\npluk stderr: %r" % (out, err))
                raise
    except Skip as why:
        print("SKIP %s: %s" % (name, why))
        return SKIP
    except Exception:
        traceback.print_exc()
        print("FAIL %s" % name)
        return 1
    print("PASS %s (%.1f s)" % (name, time.monotonic() - t0))
    return 0


def run_batch(name, case):
    """Runs case(folder) in a temporary folder and prints PASS or FAIL."""
    with tempfile.TemporaryDirectory(prefix="pluk-batch-") as tmp:
        try:
            case(Path(tmp))
        except Exception:
            traceback.print_exc()
            print("FAIL %s" % name)
            return 1
    print("PASS %s" % name)
    return 0
