#!/usr/bin/env python3
"""End-to-end tests of the page's figure, in headless Chromium (SwiftShader's WebGL) against a
stand-in zefo: the figure as zefo-render --png draws it at the same size and values, the plain
line where WebGL is missing, and an LFO that makes the page redraw while it runs and rest after.

Same figure: pictures.same_figure, the IoU of both pictures' lit parts after a blur of a pixel
or so, at least pictures.FIGURE_IOU.
"""

import json
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
from zefotest import browser as br  # noqa: E402
from zefotest import fake_zefo as fz  # noqa: E402
from zefotest import panel as pe  # noqa: E402
from zefotest import pictures as pic  # noqa: E402
from zefotest import processes as pr  # noqa: E402
from zefotest import render_files as rf  # noqa: E402

NAMES = fz.NAMES
# (what, param1 to param4)
CASES = [
    ("zefo's defaults", (0.1, 0.2, 0.5, 0.5)),
    ("five lobes", (0.6, 0.2, 0.5, 0.5)),
    ("a thin ellipse", (1.5, 0.2, 1.5, 0.0)),
    ("zero gain", (0.1, 0.2, 0.0, 0.0)),
]
SIX_LOBES = (0.5, 0.2, 0.5, 0.5)
# Before the page loads: which contexts its canvases get, and the frames drawn to the screen.
WATCH_CANVAS = """
window.contextsMade = [];
window.framesShown = 0;
const getContext = HTMLCanvasElement.prototype.getContext;
HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
  const c = getContext.call(this, kind, ...rest);
  if (c) window.contextsMade.push(kind);
  return c;
};
const drawArrays = WebGL2RenderingContext.prototype.drawArrays;
WebGL2RenderingContext.prototype.drawArrays = function (...args) {
  if (this.getParameter(this.FRAMEBUFFER_BINDING) === null) window.framesShown++;
  return drawArrays.apply(this, args);
};
"""
NO_WEBGL = """
const withGl = HTMLCanvasElement.prototype.getContext;
HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
  return kind.startsWith('webgl') ? null : withGl.call(this, kind, ...rest);
};
"""


