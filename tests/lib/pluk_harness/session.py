"""pluk_harness.session: drives the real pluk in its own Xvfb with xdotool.

A Session owns one virtual display and one temporary folder; pluk runs in
its work/ subfolder with HOME pointed at the session, so no user
configuration of the graphics library leaks in. Every step waits on a
condition with a deadline instead of sleeping. Screens are numpy arrays of
shape (480, 640, 3); pictures are (indices, palette) pairs: an (h, w) uint8
array and a (256, 3) uint8 array of 8-bit red, green and blue.

    with Session(20, "/path/to/pluk") as s:
        sheet = write_sheet(s.work / "sheet.bmp", indices, palette)
        s.start("sheet.bmp")
        s.wait_ready(*sheet)
        s.click(30, 25)
        s.wait_written("res0.bmp")
        assert s.quit() == 0

What a driver must wait for, besides the obvious:
- Each time the pointer is placed (the library does it once as it starts,
  pluk once more at the centre of the sheet), the library follows the X
  pointer by relative moves for a while, now and then warping it to the
  middle of the window, and only then warps it to its own pointer; a move
  meanwhile lands elsewhere or is dropped. wait_ready() and wait_taken()
  wait for the last of these, after which moves are absolute. Where pluk's
  centre is the window's middle, that last warp does not show, and
  wait_ready() moves the pointer until the library has shown its hand.
- pluk reads the buttons and the pointer when its loop comes round, so a
  press followed at once by a move can be taken at the moved-to place:
  after a press, wait for what it does (for a drag, the one-pixel band at
  the anchor) before moving.
- The pointer is hidden while a capture runs and pluk then waits for the
  buttons to come up, which would swallow a press made meanwhile; press()
  and click() first wait for the pointer to be drawn at their target.

Session(display, binary, work=None)  Xvfb :display (640x480x24, -noreset) and a
                             temp folder for logs and HOME
  .work                      pathlib.Path where pluk runs and writes (given, or
                             work/ in the temp folder)
  .start(*args, env=None, preexec=None)  start pluk with args (cwd .work), env
                             added to its environment, preexec run in the new
                             process before pluk (to close a descriptor, say);
                             the earlier run must be over
  .wait_ready(indices, palette, zoom=1)  wait until the screen shows the sheet
                             (at zoom) and pluk has taken the pointer; input
                             works from then on. Learns the pointer's look for
                             wait_pointer()
  .wait_pointer(x, y)        wait until pluk's pointer is drawn at (x, y): after a
                             move, the last capture is over (needs wait_ready)
  .wait_taken(w, h)          only the latter, for any image of that size
  .pointer()                 where the X pointer is
  .move(x, y) .down(*b) .up(*b)  the X pointer and buttons (1 left, 3 right)
  .press(x, y, *b)           move, wait_pointer when possible, press the buttons
  .click(x, y, b=1)          press, a short hold, release
  .key(name) .key_down(name) .key_up(name)          X key names: "Escape", "a"
  .screenshot()              the whole screen, (480, 640, 3) uint8
  .wait_screen(rgb, ignore)  wait until the screen equals rgb outside the ignored boxes
  .wait_written(name)        wait for "Wrote: name" on stdout, then for the file
  .wait_file(name)           wait until a directory entry name exists in .work
  .wait_exit()               wait for pluk to end; its status as a shell sees it
  .quit()                    press Escape and wait_exit()
  .stdout() .stderr()        what pluk printed so far
  .cpu_seconds()             user + system time pluk has used
  .loop_cpu_seconds()        time on a processor of pluk's own loop alone
  .close()                   kill what is left, remove the folder (kept when
                             PLUK_E2E_KEEP is set in the environment)
wait_for(predicate, what)    poll until predicate() is truthy, else Failure
mount(*args)                 run mount with args, or raise Skip where the machine
                             allows no mounts
unmount(path)                lazily unmount path; quiet when nothing is mounted there
read_picture(path)           (indices, palette) of an 8-bit palette file
write_sheet(path, indices, palette)  save a palette image; returns (indices, palette)
shown_rgb(palette)           the colours the screen shows for a palette
screen_of(indices, palette)  the screen pluk shows for a sheet at (0, 0)
zoomed(indices, zoom, vx=0, vy=0)  the sheet from (vx, vy) in zoom x zoom blocks
to_indices(rgb, palette)     screen colours back to indices (-1 where none fits)
region_box(indices, x, y)    box (l, t, r, b) of the 8-connected picture at (x, y)
content_box(indices, l, t, r, b)  tightest box of the non-zero pixels, or None
pointer_box(x, y)            the box the software pointer at (x, y) may cover
describe_diff(a, b, ignore)  "" when equal, else where they differ
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time
from collections import deque
from pathlib import Path

import numpy as np
from PIL import Image, ImageGrab

DEADLINE = 15.0  # seconds any one wait may take on a loaded machine
POLL = 0.01      # seconds between two looks at a condition
HOLD = 0.05      # seconds a button is held for a click
SCREEN_W, SCREEN_H = 640, 480
PARKED = (SCREEN_W // 2, SCREEN_H // 2)  # the X pointer while pluk starts


class Failure(AssertionError):
    pass


class Skip(Exception):
    """A case this machine cannot run, such as one that needs a mount."""


def wait_for(predicate, what, timeout=DEADLINE):
    """Returns predicate()'s first truthy value; raises Failure after timeout."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(POLL)


