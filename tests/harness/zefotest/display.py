"""An X display of the test's own, the windows on it and screenshots of them.

    with Display() as display:          # a private Xvfb; display.env, env_full()
    top_windows(display) -> ids of the root window's children
    screenshot(display, window=None) -> Shot
        Shot.width, .height, .pixel(x, y) -> (r, g, b); coordinates are
        relative to the window's top-left when a Window is given; window
        pixels off the screen give None (freeglut may place the window at
        -1,-1), .visible(x, y) tells.

Environment
    ZEFO_WMCLOSE   path of the compiled wmclose helper, which sends a window
                   manager's close (default: wmclose found next to the
                   binaries, then on PATH)
"""

import contextlib
import fcntl
import os
import shutil
import subprocess
import tempfile

from zefotest import processes as pr
from zefotest.processes import read_text, run, stop, wait_until



# Display numbers are claimed with the X lock file (/tmp/.X<n>-lock, which X servers honour) from
# FIRST_DISPLAY on: an Xvfb left to choose with -displayfd alone takes no lock and judges a number
# free by its abstract socket, which is private to its network namespace, so servers of tests side
# by side all took :0 and each replaced the others' socket file, the one way into a display from a
# namespace of its own. Those servers take the lowest numbers; these stay above them.
FIRST_DISPLAY, DISPLAY_COUNT = 100, 900
DISPLAY_CLAIMS = "/tmp/.zefo-e2e-display-claims"  # held while a number is chosen


def _lock_holder_alive(lock):
    try:
        pid = int(read_text(lock).strip())
    except FileNotFoundError:
        return False
    except (OSError, ValueError):
        return True  # not ours to judge
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def write_lock(lock, pid):
    """The lock file as X servers write it, replaced whole."""
    part = "%s.%d" % (lock, os.getpid())
    with open(part, "w") as f:
        f.write("%10d\n" % pid)
    os.chmod(part, 0o444)
    os.replace(part, lock)


def claim_display():
    """(number, lock file) of a display no live X server or test holds, claimed for this
    process; a lock whose holder died is taken over."""
    with open(DISPLAY_CLAIMS, "a") as claims:
        fcntl.flock(claims, fcntl.LOCK_EX)
        for n in range(FIRST_DISPLAY, FIRST_DISPLAY + DISPLAY_COUNT):
            lock = "/tmp/.X%d-lock" % n
            if os.path.exists(lock) and _lock_holder_alive(lock):
                continue
            write_lock(lock, os.getpid())
            return n, lock
    raise RuntimeError("no free display number from :%d to :%d" % (
        FIRST_DISPLAY, FIRST_DISPLAY + DISPLAY_COUNT - 1))


