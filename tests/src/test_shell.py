#!/usr/bin/env python3
"""End-to-end: start-up, window, ending, start-up failures and OSC input."""

import os
import time
import unittest

from zefotest import display as disp
from zefotest import osc
from zefotest import processes as pr
from zefotest import screen
from zefotest import zefo as z

TOP_ROW = (0, 0, screen.WIDTH, 30)
DEAD_DISPLAY = "unix:64999"
DESKTOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                       "desktop")


def desktop_entry(name):
    with open(os.path.join(DESKTOP, name + ".desktop")) as f:
        return f.read()


class Shell(unittest.TestCase):
    def setUp(self):
        self.display = self.enterContext(disp.Display())

    def start(self, name="zefo50", **kw):
        p = z.Program(name, self.display, **kw)
        p.start()
        self.addCleanup(p.__exit__, None, None, None)
        return p

    def assert_screen(self, p, texts, area=None, timeout=10):
        """Poll until the screen matches; fail with the last problems."""
        last = []

        def ok():
            last[:] = screen.check_screen(p.shot(), texts, area=area)
            return not last
        if not pr.wait_until(ok, timeout, 0.2):
            self.fail("screen does not show %r: %s" %
                      ([t[0] for t in texts], "; ".join(last)))

    def assert_clean_exit(self, p, how):
        out, err = p.stdout(), p.stderr()
        how()
        status = p.wait(20)
        self.assertIsNotNone(status, "program still running 20 s later")
        self.assertEqual(status, 0, "exit status")
        self.assertEqual(p.stdout(), out, "new output on stdout at exit")
        self.assertEqual(p.stderr(), err, "new output on stderr at exit")
        self.assertTrue(pr.wait_until(lambda: osc.udp_port_free(7000), 5),
                        "UDP port 7000 still taken after exit")

    def test_start_screen_and_escape(self):
        for name in ("zefo50", "zefo1000"):
            with self.subTest(program=name):
                p = self.start(name)
                win = p.wait_drawn()
                self.assertEqual((win.width, win.height), (640, 480))
                self.assertEqual(p.window_name(), "", "WM_NAME")
                # What a desktop matches to the program's menu entry.
                self.assertEqual(p.window_class(), (name, name), "WM_CLASS")
                self.assertIn("StartupWMClass=%s\n" % name,
                              desktop_entry(name))
                # Visible while running: a pipe reader must not wait for exit.
                line = pr.wait_until(lambda: p.stdout().split("\n")[0]
                                    if "\n" in p.stdout() else None, 10)
                self.assertEqual(line, z.CONSOLE_LINE,
                                 "first stdout line while running")
                self.assert_screen(p, screen.status_texts())
                # Local keys and clicks are not controls.
                p.press_key("q")
                p.press_key("space")
                p.click(1)
                time.sleep(0.5)
                self.assertIsNone(p.poll(), "ended by a key other than Esc")
                self.assert_screen(p, screen.status_texts())
                self.assert_clean_exit(p, lambda: p.press_key("Escape"))

    def test_window_manager_close(self):
        p = self.start()
        p.wait_drawn()
        self.assert_clean_exit(p, p.close_window)

    def test_second_copy_fails_at_startup(self):
        first = self.start()
        first.wait_drawn()
        second = self.start()
        status = second.wait(30)
        self.assertIsNotNone(status, "second copy still running")
        self.assertNotEqual(status, 0, "second copy's exit status")
        out = second.stdout()
        self.assertEqual(out.split("\n")[0], z.CONSOLE_LINE)
        self.assertFalse([l for l in out.split("\n")
                          if l.startswith("device = ")],
                         "second copy listed audio devices: %r" % out)
        self.assertIn("7000", second.stderr(),
                      "stderr does not name the port: %r" % second.stderr())
        self.assertIsNone(first.poll(), "first copy ended")
        self.assert_screen(first, screen.status_texts())
        self.assert_clean_exit(first, lambda: first.press_key("Escape"))

    def test_no_display(self):
        for label, env in (("DISPLAY unset", {"DISPLAY": None}),
                           ("dead display", {"DISPLAY": DEAD_DISPLAY})):
            with self.subTest(label):
                p = self.start(env=env)
                status = p.wait(30)
                self.assertIsNotNone(status, "still running")
                self.assertNotEqual(status, 0, "exit status")
                self.assertEqual(p.stdout(), "", "stdout")
                self.assertNotEqual(p.stderr().strip(), "",
                                    "no reason on stderr")

    def test_controller_unreachable(self):
        # A namespace of the program's own with loopback down: no route.
        p = self.start(wrapper=z.NETNS_WRAPPER)
        status = p.wait(30)
        self.assertIsNotNone(status, "still running with no route")
        self.assertNotEqual(status, 0, "exit status")
        out, err = p.stdout(), p.stderr()
        self.assertEqual(out.split("\n")[0], z.CONSOLE_LINE)
        self.assertNotIn("device = ", out, "went on to list audio devices")
        self.assertTrue("8000" in err or "127.0.0.1" in err,
                        "stderr names neither port 8000 nor the host: %r"
                        % err)
        self.assertIn("unreachable", err.lower(),
                      "stderr gives no reason: %r" % err)

    def test_garbage_leaves_it_running(self):
        p = self.start()
        p.wait_drawn()
        garbage = osc.garbage_datagrams()
        for _ in range(3):
            for label, data in garbage:
                osc.send_raw(data)
        for label, data in garbage:
            osc.send_raw(data)
            self.assertIsNone(p.poll(), "ended after %s" % label)
        osc.send_raw(osc.osc_message("/mouse/position", 77, -3))
        osc.send_raw(osc.osc_message("/mouse/button", "alive"))
        self.assert_screen(p, screen.status_texts((77, -3), "alive"),
                           area=TOP_ROW)
        self.assertIsNone(p.poll(), "ended after the garbage")
        self.assert_clean_exit(p, lambda: p.press_key("Escape"))

    def test_oscsend_mouse_messages(self):
        p = self.start()
        p.wait_drawn()
        osc.send_osc("/mouse/position", "ii", 120, -45)
        osc.send_osc("/mouse/button", "s", "down")
        self.assert_screen(p, screen.status_texts((120, -45), "down"))
        # A later message replaces the earlier values.
        osc.send_osc("/mouse/position", "ii", -5, 12)
        osc.send_osc("/mouse/button", "s", "up")
        self.assert_screen(p, screen.status_texts((-5, 12), "up"))


if __name__ == "__main__":
    pr.ensure_private_netns()
    unittest.main(verbosity=2)
