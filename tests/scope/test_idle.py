#!/usr/bin/env python3
"""End-to-end: zefo-scope under Xvfb redraws its window only when the
picture changes. Frames are counted as the X server sees them (the DAMAGE
extension reports every drawing into the window): none may come while it
is paused with its trace faded, nor while it waits for a sound server that
has gone, however long it waits, nor once the still dot of captured silence
has settled; then it uses little more of a core than paused.

Environment: ZEFO_BIN_DIR, ZEFO_SCOPE (zefo-scope)."""

import ctypes
import ctypes.util
import subprocess
import sys
import time
import unittest

import numpy as np

sys.dont_write_bytecode = True
from zefotest import display as disp  # noqa: E402
from zefotest import processes as pr  # noqa: E402
from zefotest import sound  # noqa: E402
from zefotest import zefo as z  # noqa: E402

# Long enough for 120 frames at the scope's 60 a second.
WATCH_SECONDS = 2.0
LOST = "zefo-scope: nothing to show: "
# CPU seconds over wall seconds of a settled scope capturing silence: the window's ticks and the
# capture alone, as when paused (about 2 % of a core here, a little more on a busy machine),
# against about 30 % while the dot was drawn each tick.
CPU_SECONDS = 5.0
MOST_CPU_SHARE = 0.03
MOST_ABOVE_PAUSED = 0.01


class Frames:
    """Drawings into one window, counted through the DAMAGE extension from
    a connection of the test's own."""

    RAW_RECTANGLES = 0  # an event for every drawing, not once until cleared

    def __init__(self, display, window_id):
        c = ctypes
        self.x = c.CDLL(c.util.find_library("X11"))
        self.xd = c.CDLL(c.util.find_library("Xdamage"))
        self.x.XOpenDisplay.restype = c.c_void_p
        self.x.XOpenDisplay.argtypes = [c.c_char_p]
        for f in ("XPending", "XSync", "XNextEvent", "XCloseDisplay"):
            getattr(self.x, f).argtypes = [c.c_void_p] + (
                [c.c_int] if f == "XSync" else
                [c.c_char_p] if f == "XNextEvent" else [])
        self.xd.XDamageQueryExtension.argtypes = [
            c.c_void_p, c.POINTER(c.c_int), c.POINTER(c.c_int)]
        self.xd.XDamageQueryVersion.argtypes = [
            c.c_void_p, c.POINTER(c.c_int), c.POINTER(c.c_int)]
        self.xd.XDamageCreate.restype = c.c_ulong
        self.xd.XDamageCreate.argtypes = [c.c_void_p, c.c_ulong, c.c_int]
        self.dpy = self.x.XOpenDisplay(display.name.encode())
        if not self.dpy:
            raise RuntimeError("cannot open " + display.name)
        base, err = c.c_int(), c.c_int()
        if not self.xd.XDamageQueryExtension(self.dpy, c.byref(base),
                                             c.byref(err)):
            raise RuntimeError("no DAMAGE extension on " + display.name)
        major, minor = c.c_int(1), c.c_int(1)
        self.xd.XDamageQueryVersion(self.dpy, c.byref(major), c.byref(minor))
        self.notify = base.value  # XDamageNotify is the first event
        self.xd.XDamageCreate(self.dpy, int(window_id, 0),
                              self.RAW_RECTANGLES)
        self.x.XSync(self.dpy, 0)
        self.event = c.create_string_buffer(192)  # sizeof(XEvent)

    def count(self):
        """Drawings since the last call."""
        self.x.XSync(self.dpy, 0)
        n = 0
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, self.event)
            if int.from_bytes(self.event.raw[:4], sys.byteorder) == \
                    self.notify:
                n += 1
        return n

    def close(self):
        self.x.XCloseDisplay(self.dpy)


def dark(p):
    """Whether the window's pixels on the screen are all black."""
    s = p.shot()
    full = np.frombuffer(s.data, np.uint8).reshape(s.full_h, s.full_w, 3)
    seen = full[s.y0 + s.oy:s.y1 + s.oy, s.x0 + s.ox:s.x1 + s.ox]
    return seen.size > 0 and int(seen.max()) == 0