class Display:
    """A private Xvfb on a display number claimed for it (claim_display); -displayfd tells
    when it listens."""

    def __init__(self, size="640x480x24"):
        self.size = size
        self.proc = None
        self.name = None
        self.lock = None

    def __enter__(self):
        num, self.lock = claim_display()
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            # -noreset: a reset after each short-lived client (xdpyinfo,
            # xwininfo) would refuse connections for a moment.
            ["Xvfb", ":%d" % num, "-displayfd", str(w), "-screen", "0", self.size,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(w)
        # The server holds the number for as long as it lives, even should this process die first.
        write_lock(self.lock, self.proc.pid)
        with os.fdopen(r) as f:
            said = f.readline().strip()
        if said != str(num):
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb :%d did not start (said %r)" % (num, said))
        self.name = ":%d" % num
        ok = wait_until(lambda: run(["xdpyinfo"], env=self.env_full()
                                    ).returncode == 0, 20, 0.2)
        if not ok:
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb %s does not answer" % self.name)
        return self

    @property
    def env(self):
        return {"DISPLAY": self.name}

    def env_full(self):
        return dict(os.environ, DISPLAY=self.name)

    def __exit__(self, *exc):
        stop(self.proc)
        if self.lock:
            with contextlib.suppress(OSError, ValueError):
                if int(read_text(self.lock).strip()) in (os.getpid(), self.proc and self.proc.pid):
                    os.unlink(self.lock)
            self.lock = None


def wmclose_path():
    p = os.environ.get("ZEFO_WMCLOSE")
    if p:
        return p
    cand = pr.bin_path("wmclose")
    if os.path.exists(cand):
        return cand
    return shutil.which("wmclose") or cand


class Window:
    def __init__(self, wid, x, y, width, height, mapped):
        self.id, self.x, self.y = wid, x, y
        self.width, self.height, self.mapped = width, height, mapped

    def __repr__(self):
        return "Window(%s %dx%d+%d+%d%s)" % (
            self.id, self.width, self.height, self.x, self.y,
            "" if self.mapped else " unmapped")


def _window_info(display, wid):
    r = pr.run(["xwininfo", "-id", wid], env=display.env_full())
    if r.returncode != 0:
        return None
    vals = {}
    for line in r.stdout.splitlines():
        if ":" in line:
            k, _, v = line.strip().partition(":")
            vals[k.strip()] = v.strip()
    try:
        return Window(wid, int(vals["Absolute upper-left X"]),
                      int(vals["Absolute upper-left Y"]),
                      int(vals["Width"]), int(vals["Height"]),
                      vals.get("Map State") == "IsViewable")
    except (KeyError, ValueError):
        return None


def top_windows(display):
    """Ids of the root window's children."""
    r = pr.run(["xwininfo", "-root", "-children"], env=display.env_full())
    ids = []
    for line in r.stdout.splitlines():
        tok = line.strip().split(" ", 1)[0]
        if tok.startswith("0x") and "child" not in line:
            ids.append(tok)
    return ids


class Shot:
    """An RGB screenshot seen relative to a window's top-left corner.

    Window pixels that lie off the screen are not visible: pixel() gives
    None for them and the checks skip them.
    """

    def __init__(self, data, width, height, ox=0, oy=0, ww=None, wh=None):
        self.data, self.full_w, self.full_h = data, width, height
        self.ox, self.oy = ox, oy
        self.width = ww if ww is not None else width
        self.height = wh if wh is not None else height
        self.x0, self.y0 = max(0, -ox), max(0, -oy)
        self.x1 = min(self.width, width - ox)
        self.y1 = min(self.height, height - oy)

    def visible(self, x, y):
        return self.x0 <= x < self.x1 and self.y0 <= y < self.y1

    def pixel(self, x, y):
        if not self.visible(x, y):
            return None
        i = ((y + self.oy) * self.full_w + (x + self.ox)) * 3
        return (self.data[i], self.data[i + 1], self.data[i + 2])

    def is_white(self, x, y):
        if not self.visible(x, y):
            return False
        i = ((y + self.oy) * self.full_w + (x + self.ox)) * 3
        return self.data[i:i + 3] == b"\xff\xff\xff"

    def save_ppm(self, path):
        """The visible part of the window, for a person to look at."""
        w, h = self.x1 - self.x0, self.y1 - self.y0
        with open(path, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (w, h))
            for y in range(self.y0, self.y1):
                i = ((y + self.oy) * self.full_w + self.x0 + self.ox) * 3
                f.write(self.data[i:i + w * 3])


def screenshot(display, window=None):
    fd, path = tempfile.mkstemp(suffix=".rgb", prefix="zefo-shot-")
    os.close(fd)
    try:
        r = pr.run(["import", "-window", "root", "-depth", "8",
                  "rgb:" + path], env=display.env_full(), timeout=30)
        if r.returncode != 0:
            raise RuntimeError("import failed: " + r.stderr)
        with open(path, "rb") as f:
            data = f.read()
    finally:
        os.unlink(path)
    w, h = _screen_size(display)
    if len(data) != w * h * 3:
        raise RuntimeError("screenshot has %d bytes, want %d" %
                           (len(data), w * h * 3))
    if window is None:
        return Shot(data, w, h)
    return Shot(data, w, h, window.x, window.y, window.width, window.height)


_sizes = {}


def _screen_size(display):
    if display.name not in _sizes:
        r = pr.run(["xdpyinfo"], env=display.env_full())
        for line in r.stdout.splitlines():
            if "dimensions:" in line:
                w, h = line.split()[1].split("x")
                _sizes[display.name] = (int(w), int(h))
    return _sizes[display.name]