def mount(*args):
    """Mounts, or raises Skip where this machine allows no mounts."""
    command = ["mount"] + [str(a) for a in args]
    try:
        r = subprocess.run(command, capture_output=True, text=True, timeout=30)
    except OSError as e:
        raise Skip("cannot run mount: %s" % e)
    if r.returncode != 0:
        raise Skip("cannot mount here (%s: %s)" % (" ".join(command),
                                                   r.stderr.strip() or r.returncode))


def unmount(path):
    subprocess.run(["umount", "-l", str(path)], capture_output=True)


# --- pictures ----------------------------------------------------------------

def read_picture(path):
    """(indices, palette) of an 8-bit palette image; palette padded to 256."""
    with Image.open(path) as im:
        if im.mode != "P":
            raise Failure("%s is %s, not an 8-bit palette image" % (path, im.mode))
        indices = np.array(im, dtype=np.uint8)
        pal = im.getpalette() or []
    pal = np.array(pal[:768] + [0] * (768 - len(pal[:768])), dtype=np.uint8)
    return indices, pal.reshape(256, 3)


def write_sheet(path, indices, palette):
    """Saves an 8-bit palette image (format by extension); returns (indices, palette)."""
    indices = np.asarray(indices, dtype=np.uint8)
    palette = np.asarray(palette, dtype=np.uint8).reshape(256, 3)
    im = Image.fromarray(indices, "P")
    im.putpalette(palette.flatten().tolist())
    im.save(str(path))
    return indices, palette


def shown_rgb(palette):
    """The library keeps six bits a channel and widens them back to eight as
    v << 2 | v >> 4, which is what the 24-bit screen shows."""
    six = np.asarray(palette, dtype=np.uint8) >> 2
    return (six << 2) | (six >> 4)


def screen_of(indices, palette, width=SCREEN_W, height=SCREEN_H):
    """The screen for indices drawn at (0, 0); the rest is colour 0."""
    scr = np.zeros((height, width), dtype=np.uint8)
    h, w = min(indices.shape[0], height), min(indices.shape[1], width)
    scr[:h, :w] = indices[:h, :w]
    return shown_rgb(palette)[scr]


