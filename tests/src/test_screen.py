#!/usr/bin/env python3
"""End-to-end: the status screen, the remote mouse fields and the log."""

import time
import unittest

from zefotest import display as disp
from zefotest import osc
from zefotest import processes as pr
from zefotest import screen
from zefotest import zefo as z

TOP_ROW = (0, 0, screen.WIDTH, 29)  # log row 0's cells start at y 29
# Capitals and digits that stand on the baseline (Q may have a tail).
ON_BASELINE = set("ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789")
# Lines must still show this long after they were sent.
SURELY_ALIVE = 4.5


def log_y(slot):
    return 40 + 15 * slot


def geometry_problems(shot, text, x, y):
    """Ink outside rows y-9..y+1, or a capital/digit not ending at y-1."""
    problems = []
    for ch, left, top in screen.layout(text, x, y):
        rows = screen.ink_rows(shot, left, top)
        if not rows or not shot.visible(left + 7, top):
            continue
        if rows[0] < y - 9 or rows[-1] > y + 1:
            problems.append("%r at x %d: ink rows %d..%d, allowed %d..%d"
                            % (ch, left, rows[0], rows[-1], y - 9, y + 1))
        if ch in ON_BASELINE and rows[-1] != y - 1:
            problems.append("%r at x %d: bottom ink row %d, want %d"
                            % (ch, left, rows[-1], y - 1))
    return problems


def ring_after(start, lines):
    """Slots of a 20-slot log after appending lines from index start."""
    slots, cur = [""] * 20, start
    for line in lines:
        slots[cur] = line
        cur = (cur + 1) % 20
        slots[cur] = ""
    return slots