class PageFigure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zefo-figure-e2e-")
        cls.zefo = fz.FakeZefo()
        cls.addClassCleanup(cls.zefo.close)
        cls.announcer = fz.Announcer(cls.zefo)
        cls.announcer.__enter__()
        cls.addClassCleanup(cls.announcer.__exit__, None, None, None)
        cls.panel = pe.Panel()
        cls.panel.__enter__()
        cls.addClassCleanup(cls.panel.__exit__, None, None, None)
        cls.browser = br.Browser(width=500, height=1000, webgl=True)
        cls.addClassCleanup(cls.browser.close)
        cls.browser.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": WATCH_CANVAS})
        cls.load()

    @classmethod
    def load(cls):
        cls.browser.driver.get(cls.panel.url)
        if not pr.wait_until(lambda: len(cls.browser.sliders()) == len(NAMES), 20):
            raise AssertionError("no sliders: %s" % cls.panel.stdout()[-500:])

    def canvas(self):
        return self.browser.js("return document.getElementById('figure')")

    def shot(self):
        return self.canvas().screenshot_as_png

    def settled_shot(self, before=None):
        """The canvas once its picture has changed from `before` (None: once it shows light)
        and stopped changing."""
        last = [self.shot()]

        def changed():
            last[0] = self.shot()
            if before is None:
                return pic.luminance(pic.decode_png(last[0])).max() > 100
            return last[0] != before

        def still():
            now = self.shot()
            same, last[0] = now == last[0], now
            return same
        self.assertTrue(pr.wait_until(changed, 20, 0.1), "the figure never changed")
        self.assertTrue(pr.wait_until(still, 30, 0.3), "the figure never came to rest")
        return pic.decode_png(last[0])

    def set_values(self, values):
        for name, v in zip(NAMES, values):
            self.browser.set_slider(name, v)

    def rendered(self, values, size):
        path = os.path.join(self.work, "%s-%d.png" % ("-".join(map(str, values)), size))
        if not os.path.exists(path):
            args = ["--png", path, "--size", str(size)]
            for i, v in enumerate(values):
                args += ["--param%d" % (i + 1), str(v)]
            done = rf.run_render(*args)
            self.assertEqual(done.returncode, 0, done.stderr)
        return pic.read_png(path)

    def test_1_the_figure_as_zefo_render_draws_it(self):
        size = self.browser.js("return document.getElementById('figure').width")
        shots = {}
        before = self.shot()
        for what, values in CASES:
            self.set_values(values)
            # The defaults are on the canvas from the start.
            shots[what] = self.settled_shot(None if what == CASES[0][0] else before)
            before = self.shot()
            iou = pic.same_figure(shots[what], self.rendered(values, size))
            print("%s at %d px: IoU %.3f" % (what, size, iou))
            self.assertGreaterEqual(iou, pic.FIGURE_IOU, what)
        self.assertIn("webgl2", self.browser.js("return window.contextsMade"))
        # The measure tells one more lobe apart.
        iou = pic.same_figure(shots["five lobes"], self.rendered(SIX_LOBES, size))
        print("five lobes against six: IoU %.3f" % iou)
        self.assertLess(iou, pic.FIGURE_IOU)

    def test_2_an_lfo_makes_the_page_redraw_and_rest_after(self):
        self.set_values(CASES[0][1])
        frames = lambda: self.browser.js("return window.framesShown")  # noqa: E731
        lfo = {"lfo": "zefo_param2", "shape": "sine", "synced": False, "hertz": 2, "depth": 0.5, "phase": 0}
        self.tell(lfo)
        start = frames()
        # Frames come on their own while the values move; a software renderer makes a few a second.
        self.assertTrue(pr.wait_until(lambda: frames() - start >= 10, 30), "the page drew %d frames" % (frames() - start))
        self.tell(dict(lfo, depth=0))
        seen = [frames()]

        def resting():
            now = frames()
            same, seen[0] = now == seen[0], now
            return same
        self.assertTrue(pr.wait_until(resting, 60, 1.0), "the page keeps drawing a still figure")
        self.assertNotIn("2d", self.browser.js("return window.contextsMade"), "the page gave up on WebGL")

    def tell(self, lfo):
        """An LFO set from a socket of the test's own, closed once the panel tells its viewers."""
        ws = pe.RawWebSocket(key=self.panel.key)
        try:
            ws.send(json.dumps(lfo))
            told = lambda: pe.tempo_told(ws)["lfos"].get(lfo["lfo"], {}).get("depth") == lfo["depth"]  # noqa: E731
            self.assertTrue(pr.wait_until(told, 10))
        finally:
            ws.close()

    def test_3_without_webgl_a_plain_line_draws_the_figure(self):
        self.set_values(SIX_LOBES)
        self.browser.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": NO_WEBGL})
        self.browser.driver.get_log("browser")
        self.load()
        size = self.browser.js("return document.getElementById('figure').width")
        line = self.settled_shot()
        self.assertEqual(set(self.browser.js("return window.contextsMade")), {"2d"})
        precision, recall = pic.follows(line, self.rendered(SIX_LOBES, size), 1)
        print("the plain line against zefo-render: %.3f of its pixels on the trace, %.3f of the trace drawn"
              % (precision, recall))
        self.assertGreaterEqual(min(precision, recall), 0.95)
        self.assertLess(min(pic.follows(line, self.rendered(CASES[1][1], size), 1)), 0.95)
        # Nothing said about it: the page's own line and the console are as with WebGL.
        self.assertTrue(self.browser.text("link").startswith("zefo heard"), self.browser.text("link"))
        errors = [e["message"] for e in self.browser.driver.get_log("browser")
                  if e["level"] == "SEVERE" and "favicon" not in e["message"]]
        self.assertEqual(errors, [])


if __name__ == "__main__":
    pr.ensure_private_netns()
    unittest.main(verbosity=2)
