#!/usr/bin/env python3
"""End-to-end tests of zefo-scope: zefo50 plays into a PulseAudio null sink
whose monitor is the default source, zefo-scope captures it through ALSA and
shows it under Xvfb, and screenshots read pixel by pixel are compared with
the tests' own model of the figure. Also: how it ends, resizing, the
graticule, device selection and running with no sound device.

Environment: ZEFO_BIN_DIR (zefo50), ZEFO_SCOPE (zefo-scope), ZEFO_WMCLOSE.
A failed comparison keeps its screenshot (PPM) and names it in the message."""

import array
import os
import re
import shlex
import signal
import sys
import tempfile
import time
import unittest

import numpy as np

sys.dont_write_bytecode = True
from zefotest import display as disp  # noqa: E402
from zefotest import osc  # noqa: E402
from zefotest import processes as pr  # noqa: E402
from zefotest import render_files as rf  # noqa: E402
from zefotest import sound  # noqa: E402
from zefotest import sound_model as zs  # noqa: E402
from zefotest import zefo as z  # noqa: E402

SCREEN = "1024x768x24"
CARRIER = zs.CARRIERS["zefo50"]
DEFAULTS = zs.DEFAULT_PARAMS
FIVE_LOBES = (0.6, 0.2, 0.5, 0.5)
LIT = 16            # a pixel is lit when a channel reaches this; gone below
NEAR_PATH = 3       # lit pixels may lie this far (pixels) from the path
PATH_REACH = 1      # every path pixel has a lit pixel this close
LINE = re.compile(r"zefo-scope: cannot capture: \S[^\n]*\n")
LOST = "zefo-scope: nothing to show: "
BACK = "zefo-scope: capturing again"
DROPPED = re.compile(r"zefo-scope: (\d+) frames dropped while drawing fell "
                     r"behind, (\d+) device overflows\n")


def scope_path():
    return pr.program_path("scope/zefo-scope", "ZEFO_SCOPE")


# The checks against the figure's path are for the old sharp beam; the spot
# and its glow have a test of their own.
SHARP = ("--beam", "0", "--glow", "0")


def scope(display, args=(), look=SHARP, **kw):
    """A zefo-scope Program; the harness starts programs without
    arguments, so a shell puts them after the path."""
    args = tuple(args) + tuple(look)
    wrapper = ["sh", "-c", 'exec "$0" ' + " ".join(map(shlex.quote, args))]
    p = z.Program("zefo-scope", display, wrapper=wrapper, **kw)
    p.path = scope_path()
    return p


def window_image(shot):
    """The window's pixels as an (h, w, 3) array and which are on screen."""
    full = np.frombuffer(shot.data, np.uint8).reshape(shot.full_h,
                                                      shot.full_w, 3)
    img = np.zeros((shot.height, shot.width, 3), np.uint8)
    seen = np.zeros((shot.height, shot.width), bool)
    img[shot.y0:shot.y1, shot.x0:shot.x1] = full[
        shot.y0 + shot.oy:shot.y1 + shot.oy,
        shot.x0 + shot.ox:shot.x1 + shot.ox]
    seen[shot.y0:shot.y1, shot.x0:shot.x1] = True
    return img, seen


def square_view(width, height):
    side = min(width, height)
    return (width - side) // 2, (height - side) // 2, side


def dilate(mask, r):
    out = mask.copy()
    h, w = mask.shape
    for dy in range(-r, r + 1):
        for dx in range(-r, r + 1):
            out[max(0, dy):h + min(0, dy), max(0, dx):w + min(0, dx)] |= \
                mask[max(0, -dy):h + min(0, -dy), max(0, -dx):w + min(0, -dx)]
    return out