class Screen(unittest.TestCase):
    def setUp(self):
        self.display = self.enterContext(disp.Display())
        self.p = self.enterContext(z.Program("zefo50", self.display))
        self.p.wait_drawn()

    def wait_screen(self, texts, glyphs=None, area=None, deadline=None):
        """Poll until the screen matches; returns the matching shot."""
        last = []
        deadline = deadline or time.monotonic() + 10

        def ok():
            s = self.p.shot()
            last[:] = screen.check_screen(s, texts, glyphs, area)
            return None if last else s
        shot = pr.wait_until(ok, max(0.0, deadline - time.monotonic()), 0.1)
        if shot is None:
            self.fail("screen does not show %r: %s" %
                      ([t[0] for t in texts], "; ".join(last)))
        return shot

    def test_initial_screen_and_font(self):
        shot = self.wait_screen(screen.status_texts())
        cells = {}
        for text, x, y in screen.status_texts():
            self.assertEqual(geometry_problems(shot, text, x, y), [],
                             "baseline geometry of %r" % text)
            for ch, left, top in screen.layout(text, x, y):
                if ch != " ":
                    cells.setdefault(ch, set()).add(
                        screen.Glyphs.cell_bits(shot, left, top))
        # Equal characters look equal, different ones differ: catches a
        # wrong advance or anchor even without knowing the font.
        for ch, bitmaps in cells.items():
            self.assertEqual(len(bitmaps), 1, "%r drawn differently" % ch)
        firsts = [next(iter(b)) for b in cells.values()]
        self.assertEqual(len(set(firsts)), len(firsts),
                         "two characters share a bitmap")

    def test_mouse_fields_and_button(self):
        glyphs, _ = screen.calibrate_glyphs(self.p)
        self.assertEqual(len(glyphs), len(screen.PRINTABLE))
        cases = [
            # (label, sender, message, mouse, button)
            ("float position truncates", "oscsend",
             ("/mouse/position", "ff", 120.7, -45.9), (120, -45), ""),
            ("capital button text", "oscsend",
             ("/mouse/button", "s", "DOWN"), (120, -45), "DOWN"),
            ("negative x", "raw", ("/mouse/position", -5, 12), (-5, 12),
             "DOWN"),
            ("int button", "raw", ("/mouse/button", 1), (-5, 12), "1"),
            ("float button", "raw", ("/mouse/button", 1.0), (-5, 12),
             "1.000000"),
            ("tab dropped", "raw", ("/mouse/button", "a\tb"), (-5, 12),
             "a\tb"),
            ("extra args ignored", "raw",
             ("/mouse/position", 31, 41, 59), (31, 41), "a\tb"),
            ("no args zero", "raw", ("/mouse/position",), (0, 0), "a\tb"),
            ("no args empty", "raw", ("/mouse/button",), (0, 0), ""),
            ("string button again", "raw", ("/mouse/button", "up"),
             (0, 0), "up"),
        ]
        for label, how, msg, mouse, button in cases:
            with self.subTest(label):
                if how == "oscsend":
                    osc.send_osc(*msg)
                else:
                    osc.send_raw(osc.osc_message(*msg))
                shot = self.wait_screen(screen.status_texts(mouse, button),
                                        glyphs, TOP_ROW)
                for text, x, y in screen.status_texts(mouse, button):
                    self.assertEqual(geometry_problems(shot, text, x, y), [])

    def test_near_miss_addresses_are_logged_not_applied(self):
        glyphs, _ = screen.calibrate_glyphs(self.p)
        osc.send_raw(osc.osc_message("/mouse/position", 5, 6))
        self.wait_screen(screen.status_texts((5, 6)), glyphs, TOP_ROW)
        misses = [("/Mouse/position", 9, 9), ("/mouse/position/", 9, 9),
                  ("/mouse/*", 9, 9), ("/MOUSE/BUTTON", "x")]
        sent = time.monotonic()
        for m in misses:
            osc.send_raw(osc.osc_message(*m))
        lines = ["/Mouse/position: int32:9int32:9",
                 "/mouse/position/: int32:9int32:9",
                 "/mouse/*: int32:9int32:9",
                 "/MOUSE/BUTTON: string:x"]
        texts = screen.status_texts((5, 6), log=screen.calibration_lines() + lines)
        self.wait_screen(texts, glyphs, area=(0, 0, screen.WIDTH, log_y(6)),
                         deadline=sent + SURELY_ALIVE)

    def test_ring_of_25_from_one_bundle(self):
        glyphs, _ = screen.calibrate_glyphs(self.p)
        lines = ["/r%02d: int32:%d" % (k, k) for k in range(1, 26)]
        sent = time.monotonic()
        osc.send_raw(osc.osc_bundle(*[osc.osc_message("/r%02d" % k, k)
                                  for k in range(1, 26)]))
        # The calibration took slots 0 and 1, so writing starts at 2.
        slots = ring_after(2, lines)
        self.assertEqual(slots[7], "")
        self.wait_screen(screen.status_texts(log=slots), glyphs,
                         deadline=sent + SURELY_ALIVE)

    def test_log_lines_format_and_expiry(self):
        sent = time.monotonic()
        osc.send_osc("/foo", "i", 7)
        osc.send_osc("/bar", "fs", 0.5, "hi")
        for addr, s in screen.CALIBRATION:
            osc.send_raw(osc.osc_message(addr, s))
        cases = [
            (("/ping",), "/ping: "),
            (("/a/b", 1, 0.5, "hi"), "/a/b: int32:1float:0.5string:hi"),
            (("/x", "hello world"), "/x: string:hello world"),
            (("/i", -42, -2147483648), "/i: int32:-42int32:-2147483648"),
            (("/f", 0.1, 1 / 3, -0.0, 1.0),
             "/f: float:0.1float:0.333333float:-0float:1"),
            (("/g", 999999.5, 3e6, 0.0001, 2e-05, 2.0 ** 24),
             "/g: float:1e+06float:3e+06float:0.0001float:2e-05"
             "float:1.67772e+07"),
            (("/h", 100000.0), "/h: float:100000"),
            (("/t", True, 0.5), "/t: float:0.5"),
            (("/c", "a\tb\x7fc n\xc3\xa9"), "/c: string:a\tb\x7fc n\xc3\xa9"),
            (("/long", "x" * 100), "/long: string:" + "x" * 100),
            (("/nl", "a\nb"), "/nl: string:a\nb"),  # overlaps the next row
        ]
        for msg, _ in cases:
            osc.send_raw(osc.osc_message(*msg))
        log = ["/foo: int32:7", "/bar: float:0.5string:hi"] + \
            screen.calibration_lines() + [line for _, line in cases]
        texts = screen.status_texts(log=log)
        last = []

        def shown():
            s = self.p.shot()
            g = screen.Glyphs()
            for i, l in enumerate(screen.calibration_lines()):
                g.learn(s, l, 10, log_y(2 + i))
            last[:] = screen.check_screen(s, texts, g)
            return None if last else s
        shot = pr.wait_until(shown, SURELY_ALIVE - (time.monotonic() - sent))
        self.assertIsNotNone(shot, "log does not show %r: %s" %
                             (log, "; ".join(last)))
        first_seen = time.monotonic()
        for i, l in enumerate(screen.calibration_lines()):
            self.assertEqual(geometry_problems(shot, l, 10, log_y(2 + i)),
                             [], "glyph geometry")

        # Not gone early: every shot finished before 4.5 s still shows it.
        while True:
            s = self.p.shot()
            if time.monotonic() - sent >= SURELY_ALIVE:
                break
            for i in (0, 1):
                self.assertGreater(screen.row_ink(s, log_y(i)), 0,
                                   "log row %d gone after %.1f s" %
                                   (i, time.monotonic() - sent))
            time.sleep(0.3)
        # Gone a little after five seconds: back to the initial screen.
        self.wait_screen(screen.status_texts(),
                         deadline=first_seen + 5 + 5)


if __name__ == "__main__":
    pr.ensure_private_netns()
    unittest.main(verbosity=2)