def zoomed(indices, zoom, vx=0, vy=0):
    """The sheet from (vx, vy) as the screen shows it at zoom: every pixel a
    zoom x zoom block, cut to the screen."""
    part = np.asarray(indices)[vy:vy + -(-SCREEN_H // zoom), vx:vx + -(-SCREEN_W // zoom)]
    return np.kron(part, np.ones((zoom, zoom), dtype=part.dtype))[:SCREEN_H, :SCREEN_W]


def to_indices(rgb, palette):
    """Maps screen colours back to palette indices; the palette's shown colours
    must be distinct. Colours no entry shows become -1."""
    shown = shown_rgb(palette).astype(np.int64)
    keys = shown[:, 0] << 16 | shown[:, 1] << 8 | shown[:, 2]
    if len(set(keys.tolist())) != 256:
        raise Failure("palette shows two entries in one colour; indices are ambiguous")
    order = np.argsort(keys)
    rgb = rgb.astype(np.int64)
    flat = (rgb[..., 0] << 16 | rgb[..., 1] << 8 | rgb[..., 2]).ravel()
    at = np.clip(np.searchsorted(keys[order], flat), 0, 255)
    found = keys[order][at] == flat
    out = np.where(found, order[at], -1)
    return out.reshape(rgb.shape[:2])


def region_box(indices, x, y):
    """Bounding box (left, top, right, bottom) of the non-zero pixels
    8-connected to (x, y); (x, y) alone for a zero pixel."""
    h, w = indices.shape
    if indices[y, x] == 0:
        return (x, y, x, y)
    seen = np.zeros(indices.shape, dtype=bool)
    seen[y, x] = True
    todo = deque([(x, y)])
    box = [x, y, x, y]
    while todo:
        cx, cy = todo.popleft()
        box = [min(box[0], cx), min(box[1], cy), max(box[2], cx), max(box[3], cy)]
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                nx, ny = cx + dx, cy + dy
                if 0 <= nx < w and 0 <= ny < h and not seen[ny, nx] and indices[ny, nx]:
                    seen[ny, nx] = True
                    todo.append((nx, ny))
    return tuple(box)


def content_box(indices, left, top, right, bottom):
    """Tightest box around the non-zero pixels of the inclusive box, or None."""
    part = indices[top:bottom + 1, left:right + 1]
    ys, xs = np.nonzero(part)
    if len(xs) == 0:
        return None
    return (left + xs.min(), top + ys.min(), left + xs.max(), top + ys.max())


def pointer_box(x, y):
    """The library's arrow is drawn with its tip at (x, y), down and right;
    this box holds it with a margin."""
    return (x - 2, y - 2, x + 16, y + 24)


def describe_diff(a, b, ignore=()):
    """"" when a equals b outside the (left, top, right, bottom) boxes in
    ignore (exclusive right and bottom), else a short account of where."""
    a, b = np.asarray(a), np.asarray(b)
    if a.shape != b.shape:
        return "shapes differ: %s against %s" % (a.shape, b.shape)
    bad = a != b
    if bad.ndim == 3:
        bad = bad.any(axis=2)
    for left, top, right, bottom in ignore:
        bad[max(top, 0):max(bottom, 0), max(left, 0):max(right, 0)] = False
    if not bad.any():
        return ""
    ys, xs = np.nonzero(bad)
    first = ", ".join("(%d,%d): %s != %s" % (x, y, a[y, x].tolist(), b[y, x].tolist())
                      for y, x in list(zip(ys, xs))[:4])
    return "%d pixels differ in x %d..%d, y %d..%d; first %s" % (
        len(xs), xs.min(), xs.max(), ys.min(), ys.max(), first)


# --- a session: one display, one folder, one pluk at a time ------------------

class Session:
    def __init__(self, display, binary, work=None):
        self.display = ":%d" % display
        binary = str(binary)
        self.binary = os.path.abspath(binary) if os.sep in binary else binary
        self.root = Path(tempfile.mkdtemp(prefix="pluk-e2e-"))
        self.work = Path(work) if work else self.root / "work"
        self.work.mkdir(exist_ok=True)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": self.display,
            "HOME": str(self.root),
            "LANG": "C",
        }
        self.xvfb = None
        self.proc = None
        self.arrow = None
        self.runs = 0
        try:
            self._start_xvfb()
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _clear_stale_lock(self):
        """A server killed outright leaves its lock behind, and the next one
        on the display would refuse to start; a lock whose process is gone
        is removed."""
        n = self.display[1:]
        lock = Path("/tmp/.X%s-lock" % n)
        try:
            os.kill(int(lock.read_text().strip()), 0)
            return  # a live server: Xvfb will say the display is taken
        except PermissionError:
            return  # another user's live server
        except FileNotFoundError:
            return
        except (OSError, ValueError):
            pass
        for stale in (lock, Path("/tmp/.X11-unix/X%s" % n)):
            try:
                stale.unlink()
            except OSError:
                pass

    def _start_xvfb(self):
        self._clear_stale_lock()
        # Without -noreset the server resets whenever its last client leaves
        # and refuses connections meanwhile: the next pluk or xdotool fails.
        log = open(self.root / "xvfb.log", "wb")
        self.xvfb = subprocess.Popen(
            ["Xvfb", self.display, "-screen", "0", "%dx%dx24" % (SCREEN_W, SCREEN_H),
             "-nolisten", "tcp", "-noreset"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()

        def up():
            if self.xvfb.poll() is not None:
                raise Failure("Xvfb %s ended: %s" % (
                    self.display, (self.root / "xvfb.log").read_text(errors="replace")))
            try:
                ImageGrab.grab(xdisplay=self.display)
                return True
            except OSError:
                return False
        wait_for(up, "Xvfb on %s" % self.display)

    def start(self, *args, env=None, preexec=None):
        """Starts pluk with args in .work, env added to its environment,
        preexec called in the new process just before pluk runs; the
        previous run must have ended."""
        if self.proc is not None and self.proc.poll() is None:
            raise Failure("pluk is still running")
        # Parked where the library's own start-up puts its pointer, so its
        # first warp moves nothing: a pointer parked elsewhere sends a move
        # that can arrive after pluk has placed its own, and then counts as a
        # step from where the pointer entered, which can throw pluk's into a
        # corner. Where pluk's centre is elsewhere, its taking still shows.
        self._xdotool("mousemove", *PARKED)
        self.runs += 1
        self.arrow = None  # how the pointer looks: offsets from its tip and colours
        self.out_path = self.root / ("stdout.%d" % self.runs)
        self.err_path = self.root / ("stderr.%d" % self.runs)
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([self.binary] + [str(a) for a in args],
                                         cwd=self.work, env=dict(self.env, **(env or {})),
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         preexec_fn=preexec)
        return self

    def stdout(self):
        return self.out_path.read_text(errors="replace")

    def stderr(self):
        return self.err_path.read_text(errors="replace")

    def _alive(self, what):
        if self.proc.poll() is not None:
            raise Failure("pluk ended with status %d while waiting for %s; stderr: %r"
                          % (self.proc.returncode, what, self.stderr()))

    def _xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, check=True,
                       timeout=DEADLINE, stdout=subprocess.DEVNULL)

    # --- waiting -----------------------------------------------------------

    def pointer(self):
        """Where the X pointer is."""
        r = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=self.env,
                           capture_output=True, text=True, check=True, timeout=DEADLINE)
        at = dict(line.split("=", 1) for line in r.stdout.split())
        return int(at["X"]), int(at["Y"])

    def wait_taken(self, width, height):
        """Waits until pluk, on an image of that size, has taken the pointer.
        The library first follows the X pointer by relative moves and only
        a moment after placing its own pointer at the centre of the part
        shown does it warp the X pointer there; from then on a move goes
        where it is sent. (Where that centre is the window's middle, the
        library's own start-up puts the X pointer there as well: see settle.)"""
        start = (min(width, SCREEN_W) // 2, min(height, SCREEN_H) // 2)

        def there():
            self._alive("the pointer at %s" % (start,))
            return self.pointer() == start
        try:
            wait_for(there, "pluk's pointer at the centre %s" % (start,))
        except Failure as f:
            raise Failure("%s; it is at %s" % (f, self.pointer())) from None

    def drawn_at_pointer(self):
        """Whether pluk's pointer is drawn where the X pointer is."""
        x, y = self.pointer()
        dx, dy, rgb = self.arrow
        inside = (x + dx >= 0) & (x + dx < SCREEN_W) & (y + dy >= 0) & (y + dy < SCREEN_H)
        return np.array_equal(self.screenshot()[y + dy[inside], x + dx[inside]], rgb[inside])

    def settle(self, x, y):
        """Waits until the library follows the X pointer absolutely, pluk's
        pointer back at (x, y), the middle of the window. While it still
        moves by relative steps, its pointer and the X pointer agree as long
        as it does not warp the X pointer to the middle, which it does on
        some step of every eight; from then on the two differ until it ends
        the relative moves by warping the X pointer to its own. So eight
        steps, each waited on until the two agree, leave it absolute."""
        for step in range(8):
            d = 8 if step % 2 == 0 else -8
            self._xdotool("mousemove", x + d, y + d)

            def agree():
                self._alive("the pointers to agree")
                return self.drawn_at_pointer()
            wait_for(agree, "pluk's pointer drawn where the X pointer is")
        self._xdotool("mousemove", x, y)

        def back():
            self._alive("the pointer at %s" % ((x, y),))
            return self.pointer() == (x, y) and self.drawn_at_pointer()
        wait_for(back, "pluk's pointer drawn at %s" % ((x, y),))

    def wait_ready(self, indices, palette, zoom=1):
        """Waits until the screen shows the sheet (at zoom, from its top-left)
        with pluk's pointer drawn at the centre of the part shown, and until
        pluk has taken the X pointer; from then on the mouse is served.
        Learns how the pointer looks, for press() and click()."""
        indices = zoomed(indices, zoom)
        h, w = min(indices.shape[0], SCREEN_H), min(indices.shape[1], SCREEN_W)
        x, y = w // 2, h // 2
        want = screen_of(indices, palette)
        box = pointer_box(x, y)
        shot = self.wait_screen(want, [box], what="the sheet on the screen")

        def drawn():
            nonlocal shot
            shot = self.screenshot()
            return not describe_diff(shot, want, [box]) and describe_diff(shot, want)
        wait_for(drawn, "the pointer drawn at %s" % ((x, y),))
        ys, xs = np.nonzero((shot != want).any(axis=2))
        self.arrow = (xs - x, ys - y, shot[ys, xs])
        self.wait_taken(w, h)
        if (x, y) == (SCREEN_W // 2, SCREEN_H // 2):
            self.settle(x, y)

    def wait_pointer(self, x, y):
        """Waits until pluk draws its pointer at (x, y). The pointer is hidden
        while a capture runs, so after a move this also means the last
        capture is over and a press will be seen; it does not tell so
        when the pointer has not moved. Needs wait_ready() first."""
        dx, dy, rgb = self.arrow
        inside = (x + dx >= 0) & (x + dx < SCREEN_W) & (y + dy >= 0) & (y + dy < SCREEN_H)
        px, py, rgb = x + dx[inside], y + dy[inside], rgb[inside]

        def drawn():
            self._alive("the pointer at %s" % ((x, y),))
            return np.array_equal(self.screenshot()[py, px], rgb)
        wait_for(drawn, "the pointer drawn at %s" % ((x, y),))

    def wait_screen(self, rgb, ignore=(), what="the expected screen", timeout=DEADLINE):
        """Waits until the screen equals rgb outside the ignored boxes;
        returns that screenshot."""
        last = [None, ""]

        def same():
            self._alive(what)
            last[0] = self.screenshot()
            last[1] = describe_diff(last[0], rgb, ignore)
            return not last[1] and last[0] is not None
        try:
            wait_for(same, what, timeout)
        except Failure as f:
            if last[0] is not None:
                Image.fromarray(last[0]).save(self.root / "last-screen.png")
            raise Failure("%s; last screen: %s" % (f, last[1])) from None
        return last[0]

    def wait_file(self, name):
        """Waits until .work has an entry name; returns its path."""
        path = self.work / name

        def there():
            if os.path.lexists(path):
                return True
            self._alive("file %s" % name)
            return False
        wait_for(there, "file %s" % name)
        return path

    def wait_written(self, name):
        """Waits for pluk's "Wrote: name" line, printed once the picture is
        complete under its name; returns the file's path."""
        line = "Wrote: %s" % name

        def said():
            if line in self.stdout().splitlines():
                return True
            self._alive("%r on stdout" % line)
            return False
        wait_for(said, "%r on stdout" % line)
        path = self.work / name
        if not path.is_file():
            raise Failure("pluk said %r but there is no such file" % line)
        return path

    def wait_exit(self, timeout=DEADLINE):
        """Waits for pluk to end; returns its status as a shell sees it."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("pluk still running after %.0f s" % timeout) from None

    def quit(self):
        self.key("Escape")
        return self.wait_exit()

    # --- input -------------------------------------------------------------

    def move(self, x, y):
        self._xdotool("mousemove", x, y)

    def down(self, *buttons):
        """Presses the buttons (default the left) in one go, in this order."""
        self._xdotool(*[a for b in buttons or (1,) for a in ("mousedown", b)])

    def up(self, *buttons):
        self._xdotool(*[a for b in buttons or (1,) for a in ("mouseup", b)])

    def press(self, x, y, *buttons):
        """Moves to (x, y), waits for the pointer there when its look is
        known (see wait_pointer), then presses the buttons (default left)."""
        self.move(x, y)
        if self.arrow is not None:
            self.wait_pointer(x, y)
        self.down(*buttons)

    def click(self, x, y, button=1):
        """press(), a short hold, mouseup."""
        self.press(x, y, button)
        time.sleep(HOLD)
        self.up(button)

    def key(self, name):
        self._xdotool("key", name)

    def key_down(self, name):
        self._xdotool("keydown", name)

    def key_up(self, name):
        self._xdotool("keyup", name)

    # --- looking -------------------------------------------------------------

    def screenshot(self):
        return np.array(ImageGrab.grab(xdisplay=self.display).convert("RGB"))

    def cpu_seconds(self):
        """User plus system time of pluk, all its threads."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # after the name: state is field 3, utime 14 and stime 15
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def loop_cpu_seconds(self):
        """Time on a processor of pluk's first thread, the one that runs its
        event loop, to the nanosecond. The graphics library's input thread
        polls every millisecond whatever pluk does, which alone costs 4 to 6 %
        of a core on a virtual machine, so whether pluk's own waiting gives
        the processor away is told by its own thread."""
        pid = self.proc.pid
        with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
            return int(f.read().split()[0]) / 1e9

    # --- the end -------------------------------------------------------------

    def close(self):
        # pluk is killed outright; Xvfb is asked first, so it removes its lock
        for p, sig in ((self.proc, signal.SIGKILL), (self.xvfb, signal.SIGTERM)):
            if p is None or p.poll() is not None:
                continue
            p.send_signal(sig)
            try:
                p.wait(DEADLINE)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.proc = self.xvfb = None
        if os.environ.get("PLUK_E2E_KEEP"):
            print("kept", self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)