class Idle(unittest.TestCase):
    def setUp(self):
        self.display = self.enterContext(disp.Display("1024x768x24"))
        self.pulse = self.enterContext(sound.PulseScope())
        self.pulse.pactl("set-default-source", "scope.monitor")
        p = z.Program("zefo-scope", self.display, home=self.pulse.home,
                      xdg=self.pulse.xdg)
        p.path = pr.program_path("scope/zefo-scope", "ZEFO_SCOPE")
        p.start()
        self.addCleanup(p.__exit__, None, None, None)
        p.wait_window()
        self.scope = p
        self.frames = Frames(self.display, p.window.id)
        self.addCleanup(self.frames.close)

    def assert_still(self, what):
        """Once the window shows black, no drawing reaches it."""
        p = self.scope
        self.assertTrue(pr.wait_until(lambda: dark(p), 30, 0.2),
                        what + ": the picture never faded")
        self.frames.count()
        time.sleep(WATCH_SECONDS)
        self.assertEqual(self.frames.count(), 0,
                         what + ": frames drawn of an unchanged picture")
        self.assertIsNone(p.poll(), p.stderr())

    def test_draws_while_capturing(self):
        # The null sink's silence is a still beam in the middle: a picture.
        self.assertTrue(pr.wait_until(self.frames.count, 30, 0.5),
                        "no frame drawn while capturing")

    def no_frame_for_a_second(self):
        self.frames.count()
        time.sleep(1.0)
        return self.frames.count() == 0

    def cpu_share(self):
        """The scope's CPU seconds over CPU_SECONDS of wall time, with no
        frame drawn meanwhile."""
        self.frames.count()
        cpu = sound.CpuWatch(self.scope.proc.pid)
        time.sleep(CPU_SECONDS)
        share = cpu.read()[0]
        self.assertEqual(self.frames.count(), 0, "frames drawn while still")
        return share

    def test_captured_silence_settles(self):
        # Drawings start with the first samples and stop once the dot has
        # settled, a second or two later.
        self.assertTrue(pr.wait_until(self.frames.count, 30, 0.5),
                        "no frame drawn while capturing")
        # A frame may come before the first samples do; the dot shows that they flow.
        self.assertTrue(pr.wait_until(lambda: not dark(self.scope), 30, 0.2),
                        "no dot drawn while capturing")
        self.assertTrue(pr.wait_until(self.no_frame_for_a_second, 30),
                        "the still dot is drawn anew")
        silence = self.cpu_share()
        # Sound again, and the picture moves again.
        tone = subprocess.Popen(
            ["pacat", "--playback", "-d", "scope", "--format=float32le",
             "--rate=48000", "--channels=2"],
            env=self.pulse.env_for_program(), stdin=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self.addCleanup(tone.wait)
        self.addCleanup(tone.kill)
        t = np.arange(48000) / 48000.0
        tone.stdin.write(np.repeat(0.5 * np.sin(2 * np.pi * 440 * t), 2)
                         .astype("<f4").tobytes())
        tone.stdin.close()
        self.assertTrue(pr.wait_until(self.frames.count, 30, 0.5),
                        "no frame drawn when sound came")
        self.scope.press_key("space")
        self.assertTrue(pr.wait_until(lambda: dark(self.scope), 30, 0.2),
                        "paused: the picture never faded")
        paused = self.cpu_share()
        print("capturing silence, settled: %.1f %% of one core; paused: "
              "%.1f %%" % (100 * silence, 100 * paused), file=sys.stderr)
        # What paused uses is the floor on a busy machine.
        self.assertLess(silence, max(MOST_CPU_SHARE,
                                     paused + MOST_ABOVE_PAUSED))
        self.assertIsNone(self.scope.poll(), self.scope.stderr())

    def test_paused_draws_nothing_once_faded(self):
        # Paused only with a picture up: a window still dark before the first samples would pass
        # for faded while the key waits in a busy program's queue, and the dot come after it.
        self.assertTrue(pr.wait_until(lambda: not dark(self.scope), 30, 0.2),
                        "no dot drawn while capturing")
        self.scope.press_key("space")
        self.assert_still("paused")
        self.scope.press_key("space")
        self.assertTrue(pr.wait_until(self.frames.count, 30, 0.5),
                        "no frame drawn after resuming")

    def test_waiting_for_a_sound_server_draws_nothing(self):
        self.pulse.kill_server()
        self.assertTrue(pr.wait_until(lambda: LOST in self.scope.stderr(),
                                     30), self.scope.stderr())
        self.assert_still("waiting for a sound server")


if __name__ == "__main__":
    pr.ensure_private_netns()
    unittest.main(verbosity=2)