def grid_mask(side):
    """Where the graticule may light a square picture: the division lines
    and a band across the centre lines, where the minor ticks are."""
    grid = np.zeros((side, side), bool)
    for k in range(9):
        i = min(side - 1, k * side // 8)
        grid[i, :] = grid[:, i] = True
    centre, reach = side // 2, side // 160 + 1
    grid[centre - reach:centre + reach + 1, :] = True
    grid[:, centre - reach:centre + reach + 1] = True
    return grid


_paths = {}


def figure_points(params):
    """Points of one whole turn of the figure, far denser than played."""
    if params not in _paths:
        n = 960 * 8
        ts = [zs.TWO_PI * k / n for k in range(n + 1)]
        xy = np.array(zs.figure(zs.FigureModel(CARRIER, params), ts),
                      np.float64).reshape(-1, 2)
        _paths[params] = xy
    return _paths[params]


def pixel_mask(xy, width, height):
    """Window pixels under signal points xy, full scale to the centred
    square: x = -1 at its left edge, y = +1 at its top."""
    x0, y0, side = square_view(width, height)
    cols = x0 + np.floor((xy[:, 0] + 1) * 0.5 * side).astype(int)
    rows = y0 + np.floor((1 - xy[:, 1]) * 0.5 * side).astype(int)
    inside = (cols >= 0) & (cols < width) & (rows >= 0) & (rows < height)
    mask = np.zeros((height, width), bool)
    mask[rows[inside], cols[inside]] = True
    return mask


def path_mask(params, width, height):
    return pixel_mask(figure_points(params), width, height)


def recent_frames(pulse, seconds):
    """The last `seconds` of what the null sink's monitor carried, as
    (n, 2) floats: the same signal zefo-scope captures."""
    size = os.path.getsize(pulse.raw)
    start = max(0, size - int(seconds * zs.SAMPLE_RATE) * 8) // 8 * 8
    with open(pulse.raw, "rb") as f:
        f.seek(start)
        data = f.read(size - start)
    return np.frombuffer(data[:len(data) // 8 * 8], "<f4").reshape(-1, 2)


def silence_mask(frames, width, height):
    """Pixels the beam crossed on its way to and from silence a busy sound
    server put in (the figure never passes exactly through 0, 0)."""
    zero = (frames[:, 0] == 0) & (frames[:, 1] == 0)
    if not zero.any():
        return np.zeros((height, width), bool)
    t = np.linspace(0.0, 1.0, 2000)[:, None]
    pts = [np.zeros((1, 2))]
    for i in np.flatnonzero(zero[1:] != zero[:-1]):
        a, b = frames[i].astype(np.float64), frames[i + 1].astype(np.float64)
        pts.append(a + (b - a) * t)
    return pixel_mask(np.concatenate(pts), width, height)


class Comparison:
    """A screenshot against the path of one parameter set. Light is also
    allowed along `excused`, pixels the played signal itself crossed off
    the figure."""

    def __init__(self, shot, params, excused=None):
        img, seen = window_image(shot)
        self.shot, self.img = shot, img
        self.lit = img.max(axis=2) >= LIT
        path = path_mask(params, shot.width, shot.height)
        if excused is None:
            excused = np.zeros_like(path)
        self.excused_near = dilate(excused, NEAR_PATH)
        self.stray = np.argwhere(self.lit & ~dilate(path, NEAR_PATH) &
                                 ~self.excused_near & seen)
        self.unlit = np.argwhere(path & ~dilate(self.lit, PATH_REACH) & seen)
        self.path_pixels = int((path & seen).sum())
        self.excused = int(excused.sum())

    @property
    def ok(self):
        return len(self.stray) == 0 and len(self.unlit) == 0

    def describe(self):
        def some(a):
            return [(int(x), int(y)) for y, x in a[:6]]
        return ("%d lit pixels off the path, e.g. (x, y) %s; %d of %d path "
                "pixels with nothing lit near, e.g. %s; %d pixels excused "
                "for silence in the sound" % (
                    len(self.stray), some(self.stray), len(self.unlit),
                    self.path_pixels, some(self.unlit), self.excused))

    def keep(self, label):
        d = tempfile.mkdtemp(prefix="zefo-scope-shot-")
        path = os.path.join(d, label + ".ppm")
        self.shot.save_ppm(path)
        return path


def cpu_seconds(pid):
    return pr.cpu_seconds("/proc/%d/stat" % pid)


def diagnostics(p):
    return "\n--- stdout:\n%s\n--- stderr:\n%s" % (p.stdout()[-1500:],
                                                  p.stderr()[-1500:])


class ScopeChecks:
    """What the test classes share; each has a display and a PulseScope."""

    def start_scope(self, args=(), look=SHARP):
        p = scope(self.display, args, look, home=self.pulse.home,
                  xdg=self.pulse.xdg)
        p.start()
        self.addCleanup(p.__exit__, None, None, None)
        try:
            p.wait_window()
        except RuntimeError as e:
            # Whether the sound server was there tells a scope that gave up
            # on a live server from one that had no server to find.
            self.fail("%s\n--- the sound server: %s" % (e, self.pulse.state()))
        return p

    def compare(self, p, params, persistence):
        """A screenshot against the figure. What the sound server played
        in the persistence before it, bar the figure, is silence it put in
        when short of time; the beam's trips to it are excused."""
        shot = p.shot()
        # Under load the recorder may lag the screen: a quarter second
        # more of recording covers the moment of the screenshot.
        size = os.path.getsize(self.pulse.raw)
        pr.wait_until(lambda: os.path.getsize(self.pulse.raw) >=
                     size + zs.SAMPLE_RATE // 4 * 8, 10, 0.02)
        played = recent_frames(self.pulse, persistence + 0.75)
        return Comparison(shot, params, silence_mask(played, shot.width,
                                                     shot.height))

    def wait_figure(self, p, params, persistence=1.0, timeout=15):
        """The first screenshot that matches the figure, and when the
        screenshot was started."""
        last = []

        def matches():
            if p.poll() is not None:
                self.fail("zefo-scope ended with status %s%s"
                          % (p.status, diagnostics(p)))
            t = time.monotonic()
            c = self.compare(p, params, persistence)
            last[:] = [c]
            return (c, t) if c.ok else None
        found = pr.wait_until(matches, timeout, 0.05)
        if found is None:
            c = last[0]
            self.fail("the screen never matched the figure with params %s "
                      "within %s s: %s (screenshot kept: %s)%s"
                      % (params, timeout, c.describe(),
                         c.keep("params-%s" % params[0]), diagnostics(p)))
        return found

    def lit_pixels(self, p):
        img, seen = window_image(p.shot())
        return int(((img.max(axis=2) >= LIT) & seen).sum())

    def end_with(self, p, how):
        if how == "Escape":
            p.press_key("Escape")
        else:
            p.close_window()
        status = p.wait(20)
        self.assertEqual(status, 0, "after %s: status %s%s"
                         % (how, status, diagnostics(p)))
        self.assertEqual(p.stderr(), "", "after %s" % how)
        self.assertNotIn(p.window.id, disp.top_windows(self.display))

class WithZefo50(ScopeChecks, unittest.TestCase):
    """zefo50 plays into the null sink for the whole class; each test runs
    its own zefo-scope on the sink's monitor."""

    @classmethod
    def setUpClass(cls):
        cls.display = cls.enterClassContext(disp.Display(SCREEN))
        cls.pulse = cls.enterClassContext(sound.PulseScope())
        if cls.pulse.pactl("set-default-source", "scope.monitor") is None:
            raise RuntimeError("pactl set-default-source failed")
        cls.zefo = cls.enterClassContext(z.Program("zefo50", cls.display, home=cls.pulse.home,
                                                   xdg=cls.pulse.xdg))
        if not pr.wait_until(lambda: zs.first_nonzero_frame(
                cls.pulse.samples()) is not None, 30, 0.2):
            raise RuntimeError("zefo50 never played: " +
                               cls.zefo.stderr()[-500:])
        cls.params = DEFAULTS

    def set_figure(self, params):
        osc.send_osc("/zefo/in/zefo_param1", "f", params[0])
        type(self).params = params

    def old_only(self, p, old, new):
        w, h = p.window.width, p.window.height
        return path_mask(old, w, h) & ~dilate(path_mask(new, w, h), NEAR_PATH)

    def wait_replaced(self, p, old, new, persistence, timeout):
        """When a screenshot first showed the new figure's whole path lit
        and nothing lit where only the old one passed."""
        old_only = self.old_only(p, old, new)
        last = []

        def replaced():
            t = time.monotonic()
            c = self.compare(p, new, persistence)
            lingering = np.argwhere(old_only & c.lit & ~c.excused_near)
            last[:] = [c, len(lingering)]
            return t if len(lingering) == 0 and len(c.unlit) == 0 else None
        at = pr.wait_until(replaced, timeout, 0.05)
        if at is None:
            c, lingering = last
            self.fail("the old figure never gave way within %s s: %d of its "
                      "pixels lit; %s (screenshot kept: %s)"
                      % (timeout, lingering, c.describe(), c.keep("replace")))
        return at

    def test_shows_the_figure_and_its_replacement(self):
        """The played figure shows over its whole path and nothing else;
        after a change of shape the old one is gone within the
        persistence, and with a long persistence it lingers."""
        cases = (((), 1.0, True), (("--persistence", "3000"), 3.0, False))
        for args, persistence, measure in cases:
            with self.subTest(args=args):
                p = self.start_scope(args)
                self.assertEqual(p.window_name(), "zefo-scope")
                self.assertEqual((p.window.width, p.window.height),
                                 (640, 640))
                old = self.params
                self.wait_figure(p, old, persistence)
                if measure:
                    c0, t0 = cpu_seconds(p.proc.pid), time.monotonic()
                    time.sleep(10)
                    use = (cpu_seconds(p.proc.pid) - c0) / \
                        (time.monotonic() - t0)
                    print("zefo-scope CPU use showing zefo50: %.1f %% of "
                          "one core" % (100 * use), file=sys.stderr)
                    self.wait_figure(p, old, persistence)
                new = FIVE_LOBES if old == DEFAULTS else DEFAULTS
                sent = time.monotonic()
                self.set_figure(new)
                if persistence >= 2:
                    # A third of the way through, the old figure still
                    # glows where the new one does not pass.
                    time.sleep(max(0.0, persistence / 3 -
                                   (time.monotonic() - sent)))
                    c = self.compare(p, new, persistence)
                    glowing = self.old_only(p, old, new) & c.lit & \
                        ~c.excused_near
                    self.assertTrue(glowing.any(), "old figure gone at a "
                                    "third of the persistence (screenshot "
                                    "kept: %s)" % c.keep("early"))
                at = self.wait_replaced(p, old, new, persistence,
                                        persistence + 10)
                took = at - sent
                # A figure, not a bound: under load the way from oscsend to
                # a screenshot takes what it takes. Light outliving the
                # persistence is the picture's unit tests' to catch.
                print("%s: old figure gone, new one lit after %.2f s"
                      % (" ".join(args) or "defaults", took), file=sys.stderr)
                self.wait_figure(p, new, persistence)
                self.end_with(p, "Escape")

    def test_ends_with_zero_on_escape_and_on_close(self):
        for how in ("Escape", "close"):
            with self.subTest(how):
                p = self.start_scope()
                self.wait_figure(p, self.params)
                self.end_with(p, how)

    def test_stalled_drawing_draws_no_line_across_the_gap(self):
        """Stopped for half a second, the scope gives up the oldest frames
        when it runs again; the beam does not jump across what it gave
        up, so the long persistence shows the figure and nothing else."""
        p = self.start_scope(("--persistence", "3000"))
        for stop in range(3):
            self.wait_figure(p, self.params, 3.0)
            os.kill(p.proc.pid, signal.SIGSTOP)
            time.sleep(0.5)
            os.kill(p.proc.pid, signal.SIGCONT)
            time.sleep(0.5)
            c = self.compare(p, self.params, 3.0)
            self.assertEqual(len(c.stray), 0, "after stop %d: %s (screenshot "
                             "kept: %s)" % (stop, c.describe(),
                                            c.keep("stalled")))
        self.end_with(p, "Escape")
        self.assertRegex(p.stdout(), DROPPED)

    def test_resized_window_keeps_the_square_centred(self):
        p = self.start_scope(("--size", "400"))
        self.wait_figure(p, self.params)
        for width, height in ((800, 560), (500, 700)):
            with self.subTest(size=(width, height)):
                r = pr.run(["xdotool", "windowsize", p.window.id,
                            str(width), str(height)],
                           env=self.display.env_full(), timeout=10)
                self.assertEqual(r.returncode, 0, r.stderr)
                w = pr.wait_until(lambda: (lambda i: i if i and (
                    i.width, i.height) == (width, height) else None)(
                        disp._window_info(self.display, p.window.id)), 10)
                self.assertIsNotNone(w, "window never took the new size")
                p.window = w
                # The comparison uses the square centred in the new size:
                # light anywhere else is off the path.
                self.wait_figure(p, self.params)
        self.end_with(p, "Escape")

    def test_graticule_only_when_asked(self):
        for graticule in (False, True):
            with self.subTest(graticule=graticule):
                args = ("--size", "480") + (("--graticule",) if graticule
                                             else ())
                p = self.start_scope(args)
                # Pixels far from the figure, across the top and down the
                # left of the square: on the division lines, and between
                # two of them. (The window's first row and column may lie
                # off the screen.)
                side = 480
                lines = [(k * side // 8, 4) for k in range(1, 8)] + \
                    [(4, k * side // 8) for k in range(1, 8)]

                def grid_shows(shot):
                    img, _ = window_image(shot)
                    on = [bool(img[y, x].max() > 0) for x, y in lines]
                    off = bool(img[4, side // 16].max() > 0)
                    return on, off
                if graticule:
                    # Until its first frame the window shows what lies
                    # beneath it (zefo50's window, lit all over), so the
                    # frame judged is the first that shows the grid and the
                    # figure with nothing lit elsewhere; the one kept when
                    # none does is the last.
                    grid = grid_mask(side)
                    last = []

                    def both():
                        c = self.compare(p, self.params, 1.0)
                        on, off = grid_shows(c.shot)
                        between = [(int(x), int(y)) for y, x in c.stray
                                   if not grid[y, x]]
                        last[:] = [c, on, off, between]
                        return all(on) and not off and not between and \
                            len(c.unlit) == 0
                    if not pr.wait_until(both, 15, 0.2):
                        c, on, off, between = last
                        self.fail("grid lines and the figure never showed "
                                  "alone: %d of %d division lines lit, "
                                  "light between grid lines %s, %d lit "
                                  "pixels off the path and the grid, e.g. "
                                  "%s; %d path pixels with nothing lit "
                                  "near (screenshot kept: %s)"
                                  % (sum(on), len(on), off, len(between),
                                     between[:6], len(c.unlit),
                                     c.keep("graticule")))
                else:
                    c, _ = self.wait_figure(p, self.params)
                    on, off = grid_shows(c.shot)
                    self.assertFalse(any(on) or off, "grid without asking "
                                     "(screenshot kept: %s)"
                                     % c.keep("no-graticule"))
                self.end_with(p, "Escape")

    def test_monitor_shows_the_output_whatever_the_input(self):
        """With a silent second sink's monitor as the default input, the
        plain scope shows nothing, --monitor shows what zefo50 plays, and
        the user's default input stays as it was."""
        module = self.pulse.pactl("load-module", "module-null-sink",
                                  "sink_name=other")
        self.assertIsNotNone(module)
        self.addCleanup(self.pulse.pactl, "unload-module", module.strip())
        self.addCleanup(self.pulse.pactl, "set-default-source",
                        "scope.monitor")
        self.assertIsNotNone(self.pulse.pactl("set-default-sink", "scope"))
        self.assertIsNotNone(self.pulse.pactl("set-default-source",
                                              "other.monitor"))
        p = self.start_scope()
        time.sleep(2)  # long enough for the figure to show, were it there
        # Silence is a still beam at the centre; the figure passes nowhere
        # near it. Until its first frame the window shows what lies beneath
        # it, so the test waits for a frame with only that; the figure,
        # played all along, would keep any from showing.
        centre = dilate(pixel_mask(np.zeros((1, 2)), p.window.width,
                                   p.window.height), NEAR_PATH)

        def silent():
            img, seen = window_image(p.shot())
            return not ((img.max(axis=2) >= LIT) & seen & ~centre).any()
        self.assertTrue(pr.wait_until(silent, 15, 0.2),
                        "the plain scope showed more than silence")
        self.end_with(p, "Escape")
        p = self.start_scope(("--monitor",))
        self.wait_figure(p, self.params)
        self.end_with(p, "Escape")
        self.assertEqual((self.pulse.pactl("get-default-source") or
                          "").strip(), "other.monitor")

    def test_device_chosen_by_number_from_the_list(self):
        r = pr.run([scope_path(), "--list"],
                   env=self.pulse.env_for_program(), timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        lines = r.stdout.splitlines()
        print("input devices: %r" % lines, file=sys.stderr)
        for line in lines:
            self.assertRegex(line, r"^\d+: .+ \(\d+ input channels"
                                   r"(; the default input)?\)$")
        default = [l for l in lines if l.endswith("; the default input)")]
        self.assertEqual(len(default), 1, r.stdout)
        number = default[0].split(":")[0]
        p = self.start_scope(("--device", number))
        self.wait_figure(p, self.params)
        self.end_with(p, "Escape")
        # A number no device has: the one line, status 1, no window.
        p = scope(self.display, ("--device", "999"), home=self.pulse.home,
                  xdg=self.pulse.xdg)
        with p:
            self.assertEqual(p.wait(30), 1, diagnostics(p))
            self.assertRegex(p.stderr(), "^" + LINE.pattern + "$")
            self.assertEqual(p.stdout(), "")
            self.assertIsNone(p._find_window())


class ServerRestart(ScopeChecks, unittest.TestCase):
    """The sound server dies under zefo50 and zefo-scope and comes back."""

    def setUp(self):
        self.display = self.enterContext(disp.Display(SCREEN))
        self.pulse = self.enterContext(sound.PulseScope())
        self.assertIsNotNone(self.pulse.pactl("set-default-source",
                                              "scope.monitor"))
        self.enterContext(z.Program("zefo50", self.display, home=self.pulse.home,
                                    xdg=self.pulse.xdg))
        self.assertTrue(pr.wait_until(lambda: zs.first_nonzero_frame(
            self.pulse.samples()) is not None, 30, 0.2), "zefo50 never played")

    def test_picture_clears_and_comes_back(self):
        # A long persistence, so only clearing can darken the picture soon.
        p = scope(self.display, ("--persistence", "20000"),
                  home=self.pulse.home, xdg=self.pulse.xdg)
        p.start()
        self.addCleanup(p.__exit__, None, None, None)
        p.wait_window()
        shown = pr.wait_until(lambda: len(Comparison(
            p.shot(), DEFAULTS).unlit) == 0, 20, 0.1)
        self.assertTrue(shown, "the figure never showed: %d pixels lit%s"
                        % (self.lit_pixels(p), diagnostics(p)))
        started = time.monotonic()
        self.pulse.kill_server()
        self.assertTrue(pr.wait_until(lambda: LOST in p.stderr(), 15),
                        "nothing said the capture stopped" + diagnostics(p))
        self.assertTrue(pr.wait_until(lambda: self.lit_pixels(p) == 0, 5, 0.1),
                        "the stale picture stayed: %d pixels lit%s"
                        % (self.lit_pixels(p), diagnostics(p)))
        gone = p.stderr()
        _, others = sound.cpu_with_server_gone(p)
        self.assertLess(others, 0.2, "threads busy while the server is gone")
        self.assertEqual(p.stderr(), gone, "more said while the server is "
                         "gone")
        self.assertEqual(gone.count("\n"), 1, gone)
        self.assertIn("sound server", gone)

        self.pulse.restart_server()
        self.pulse.pactl("set-default-source", "scope.monitor")
        back = pr.wait_until(lambda: len(Comparison(
            p.shot(), DEFAULTS).unlit) == 0, 30, 0.1)
        self.assertTrue(back, "the figure never came back" + diagnostics(p))
        self.assertTrue(pr.wait_until(lambda: BACK in p.stderr(), 5))
        p.press_key("Escape")
        self.assertEqual(p.wait(20), 0, diagnostics(p))
        self.assertEqual(p.stderr(), gone + BACK + "\n")
        # Counts no larger than what could have come in the whole time.
        m = DROPPED.fullmatch(p.stdout()) if p.stdout() else None
        if p.stdout():
            self.assertTrue(m, p.stdout())
            most = (time.monotonic() - started + 30) * zs.SAMPLE_RATE
            self.assertLess(int(m.group(1)), most, p.stdout())
            self.assertLess(int(m.group(2)), 100, p.stdout())


def first_run(rec, start, silent, frames):
    """The first frame from `start` on where `frames` frames in a row are
    silent (or, with silent False, the first sounding frame)."""
    pairs = rec.reshape(-1, 2)[start:]
    zero = (pairs[:, 0] == 0) & (pairs[:, 1] == 0)
    if not silent:
        idx = np.flatnonzero(~zero)
        return start + int(idx[0]) if len(idx) else None
    run = np.convolve(zero.astype(np.int32), np.ones(frames, np.int32),
                      "valid")
    idx = np.flatnonzero(run == frames)
    return start + int(idx[0]) if len(idx) else None


class PlaysAFile(ScopeChecks, unittest.TestCase):
    """A zefo-render WAV given as FILE: played into the null sink and
    shown; space pauses, s saves the picture."""

    SECONDS = 10

    @classmethod
    def setUpClass(cls):
        cls.display = cls.enterClassContext(disp.Display(SCREEN))
        cls.pulse = cls.enterClassContext(sound.PulseScope())
        cls.wav = os.path.join(cls.pulse.root, "zefo50.wav")
        r = rf.run_render("--seconds", str(cls.SECONDS), "--wav", cls.wav)
        if r.returncode != 0:
            raise RuntimeError("zefo-render: " + r.stderr)

    def rendered(self, name, seconds):
        """A zefo-render WAV of the default figure, and its samples."""
        path = os.path.join(self.pulse.root, name)
        r = rf.run_render("--seconds", str(seconds), "--wav", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        return path, rf.Wav(path)

    def recording(self):
        with open(self.pulse.raw, "rb") as f:
            data = f.read()
        return np.frombuffer(data[:len(data) // 8 * 8], "<f4")

    def test_shows_the_file_with_a_wide_spot_and_its_glow(self):
        spot = 3
        p = self.start_scope((self.wav, "--beam", str(spot), "--glow", "0.5"),
                             look=())
        masks = {}

        def figure(shot):
            key = (shot.width, shot.height)
            if key not in masks:
                path = path_mask(DEFAULTS, shot.width, shot.height)
                core = dilate(path, 4 * spot)
                # Four spot widths to twelve: the halo's alone.
                halo = dilate(dilate(dilate(core, 8), 8), 8) & ~core
                masks[key] = path, halo
            return masks[key]

        last = []

        def looks_right():
            if p.poll() is not None:
                self.fail("zefo-scope ended with status %s: %s%s"
                          % (p.status, last, diagnostics(p)))
            shot = p.shot()
            img, seen = window_image(shot)
            green = img[:, :, 1].astype(int)
            path, halo = figure(shot)
            bright = (green >= 64) & seen
            facts = {
                # The whole path lit, and the bright trace wider than it.
                "path lit": (green[path & seen] >= LIT).mean(),
                "bright per path pixel": bright.sum() / max(1, (path & seen).sum()),
                # A glow where the sharp beam would be black.
                "halo lit": (green[halo & seen] >= LIT).mean(),
                # P31 green: no pixel redder or bluer than green.
                "green": bool((green[seen] >= img[seen][:, [0, 2]].max(axis=1)).all()),
            }
            last[:] = [facts]
            return (facts["path lit"] > 0.99 and facts["bright per path pixel"] > 2
                    and facts["halo lit"] > 0.5 and facts["green"])
        # Within the file's ten seconds.
        if not pr.wait_until(looks_right, 8, 0.1):
            self.fail("the wide spot and its glow never showed: %s%s"
                      % (last, diagnostics(p)))

    def test_cpu_of_the_spot_and_glow_side_by_side(self):
        """Printed, never enforced: two scopes at 600 pixels show the same
        file at once, one with the default spot and glow, one with the old
        sharp beam."""
        new = self.start_scope((self.wav, "--size", "600"), look=())
        old = self.start_scope((self.wav, "--size", "600"))
        self.wait_figure(old, DEFAULTS)
        watches = [sound.CpuWatch(q.proc.pid) for q in (new, old)]
        time.sleep(4)
        (a, _), (b, _) = [w.read() for w in watches]
        print("zefo-scope at 600 pixels, side by side: %.1f %% of a core "
              "with the default spot and glow, %.1f %% with --beam 0 "
              "--glow 0: %.2f times (goal at most 1.5)"
              % (100 * a, 100 * b, a / b if b else float("inf")),
              file=sys.stderr)

    def test_heard_sample_for_sample_shown_paused_and_saved(self):
        wav = rf.Wav(self.wav)
        start = len(self.recording())
        p = self.start_scope((self.wav,))
        self.assertRegex(p.window_name(), r"^zefo-scope - zefo50\.wav "
                         r"0:0\d / 0:%02d$" % self.SECONDS)
        self.assertEqual(p.window_class(), ("zefo-scope", "zefo-scope"))
        self.wait_figure(p, DEFAULTS)
        cpu = sound.CpuWatch(p.proc.pid)
        time.sleep(1)
        whole, others = cpu.read()
        print("zefo-scope CPU use playing a file: %.1f %% of one core, "
              "%.1f %% of it reading and playing" % (100 * whole,
                                                     100 * others),
              file=sys.stderr)

        p.press_key("s")
        saved = pr.wait_until(lambda: p.stdout().strip(), 10)
        self.assertRegex(saved or "", r"^zefo-scope-\d{8}-\d{6}\.png$")
        width, height, colour, rows = rf.read_png(os.path.join(p.base,
                                                               saved))
        self.assertEqual((width, height, colour), (640, 640, 2))
        img = np.frombuffer(b"".join(rows), np.uint8).reshape(640, 640, 3)
        lit = img.max(axis=2) >= LIT
        path = path_mask(DEFAULTS, 640, 640)
        stray = np.argwhere(lit & ~dilate(path, NEAR_PATH))
        self.assertEqual(len(stray), 0, "the picture has light off the "
                         "figure, e.g. (row, column) %s" % stray[:6].tolist())
        self.assertFalse((path & ~dilate(lit, PATH_REACH)).any(),
                         "the picture misses part of the figure")

        for paused in (True, False):
            before = len(self.recording()) // 2
            p.press_key("space")
            found = pr.wait_until(lambda: first_run(
                self.recording(), before, paused, zs.SAMPLE_RATE // 10), 10,
                0.05)
            self.assertIsNotNone(found, "space did not %s the sound"
                                 % ("silence" if paused else "bring back"))
            # The recorder runs in real time: frames between the press
            # and the change are the time it took (plus the recorder's
            # own small latency).
            print("space %s the sound after %.0f ms" % (
                "silenced" if paused else "resumed",
                1000 * (found - before) / zs.SAMPLE_RATE), file=sys.stderr)
            if paused:
                self.assertTrue(pr.wait_until(lambda: "(paused)" in (
                                             p.window_name() or ""), 5))
                self.assertTrue(pr.wait_until(
                    lambda: self.lit_pixels(p) == 0, 10, 0.1),
                    "the trace did not fade while paused")

        self.assertEqual(p.wait(self.SECONDS + 20), 0, diagnostics(p))
        self.assertEqual(p.stderr(), "")
        self.assertEqual(p.stdout().split("\n")[0], saved)
        # Everything heard is the file's frames, exactly and in order; the
        # pause and any silence the server put in only split it.
        rec = self.recording()[start:]
        segments = zs.match_segments(array_f(rec), wav.samples)
        pairs = rec.reshape(-1, 2)
        heard = int(((pairs[:, 0] != 0) | (pairs[:, 1] != 0)).sum())
        covered = sum(s.length for s in segments)
        print("%d of the file's %d frames heard, in %d stretches" % (
            covered, wav.frames, len(segments)), file=sys.stderr)
        self.assertEqual(covered, heard, "frames heard that are not the "
                         "file's: %s" % segments[:8])
        self.assertGreaterEqual(max(s.length for s in segments),
                                zs.SAMPLE_RATE)

    def test_heard_to_the_last_frame_before_it_ends(self):
        """Status 0 comes only after the file's last frame was played: the
        read-ahead still queued at the end is heard, not cut."""
        two, wav = self.rendered("two.wav", 2)
        start = len(self.recording()) // 2
        p = self.start_scope((two,))
        self.assertEqual(p.wait(30), 0, diagnostics(p))

        def end_heard():
            rec = self.recording()[2 * start:]
            return any(s.ref_start + s.length == wav.frames
                       for s in zs.match_segments(array_f(rec), wav.samples))
        self.assertTrue(pr.wait_until(end_heard, 10, 0.2),
                        "the file's last frame was never heard: %s"
                        % zs.match_segments(array_f(
                            self.recording()[2 * start:]), wav.samples)[-4:])

    def test_pictures_in_one_second_are_numbered_and_none_replaced(self):
        """Names for the coming minute already taken: each s saves the next
        free number, and the files there keep their bytes."""
        p = self.start_scope((self.wav,))
        taken = []
        now = int(time.time())
        for t in range(now - 2, now + 60):
            name = time.strftime("zefo-scope-%Y%m%d-%H%M%S.png",
                                 time.localtime(t))
            with open(os.path.join(p.base, name), "wb") as f:
                f.write(b"earlier")
            taken.append(name)
        p.press_key("s")
        p.press_key("s")
        saved = pr.wait_until(lambda: (lambda names: names if len(names) == 2
                                      else None)(p.stdout().split()), 10)
        self.assertIsNotNone(saved, diagnostics(p))
        self.assertEqual(len(set(saved)), 2, saved)
        for name in saved:
            self.assertIn(re.sub(r"-\d+\.png$", ".png", name), taken)
            self.assertRegex(name, r"-[23]\.png$")
            width, height, _, _ = rf.read_png(os.path.join(p.base, name))
            self.assertEqual((width, height), (640, 640))
        if saved[0][:-6] == saved[1][:-6]:
            self.assertEqual([n[-6:] for n in saved], ["-2.png", "-3.png"])
        for name in taken:
            with open(os.path.join(p.base, name), "rb") as f:
                self.assertEqual(f.read(), b"earlier", name)
        self.end_with(p, "Escape")

    def test_arrows_seek_five_seconds(self):
        """Right and Left move the title's position and what is heard by
        five seconds; seeking past the end ends it, with status 0."""
        twelve, wav = self.rendered("twelve.wav", 12)
        start = len(self.recording()) // 2
        p = self.start_scope((twelve,))

        def position():
            m = re.search(r" (\d+):(\d\d) / 0:12$", p.window_name() or "")
            return int(m.group(1)) * 60 + int(m.group(2)) if m else None
        self.assertIsNotNone(pr.wait_until(position, 10))
        for key, sign in (("Right", 1), ("Left", -1), ("Right", 1)):
            at = position()
            p.press_key(key)
            moved = pr.wait_until(lambda: (lambda now: now is not None and (
                now >= at + 4 if sign > 0 else now <= at - 4))(position()),
                5, 0.05)
            self.assertTrue(moved, "%s from %s s: title %r"
                            % (key, at, p.window_name()))
        # Heard: stretches of the file with a jump forward between them.
        rec = self.recording()[2 * start:]
        found = zs.match_segments(array_f(rec), wav.samples)
        self.assertTrue(any(b.ref_start - (a.ref_start + a.length) >=
                            4 * zs.SAMPLE_RATE for a, b in zip(found, found[1:])),
                        "no jump forward heard: %s" % found[:8])
        p.press_key("Right")
        p.press_key("Right")
        self.assertEqual(p.wait(20), 0, diagnostics(p))

    def test_playing_survives_a_server_restart(self):
        """The server dies mid-file: said once, calm, the file waits where it
        was and plays on when the server is back."""
        ten, wav = self.rendered("ten.wav", 10)
        p = self.start_scope((ten,))
        self.wait_figure(p, DEFAULTS)
        try:
            self.pulse.kill_server()
            self.assertTrue(pr.wait_until(lambda: p.stderr(), 15),
                            "nothing said the sound stopped")
            gone = p.stderr()
            self.assertRegex(gone, r"^zefo-scope: no sound is playing: "
                             r"[^\n]*sound server[^\n]*\n$")
            cpu = sound.CpuWatch(p.proc.pid)
            time.sleep(2)
            self.assertLess(cpu.read()[1], 0.2, "threads busy while the "
                            "server is gone")
            self.assertEqual(p.stderr(), gone)
        finally:
            self.pulse.restart_server()

        def heard():
            found = zs.match_segments(array_f(self.recording()),
                                      wav.samples)
            return max((s.length for s in found), default=0) >= \
                zs.SAMPLE_RATE // 2
        self.assertTrue(pr.wait_until(heard, 20, 0.2), "the file was not "
                        "heard again" + diagnostics(p))
        self.assertTrue(pr.wait_until(lambda: p.stderr().endswith(
            "zefo-scope: playing again\n"), 5), diagnostics(p))
        self.end_with_lines(p, gone + "zefo-scope: playing again\n")

    def end_with_lines(self, p, stderr):
        p.press_key("Escape")
        self.assertEqual(p.wait(20), 0, diagnostics(p))
        self.assertEqual(p.stderr(), stderr)

    def test_loop_plays_on_without_a_gap(self):
        one, wav = self.rendered("one.wav", 1)
        start = len(self.recording()) // 2
        p = self.start_scope((one, "--loop"))

        def segments():
            rec = self.recording()[2 * start:]
            if len(rec) < 2 * 3 * zs.SAMPLE_RATE:
                return None
            return zs.match_segments(array_f(rec), wav.samples * 4)
        found = pr.wait_until(segments, 20, 0.5)
        self.assertIsNotNone(found, "three seconds never recorded")
        # Some stretch runs across the file's end into its start again.
        n = wav.frames
        across = [s for s in found if any(
            s.ref_start < k * n < s.ref_start + s.length for k in (1, 2, 3))]
        self.assertTrue(across, "no stretch crosses from the end to the "
                        "start: %s" % found[:8])
        self.assertIsNone(p.poll(), "ended while looping")
        self.end_with(p, "Escape")


def array_f(a):
    return array.array("f", a.tobytes())


class WithoutSound(unittest.TestCase):
    """The harness's plain private HOME: no sound configuration, no server,
    so no sound device at all."""

    @classmethod
    def setUpClass(cls):
        cls.display = cls.enterClassContext(disp.Display(SCREEN))

    def test_exits_one_with_its_line_and_no_window(self):
        p = scope(self.display)
        with p:
            status = p.wait(30)
            self.assertEqual(status, 1, diagnostics(p))
            self.assertRegex(p.stderr(), "^" + LINE.pattern + "$")
            print("no-device line: %r" % p.stderr(), file=sys.stderr)
            self.assertEqual(p.stdout(), "")
            self.assertIsNone(p._find_window())

    def test_list_help_and_bad_arguments(self):
        cases = (  # args, status, stdout pattern, stderr pattern
            (("--list",), 0, r"", r""),
            (("--help",), 0, r"Usage: zefo-scope \[--monitor \| --device N \| FILE\] \[OPTION\]\.\.\.\n.*", r""),
            (("--version",), 0, r"zefo-scope \d+\.\d+\.\d+\n", r""),
            (("--size", "3"), 2, r"", r"zefo-scope: --size needs .*'3'\n"),
            (("--bogus",), 2, r"",
             r"zefo-scope: unknown option '--bogus' \(see --help\)\n"),
            (("/nonexistent/zefo.wav",), 1, r"",
             r"zefo-scope: cannot play /nonexistent/zefo.wav: No such file or "
             r"directory\n"),
            (("--monitor",), 1, r"", r"zefo-scope: --monitor: no PulseAudio or "
                                     r"PipeWire sound server answers \(.*\)\n"),
        )
        for args, status, out, err in cases:
            with self.subTest(args=args):
                p = scope(self.display, args)
                with p:
                    self.assertEqual(p.wait(30), status, diagnostics(p))
                    self.assertRegex(p.stdout(), re.compile(
                        "^" + out + "$", re.S))
                    self.assertRegex(p.stderr(), re.compile(
                        "^" + err + "$", re.S))
                    self.assertIsNone(p._find_window())

    def test_without_a_display_its_own_line(self):
        for display in ("", ":97"):  # unset, and one nothing serves
            with self.subTest(display=display):
                env = dict(os.environ, DISPLAY=display)
                r = pr.run([scope_path()], env=env, timeout=30)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertRegex(r.stderr, r"^zefo-scope: cannot open a window: "
                                           r"no display[^\n]*\n$")
                self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    pr.ensure_private_netns()
    unittest.main()
