#!/usr/bin/env python3
"""End-to-end tests of zefo-panel: in a real browser against the real zefo50
with its sound recorded, and against hostile peers on every port it opens.

ZEFO_PANEL_SCREENSHOT=path also saves the page at phone size there.
"""

import array
import os
import signal
import socket
import sys
import time
import unittest

sys.dont_write_bytecode = True
from zefotest import browser as br  # noqa: E402
from zefotest import display as disp  # noqa: E402
from zefotest import fake_zefo as fz  # noqa: E402
from zefotest import osc  # noqa: E402
from zefotest import panel as pe  # noqa: E402
from zefotest import processes as pr  # noqa: E402
from zefotest import render_files as rf  # noqa: E402
from zefotest import sound  # noqa: E402
from zefotest import sound_model as zs  # noqa: E402
from zefotest import terminal  # noqa: E402
from zefotest import zefo as z  # noqa: E402

RATE = zs.SAMPLE_RATE
CARRIER = zs.CARRIERS["zefo50"]
NAMES = ["zefo_param1", "zefo_param2", "zefo_param3", "zefo_param4"]
DEFAULTS = [("zefo_param1", "0.1"), ("zefo_param2", "0.2"), ("zefo_param3", "0.5"),
            ("zefo_param4", "0.5")]
RANGES = [("0.1", "1.5"), ("-2.5", "2.5"), ("0", "3"), ("0", "3")]
MEANINGS = ["lobes", "pen offset", "X gain", "Y gain"]
ANNOUNCE_WAIT = 20  # zefo announces about every five seconds
# Records every text the live region takes from now on.
WATCH_NEWS = ("window.newsLog = []; const n = document.getElementById('news');"
              "new MutationObserver(() => window.newsLog.push(n.textContent))"
              ".observe(n, {childList: true, characterData: true, subtree: true});")
# The picture's points: one call of the figure function, every second frame.
FIGURE_FRAMES, FIGURE_STRIDE = 3840, 2


def model_points(params):
    ts = zs.phases(CARRIER, FIGURE_FRAMES, FIGURE_FRAMES)
    ref = zs.figure(zs.FigureModel(CARRIER, params), ts)
    return [(ref[i], ref[i + 1]) for i in range(0, len(ref), 2 * FIGURE_STRIDE)]


def canvas_follows(browser, params, sample=60, slack=2):
    """Whether the trace on the canvas passes through the model's points."""
    on, size = browser.trace_pixels()
    if not on:
        return False
    half = size / 2
    pts = model_points(params)
    step = max(1, len(pts) // sample)
    for x, y in pts[::step]:
        px, py = round(half + x * half), round(half - y * half)
        if not (0 <= px < size and 0 <= py < size):
            continue
        if not any((px + dx, py + dy) in on for dx in range(-slack, slack + 1)
                   for dy in range(-slack, slack + 1)):
            return False
    return True


class SoundClock:
    """Where a change shows in the recording, against the model."""

    def __init__(self, scope):
        self.scope = scope
        self.period = None
        self._phases = None
        # The model frame of the last stretch found in the recording: later
        # recorded frames are never earlier in the model, however long the
        # sound server's silences.
        self.model_floor = 0
        self.seen = []
        self._models = {}  # by params: (first model frame, interleaved samples)

    def frames(self):
        return os.path.getsize(self.scope.raw) // 8

    def tail(self, frame):
        """The recording from frame on, interleaved."""
        with open(self.scope.raw, "rb") as f:
            f.seek(max(0, frame) * 8)
            data = f.read()
        a = array.array("f")
        a.frombytes(data[:len(data) // 8 * 8])
        return a

    def first_louder(self, frame, level):
        """(frame, now) of the first left sample from frame on above level, or None."""
        rec = self.tail(frame)
        for i in range(0, len(rec), 2):
            if abs(rec[i]) > level:
                return frame + i // 2, time.monotonic()
        return None

    def find_period(self, params):
        rec = self.scope.samples()
        al = zs.align(rec, CARRIER, RATE // 4, params)
        if al is None or al.longest < RATE // 4:
            raise AssertionError("the recorded sound is not the model's: %s"
                                 % (al.describe() if al else "silence"))
        self.period = al.period
        anchors = [seg.ref_start for seg in al.segments if seg.length >= RATE // 10]
        self.model_floor = max(anchors, default=0)
        return al

    def _phase_window(self, start, n):
        need = start + n
        if self._phases is None or len(self._phases) < need:
            self._phases = zs.phases(CARRIER, need + 10 * RATE, self.period)
        return self._phases[start:start + n]

    def settles_on(self, params, after, timeout=15):
        """Whether half a second of the recording from `after` on equals the
        model with params; a sound server short of time may cut a stretch, so
        it keeps recording a while before giving up."""
        return pr.wait_until(lambda: self.change_frame(self.scope.samples(), params, after) is not None,
                            timeout, 0.5) is not None

    def _model(self, params, start, end):
        """The model with params for model frames start..end, extended as
        the recording grows."""
        have = self._models.get(params)
        if have is None or have[0] != start:
            have = (start, array.array("f"))
        done = start + zs.frames_of(have[1])
        if done < end:
            have[1].extend(zs.figure(zs.FigureModel(CARRIER, params), self._phase_window(done, end - done)))
        self._models[params] = have
        return have[1]

    def change_frame(self, rec, params, after, min_frames=RATE // 2):
        """The first recorded frame from `after` on that starts at least
        min_frames, in all, equal to the model with params, or None."""
        first = zs.first_nonzero_frame(rec)
        start = max(after - RATE // 10, first)
        # The sound server's silences, exact zeros, push the recording later by
        # any amount; buffers lost to an under-run pull it earlier by no more
        # than the device holds, well under a second.
        silent = array.array("Q", rec[2 * first:2 * start].tobytes()).count(0)
        model_from = max(self.model_floor, start - first - silent)
        ref = self._model(params, model_from, max(model_from, zs.frames_of(rec) - first) + RATE)
        segments = zs.match_segments(rec, ref, start)
        # For the failure message: the longer stretches, by model frame.
        self.seen = [(s.rec_start, model_from + s.ref_start, s.length) for s in segments if s.length >= RATE // 20]
        # Under-runs split the sound into stretches; those in model order add up, each long enough
        # that it cannot equal the model by chance.
        run = [s for s in segments if s.length >= RATE // 20]
        if not run or sum(s.length for s in run) < min_frames:
            return None
        self.model_floor = max(self.model_floor, model_from + run[0].ref_start)
        return run[0].rec_start


class PanelWithZefo(unittest.TestCase):
    """Viewers in headless Chromium steer the real zefo50, whose sound is
    recorded from a PulseAudio null sink. The steps build on each other."""

    @classmethod
    def setUpClass(cls):
        cls.display = cls.enterClassContext(disp.Display())
        cls.scope = cls.enterClassContext(sound.PulseScope())
        cls.panel = cls.enterClassContext(pe.Panel())
        cls.viewer = br.Browser()
        cls.addClassCleanup(cls.viewer.close)
        cls.viewer.driver.get(cls.panel.url)
        pr.wait_until(lambda: cls.viewer.text("link").startswith("waiting for zefo"), 15)
        # What the page shows before zefo has said anything.
        cls.before = (cls.viewer.text("link"), cls.viewer.sliders(), cls.viewer.text("target"))
        cls.zefo = cls.enterClassContext(z.Program("zefo50", cls.display, home=cls.scope.home, xdg=cls.scope.xdg))
        cls.announced_at = None
        if pr.wait_until(lambda: len(cls.viewer.sliders()) == 4, ANNOUNCE_WAIT, 0.1):
            cls.announced_at = time.monotonic()
        cls.clock = SoundClock(cls.scope)

    def diagnostics(self):
        return "\n--- stretches equal to the model (recorded frame, model frame, frames) from model frame %d: %s" \
            "\n--- panel stderr:\n%s\n--- zefo50 stderr:\n%s" % (
                self.clock.model_floor, self.clock.seen[:12], self.panel.stderr()[-1500:], self.zefo.stderr()[-800:])

    def test_1_waits_for_zefo_then_builds_a_slider_per_name(self):
        link, sliders, target = self.before
        self.assertEqual(link, "waiting for zefo: start zefo50 or zefo1000")
        self.assertEqual(sliders, [])
        self.assertEqual(target, "no target yet")
        self.assertIsNotNone(self.announced_at, "no sliders within %d s of zefo50's start%s"
                             % (ANNOUNCE_WAIT, self.diagnostics()))
        self.assertEqual(self.viewer.sliders(), [[n, v] for n, v in DEFAULTS])
        self.assertEqual(self.viewer.slider_texts(),
                         [[n, "%.3f" % float(v)] for n, v in DEFAULTS])
        attrs = self.viewer.js("return [...document.querySelectorAll('input[type=range]')]"
                               ".map(e => [e.min, e.max, e.step]);")
        self.assertEqual([a[:2] for a in attrs], [[lo, hi] for lo, hi in RANGES])
        self.assertTrue(all(float(a[2]) <= 0.01 for a in attrs), "steps are not fine: %s" % attrs)
        self.assertEqual(self.viewer.js("return [...document.querySelectorAll('.control .meaning')]"
                                        ".map(e => e.textContent)"), MEANINGS)
        self.assertEqual(self.viewer.text("target"), "sending to 127.0.0.1:7000")
        self.assertTrue(pr.wait_until(lambda: self.viewer.text("link").startswith("zefo heard"), 5),
                        self.viewer.text("link"))
        self.assertTrue(pr.wait_until(lambda: canvas_follows(self.viewer, zs.DEFAULT_PARAMS), 5),
                        "the canvas does not show the figure at zefo's defaults")

    def test_2_a_slider_move_changes_the_sound_as_the_model_says(self):
        self.clock.find_period(zs.DEFAULT_PARAMS)
        # Each step raises the left gain, so its first louder sample marks when it was heard.
        steps = (1.0, 1.5, 2.0)
        lows, highs, walls = [], [], []
        for value in steps:
            n_before = self.clock.frames()
            loudest = max(abs(v) for v in self.clock.tail(n_before - RATE // 5)[0::2])
            t_move = time.monotonic()
            self.viewer.set_slider("zefo_param3", value)
            n_after = self.clock.frames()
            heard = pr.wait_until(lambda: self.clock.first_louder(n_before, loudest * 1.02), 10, 0.005)
            self.assertIsNotNone(heard, "the sound did not change within 10 s of moving zefo_param3 to %s%s"
                                 % (value, self.diagnostics()))
            frame, t_seen = heard
            lows.append((frame - n_after) * 1000 / RATE)
            highs.append((frame - n_before) * 1000 / RATE)
            walls.append((t_seen - t_move) * 1000)
            time.sleep(0.3)
        print("\nslider move to changed sound, %d moves: %s ms by the recording's frames "
              "(between the frames on file after and before the browser took the move); "
              "%s ms by the wall clock until the recorder's file held it"
              % (len(steps), ", ".join("%.0f-%.0f" % lh for lh in zip(lows, highs)),
                 ", ".join("%.0f" % w for w in walls)), file=sys.stderr)
        # From the last move on, the sound is the model's, sample for sample.
        params = (0.1, 0.2, 2.0, 0.5)
        self.assertTrue(self.clock.settles_on(params, n_before),
                        "no half second of sound equals the model with param3 2.0%s" % self.diagnostics())
        self.assertTrue(pr.wait_until(lambda: canvas_follows(self.viewer, params), 5),
                        "the canvas did not follow the slider")
        self.assertEqual(self.viewer.slider_texts()[2], ["zefo_param3", "2.000"])

    def test_3_a_second_viewer_opens_with_the_first_ones_values_and_both_see_each_other(self):
        second = br.Browser()
        try:
            second.driver.get(self.panel.url)
            got = pr.wait_until(lambda: second.sliders() if len(second.sliders()) == 4 else None, 10)
            self.assertEqual(got, [["zefo_param1", "0.1"], ["zefo_param2", "0.2"],
                                   ["zefo_param3", "2"], ["zefo_param4", "0.5"]])
            second.set_slider("zefo_param4", 1.5)
            self.assertTrue(pr.wait_until(lambda: self.viewer.sliders()[3] == ["zefo_param4", "1.5"], 5),
                            "the first viewer did not see the second one's move: %s"
                            % self.viewer.sliders())
            self.viewer.set_slider("zefo_param2", 0.7)
            self.assertTrue(pr.wait_until(lambda: second.sliders()[1] == ["zefo_param2", "0.7"], 5))
            rec_from = self.clock.frames()
            params = (0.1, 0.7, 2.0, 1.5)
            self.assertTrue(self.clock.settles_on(params, rec_from - RATE),
                            "the sound does not follow both viewers' moves%s" % self.diagnostics())
        finally:
            second.close()

    def test_4_the_xy_pad_moves_param1_across_and_param3_up(self):
        from selenium.webdriver.common.action_chains import ActionChains
        pad = self.viewer.driver.find_element("id", "xy")
        self.viewer.js("arguments[0].scrollIntoView()", pad)
        w, h = pad.size["width"], pad.size["height"]
        rec_from = self.clock.frames()
        # Press near the lower left, drag to three quarters across and a quarter up.
        (ActionChains(self.viewer.driver)
         .move_to_element_with_offset(pad, -w // 2 + 5, h // 2 - 5).click_and_hold()
         .move_by_offset(w // 4, -h // 8).move_by_offset(w // 2 - 5, -h // 8 + 5).release().perform())
        sliders = dict(self.viewer.sliders())
        x, y = float(sliders["zefo_param1"]), float(sliders["zefo_param3"])
        self.assertAlmostEqual(x, 0.1 + 0.75 * 1.4, delta=0.03)
        self.assertAlmostEqual(y, 0.75, delta=0.05)
        params = (x, 0.7, y, 1.5)
        self.assertTrue(self.clock.settles_on(params, rec_from),
                        "the sound is not the model's for the pad's last position %s%s"
                        % (params, self.diagnostics()))
        self.assertTrue(pr.wait_until(lambda: canvas_follows(self.viewer, params), 5))

    def test_5_a_reload_keeps_working_on_the_cookie(self):
        self.assertNotIn("key=", self.viewer.driver.current_url, "the key stays in the address bar")
        self.viewer.driver.get(self.panel.page("/", key=False))
        self.assertTrue(pr.wait_until(lambda: len(self.viewer.sliders()) == 4, 10),
                        self.viewer.js("return document.body.innerText"))

    def test_6_phone_sized_with_touch_targets_keys_and_the_figure_in_view(self):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        phone = br.Browser(390, 844, phone=True)
        try:
            phone.driver.get(self.panel.url)
            self.assertTrue(pr.wait_until(lambda: len(phone.sliders()) == 4, 10))
            pr.wait_until(lambda: phone.text("link").startswith("zefo heard"), 10)
            phone.js(WATCH_NEWS)
            widths = phone.js("return [document.documentElement.scrollWidth, window.innerWidth,"
                              "document.querySelector('input[type=range]').getBoundingClientRect().width]")
            self.assertLessEqual(widths[0], widths[1], "the page is wider than the phone")
            self.assertGreater(widths[2], 250, "the sliders are too short for a thumb")
            heights = phone.js("return [...document.querySelectorAll('input[type=range], #xy')]"
                               ".map(e => [e.getAttribute('aria-label'), e.getBoundingClientRect().height,"
                               " e.getBoundingClientRect().width])")
            for label, h, w in heights:
                self.assertGreaterEqual(min(h, w), 44, "%s is %dx%d px" % (label, w, h))
            shot = os.environ.get("ZEFO_PANEL_SCREENSHOT")
            if shot:
                time.sleep(0.5)
                phone.driver.save_screenshot(shot)

            # The pad is reached with Tab alone, is labelled, and arrows move it by 1 % of each
            # input's range, 10 % with Shift.
            phone.js("document.activeElement.blur()")
            for _ in range(12):
                ActionChains(phone.driver).send_keys(Keys.TAB).perform()
                if phone.js("return document.activeElement.id") == "xy":
                    break
            self.assertEqual(phone.js("return document.activeElement.id"), "xy", "Tab never reaches the pad")
            self.assertIn("zefo_param1", phone.js("return document.activeElement.getAttribute('aria-label')"))
            before = dict(phone.sliders())
            x0, y0 = float(before["zefo_param1"]), float(before["zefo_param3"])
            ActionChains(phone.driver).send_keys(Keys.ARROW_RIGHT).perform()
            ActionChains(phone.driver).key_down(Keys.SHIFT).send_keys(Keys.ARROW_DOWN).key_up(Keys.SHIFT).perform()
            after = dict(phone.sliders())
            self.assertAlmostEqual(float(after["zefo_param1"]), x0 + 0.014, places=3)
            self.assertAlmostEqual(float(after["zefo_param3"]), y0 - 0.3, places=3)
            self.assertIn("%.3f across" % (x0 + 0.014), phone.js("return document.activeElement.getAttribute('aria-valuetext')"))
            # Every viewer, and zefo, get the pad's move.
            self.assertTrue(pr.wait_until(lambda: abs(float(dict(self.viewer.sliders())["zefo_param3"]) - (y0 - 0.3)) < 1e-6, 5))
            # A slider's own arrow keys step 1 % of its range too.
            slider = phone.driver.find_elements("css selector", "input[type=range]")[1]
            p2 = float(slider.get_attribute("value"))
            slider.send_keys(Keys.ARROW_LEFT)
            self.assertAlmostEqual(float(slider.get_attribute("value")), p2 - 0.05, places=3)

            # With the pad in view the figure is still on the screen, above it.
            pad = phone.driver.find_element("id", "xy")
            phone.js("arguments[0].scrollIntoView({block: 'end'})", pad)
            time.sleep(0.2)
            fig, box, inner = phone.js("const r = e => { const b = e.getBoundingClientRect(); return [b.top, b.bottom]; };"
                                       "return [r(document.getElementById('figure')), r(arguments[0]), window.innerHeight]", pad)
            self.assertGreaterEqual(fig[0], 0, "the figure scrolled away")
            self.assertLessEqual(fig[1], box[0], "the figure covers the pad")
            self.assertLessEqual(box[1], inner + 1)
            # Seconds counting up are not news: the live region stayed quiet throughout, and it is
            # the page's only one, as the browser's accessibility tree shows it.
            time.sleep(2.5)
            self.assertEqual(phone.js("return window.newsLog"), [])
            self.assertEqual(phone.live_regions(), ["news"])
        finally:
            phone.close()

    def test_7_without_the_key_the_page_is_refused(self):
        stranger = br.Browser()
        try:
            stranger.driver.get(self.panel.page("/", key=False))
            body = stranger.js("return document.body.innerText")
            self.assertIn("403", body)
            self.assertEqual(stranger.sliders(), [])
            stranger.driver.get(self.panel.page("/?key=" + "0" * len(self.panel.key), key=False))
            self.assertIn("403", stranger.js("return document.body.innerText"))
        finally:
            stranger.close()
        for path in ("/", "/panel.js", "/panel.css", "/ws"):
            self.assertEqual(pe.http_status(path), 403, path)
        ws = pe.RawWebSocket()
        self.assertEqual(ws.status, 403)
        ws.close()
        ws = pe.RawWebSocket(cookie_key=self.panel.key, origin="http://evil.example")
        self.assertEqual(ws.status, 403, "a page from another origin opened the socket")
        ws.close()


    def restarted_plays(self, params, rec_from, back_frame):
        """Whether half a second of a restarted zefo's sound, from about
        back_frame on, equals the model with params. The recording from
        rec_from holds silence, then the new run from its phase 0."""
        rec = self.clock.tail(rec_from)
        first = zs.first_nonzero_frame(rec)
        if first is None:
            return False
        start = max(first, back_frame - rec_from - RATE // 10)
        # As in SoundClock.change_frame: silences push the recording later by any amount.
        silent = array.array("Q", rec[2 * first:2 * start].tobytes()).count(0)
        model_from = max(0, start - first - silent)
        n = zs.frames_of(rec) - first - model_from + RATE
        ts = zs.phases(CARRIER, model_from + n, self.clock.period)[model_from:]
        ref = zs.figure(zs.FigureModel(CARRIER, params), ts)
        return any(seg.length >= RATE // 2 for seg in zs.match_segments(rec, ref, start))

    def test_8_zefo_quits_and_comes_back_to_the_panels_values(self):
        # Values away from zefo's defaults, so a restarted zefo that kept its own would show.
        for name, v in (("zefo_param1", 0.6), ("zefo_param2", -0.4), ("zefo_param4", 2.2)):
            self.viewer.set_slider(name, v)
        time.sleep(0.3)
        params = tuple(float(v) for _, v in self.viewer.sliders())
        self.viewer.js(WATCH_NEWS)
        self.zefo.wait_window()
        self.zefo.press_key("Escape")
        self.assertEqual(self.zefo.wait(), 0)
        said = "zefo not heard for"
        self.assertTrue(pr.wait_until(lambda: self.viewer.text("link").startswith(said), 20),
                        self.viewer.text("link"))
        self.assertIn("is zefo50 or zefo1000 running?", self.viewer.text("link"))
        self.assertIn("amber", self.viewer.js("return document.getElementById('link').className"))
        self.assertEqual(self.viewer.text("target"), "zefo was at 127.0.0.1:7000")
        time.sleep(2.5)
        self.assertEqual(self.panel.stdout().count(said), 1,
                         "the terminal says it more than once:\n" + self.panel.stdout()[-1500:])

        rec_from = self.clock.frames()
        again = z.Program("zefo50", self.display, home=self.scope.home, xdg=self.scope.xdg)
        again.start()
        self.addClassCleanup(again.kill)
        self.assertTrue(pr.wait_until(lambda: self.viewer.text("link").startswith("zefo is back"), ANNOUNCE_WAIT),
                        self.viewer.text("link") + self.diagnostics())
        back_frame = self.clock.frames()
        self.assertIn("zefo is back; sent it every value", self.panel.stdout())
        # The restarted zefo plays what the sliders show, not its defaults.
        self.assertTrue(pr.wait_until(lambda: self.restarted_plays(params, rec_from, back_frame), 15, 0.5),
                        "after the restart the sound is not the panel's values %s%s" % (params, self.diagnostics()))
        self.assertTrue(canvas_follows(self.viewer, params))
        self.assertEqual(self.viewer.js("return window.newsLog"),
                         ["zefo not heard: is zefo50 or zefo1000 running?",
                          "zefo is back: every value sent to it again"])
        again.kill()

class PanelUnderAttack(unittest.TestCase):
    """Hostile announcements, viewers and peers, with a stand-in for zefo on
    its input port that records every datagram the panel sends."""

    def setUp(self):
        self.zefo = fz.FakeZefo()
        # Cleanups run even when a set-up fails, which frees zefo's port for the next test.
        self.addCleanup(self.zefo.close)
        self.panel = self.enterContext(pe.Panel())
        self.zefo.announce(",".join(NAMES))
        self.assertTrue(pr.wait_until(lambda: "4 inputs from 127.0.0.1" in self.panel.stdout(), 5),
                        self.panel.stdout())

    def socket(self):
        ws = pe.RawWebSocket(cookie_key=self.panel.key, origin="http://127.0.0.1:8080")
        self.assertEqual(ws.status, 101, ws.head)
        return ws

    def assert_alive(self):
        self.assertIsNone(self.panel.poll(), "zefo-panel ended: %s" % self.panel.stderr()[-1000:])
        self.assertEqual(pe.http_status("/", cookie_key=self.panel.key), 200)
        ws = self.socket()
        ws.send('{"set":"zefo_param2","value":1.25}')
        got = [osc.parse_osc(d) for _, d in self.zefo.drain()]
        self.assertIn(("/zefo/in/zefo_param2", ",f", [1.25]), got)
        ws.close()

    def test_markup_in_a_name_shows_as_text_and_runs_nothing(self):
        names = ["x<i>y<i>", "&lt;b&gt;", "\"><b>z", "<script>window.pwned=1<", "zefo_param1"]
        browser = br.Browser()
        try:
            browser.driver.get(self.panel.url)
            self.assertTrue(pr.wait_until(lambda: len(browser.sliders()) == len(NAMES), 10))
            # A changed list rebuilds the open page's controls.
            self.zefo.announce(",".join(names))
            self.assertTrue(pr.wait_until(lambda: len(browser.sliders()) == len(names), 10),
                            browser.sliders())
            self.assertEqual([t[0] for t in browser.slider_texts()], names)
            self.assertEqual([s[0] for s in browser.sliders()], names)
            self.assertEqual(browser.js("return document.querySelectorAll('main i, main b, main script').length"), 0)
            self.assertIsNone(browser.js("return window.pwned"))
            # The page's own scripts, and no other.
            self.assertEqual(browser.js("return [...document.querySelectorAll('script')].map(s => s.getAttribute('src'))"),
                             ["/figure.js", "/panel.js"])
            self.assertTrue(browser.js("return document.getElementById('xy-box').hidden"),
                            "the XY pad shows without zefo_param3 announced")
            # Moving the control sends the name as announced, and only it.
            self.zefo.drain()
            browser.set_slider("x<i>y<i>", 1.5)
            got = [osc.parse_osc(d) for _, d in self.zefo.drain()]
            self.assertEqual(got, [("/zefo/in/x<i>y<i>", ",f", [1.5])])
        finally:
            browser.close()

    def test_a_broken_announcement_is_refused_whole(self):
        cases = [
            "zefo_param1,bad name",
            "zefo_param1,<img src=x onerror=alert(1)>",
            "a/b",
            "zefo_param1,,zefo_param2",
            "n" * 65,
            ",".join("n%d" % i for i in range(65)),
            "caf\xe9",
            "zefo_param1,zefo_param1",
        ]
        for names in cases:
            before = self.panel.stderr().count("\n")
            self.zefo.announce(names)
            self.assertTrue(pr.wait_until(lambda: self.panel.stderr().count("\n") == before + 1, 5),
                            "no refusal line for %r: %r" % (names, self.panel.stderr()[-300:]))
            time.sleep(0.1)
            self.assertEqual(self.panel.stderr().count("\n"), before + 1, "more than one line")
            self.assertIn("refused an announcement", self.panel.stderr().splitlines()[-1])
        # The controls stay those of the last good list.
        ws = self.socket()
        import json
        op, state = ws.receive()
        self.assertEqual(json.loads(state)["names"], NAMES)
        ws.close()

    def test_only_announced_names_and_values_in_range_reach_the_target(self):
        ws = self.socket()
        junk = [
            ('{"set":"zefo_param9","value":1}', "unknown name"),
            ('{"set":"/mouse/button","value":1}', "unknown name"),
            ('{"set":"zefo_param1","value":3.5}', "outside 0.1..1.5"),
            ('{"set":"zefo_param1","value":0}', "outside 0.1..1.5"),
            ('{"set":"zefo_param2","value":-2.6}', "outside -2.5..2.5"),
            ('{"set":"zefo_param3","value":-1}', "outside 0..3"),
            ('{"set":"zefo_param1","value":NaN}', "malformed JSON"),
            ('{"set":"zefo_param1","value":1e400}', "malformed JSON"),
            ('{"set":"zefo_param1","value":"1"}', "outside 0.1..1.5"),
            ('{"set":"zefo_param1",', "malformed JSON"),
            ('{"set":"zefo_param1","value":1,"target":"203.0.113.1:7000"}', "not a command"),
            ('{"xy":[1,3.01]}', "outside 0.1..1.5 by 0..3"),
            ('{"set":"zefo_param1","value":1}' + " " * 4096, "over 4096 bytes"),
        ]
        for text, why in junk:
            before = self.panel.stderr().count("\n")
            ws.send(text)
            self.assertTrue(pr.wait_until(lambda: self.panel.stderr().count("\n") > before, 5), text)
            self.assertIn(why, self.panel.stderr().splitlines()[-1], text)
        ws.send(b"\x00\x01binary", opcode=2)
        self.assertEqual(self.zefo.drain(), [], "a dropped message reached the target")
        ws.send('{"set":"zefo_param4","value":2.5}')
        ws.send('{"set":"zefo_param2","value":-0.5}')
        ws.send('{"xy":[0.25,3]}')
        got = sorted(osc.parse_osc(d) for _, d in self.zefo.drain())
        self.assertEqual(got, [("/3/xy1", ",ff", [0.25, 3.0]), ("/zefo/in/zefo_param2", ",f", [-0.5]),
                               ("/zefo/in/zefo_param4", ",f", [2.5])])
        ws.close()
        self.assert_alive()

    def test_at_most_sixty_a_second_per_control_and_the_last_value_goes_out(self):
        ws = self.socket()
        sent = [round(i * 0.002, 3) for i in range(1, 401)]
        start = time.monotonic()

        def move():
            for v in sent:
                ws.send('{"set":"zefo_param1","value":%s}' % v)
                time.sleep(0.001)
        got = self.zefo.drain_while(move, 0.5)
        values = [osc.parse_osc(d)[2][0] for _, d in got]
        times = [t for t, _ in got]
        self.assertAlmostEqual(values[-1], sent[-1], places=6, msg="the last move was lost")
        # A late arrival only lengthens the span, so this bound holds on a busy machine too.
        span = times[-1] - start
        self.assertLessEqual(len(values), 60 * span + 2, "%d sends in %.2f s" % (len(values), span))
        self.assertGreater(len(values), 10, "far fewer sends than the moves allow")
        ws.close()

    def test_a_flooding_viewer_is_disconnected(self):
        ws = self.socket()
        payload = b"".join(ws.frame('{"set":"zefo_param1","value":1}') for _ in range(3000))
        try:
            ws.send_raw(payload)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.assertTrue(ws.closed_by_server(), "still connected after 3000 messages at once")
        self.assertIn("floods", self.panel.stderr())
        ws.close()
        self.assert_alive()

    def test_junk_on_every_port_leaves_it_running(self):
        http_junk = [
            b"\x00\xff" * 100,
            b"GET / HTTP/1.1\r\n" + b"X-Long: " + b"a" * 20000 + b"\r\n\r\n",
            b"POST /?key=%s HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" % self.panel.key.encode()
            + b"x" * 5000,
            b"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n",
            b"GET /" + b"a" * 10000 + b" HTTP/1.1\r\n\r\n",
            b"GET / HTTP/9.9\r\n\r\n",
            b"\r\n\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: x\r\n",  # cut off
        ]
        for raw in http_junk:
            status = pe.http_status("/", raw=raw)
            self.assertIn(status, (None, 400, 403, 413, 431), raw[:40])
        # WebSocket frames a browser never sends: each ends or leaves only that connection.
        frames = [
            ("unmasked", pe.RawWebSocket.frame('{"set":"zefo_param1","value":1}', mask=False)),
            ("reserved opcode", pe.RawWebSocket.frame("x", opcode=3)),
            ("length 2^62", pe.RawWebSocket.frame(b"", length=1 << 62)),
            ("70000 bytes", pe.RawWebSocket.frame("x" * 70000)),
            ("continuation first", pe.RawWebSocket.frame("x", opcode=0)),
            ("fragmented ping", pe.RawWebSocket.frame("x", opcode=9, fin=False)),
            ("bad utf-8", pe.RawWebSocket.frame(b'{"set":"\xff\xfe","value":1}')),
            ("close with bad code", pe.RawWebSocket.frame(b"\x03\xe7", opcode=8)),
            ("reserved bits", bytes([0xf1]) + pe.RawWebSocket.frame("x")[1:]),
        ]
        for label, data in frames:
            ws = self.socket()
            try:
                ws.send_raw(data)
            except (BrokenPipeError, ConnectionResetError):
                pass
            ws.close()
        for label, data in osc.garbage_datagrams():
            osc.send_raw(data, port=pe.OSC_PORT)
        for i in range(2000):
            osc.send_raw(osc.osc_message("/zefo/out/inputs", i), port=pe.OSC_PORT)
        self.assertEqual(self.zefo.drain(), [], "junk reached the target")
        self.assert_alive()

    def test_connections_are_bounded(self):
        # Keyed ones, each kept open after its page: a keyless one would make way for them.
        held, refused = [], 0
        try:
            for _ in range(40):
                s = socket.create_connection((pe.HOST, pe.HTTP_PORT))
                held.append(s)
                s.settimeout(5)
                s.sendall(("GET /?key=%s HTTP/1.1\r\nHost: %s:%d\r\n\r\n"
                           % (self.panel.key, pe.HOST, pe.HTTP_PORT)).encode())
                page = b""
                try:
                    while b"</html>" not in page:
                        chunk = s.recv(65536)
                        if not chunk:
                            break
                        page += chunk
                except (socket.timeout, ConnectionResetError):
                    pass
                refused += b"</html>" not in page
            self.assertEqual(refused, 40 - 32)
            self.assertIn("refused a connection", self.panel.stderr())
        finally:
            for s in held:
                s.close()
        time.sleep(0.3)
        self.assert_alive()

    def test_sigint_and_sigterm_end_it_with_status_zero(self):
        ws = self.socket()
        self.assertEqual(self.panel.stop(signal.SIGINT), 0)
        ws.close()
        with pe.Panel() as other:
            self.assertEqual(other.stop(signal.SIGTERM), 0)


class PanelStartUp(unittest.TestCase):

    def test_prints_the_address_with_its_key_and_a_qr_code(self):
        with pe.Panel("--http-port", "8081") as p:
            out = p.stdout()
            self.assertRegex(p.url, r"^http://127\.0\.0\.1:8081/\?key=[0-9a-f]{32,}$")
            self.assertIn("\u2588", out, "no QR code drawn")
            self.assertEqual(p.stop(), 0)

    def test_bad_options_and_busy_ports_end_it_with_a_reason(self):
        cases = [
            (["--http-port", "0"], 2, "--http-port"),
            (["--carrier", "x"], 2, "--carrier"),
            (["--target", "no such host.invalid"], 2, "--target"),
            (["--target", "nosuchhost.invalid"], 1, "cannot resolve"),
        ]
        for args, status, says in cases:
            r = pr.run([pe.panel_path()] + args, timeout=20)
            self.assertEqual(r.returncode, status, args)
            self.assertIn(says, r.stderr, args)
        blocker = socket.socket()
        blocker.bind((pe.HOST, 8082))
        blocker.listen()
        try:
            r = pr.run([pe.panel_path(), "--http-port", "8082", "--bind", "127.0.0.1"], timeout=20)
            self.assertEqual(r.returncode, 1)
            self.assertIn("cannot serve HTTP", r.stderr)
        finally:
            blocker.close()

    def test_the_target_follows_the_announcer(self):
        import json
        first, second = fz.FakeZefo(), fz.FakeZefo(host="127.0.0.2")
        try:
            with pe.Panel() as p:
                ws = pe.RawWebSocket(cookie_key=p.key)
                for zefo, host in ((first, "127.0.0.1"), (second, "127.0.0.2")):
                    zefo.announce("zefo_param1")
                    self.assertTrue(pr.wait_until(lambda: "target %s:7000" % host in p.stdout(), 5), p.stdout())
                    ws.send('{"set":"zefo_param1","value":1}')
                    self.assertEqual(len(zefo.drain()), 1, host)
                state = None
                ws.sock.settimeout(2)
                while True:
                    op, data = ws.receive()
                    if op == 1 and json.loads(data).get("target") == "127.0.0.2:7000":
                        state = json.loads(data)
                        break
                self.assertIsNotNone(state)
                self.assertEqual(first.drain(), [], "the old target still gets moves")
                ws.close()
        finally:
            first.close()
            second.close()

    def test_zefo_restarted_between_two_announcements_gets_every_value(self):
        zefo = fz.FakeZefo()
        try:
            with pe.Panel() as p:
                zefo.announce(",".join(NAMES))
                self.assertTrue(pr.wait_until(lambda: "4 inputs" in p.stdout(), 5))
                ws = pe.RawWebSocket(cookie_key=p.key)
                ws.send('{"set":"zefo_param2","value":-0.4}')
                ws.send('{"xy":[0.6,2]}')
                self.assertEqual(len(zefo.drain()), 2)
                # The same machine, a new socket: a new zefo process playing its defaults.
                restarted = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                restarted.sendto(osc.osc_bundle(osc.osc_message("/zefo/out/inputs", ("s", ",".join(NAMES).encode()))),
                                 (pe.HOST, pe.OSC_PORT))
                got = [osc.parse_osc(d) for _, d in zefo.drain()]
                self.assertEqual(got, [("/zefo/in/zefo_param1", ",f", [zs.f32(0.6)]),
                                       ("/zefo/in/zefo_param2", ",f", [zs.f32(-0.4)]),
                                       ("/zefo/in/zefo_param3", ",f", [2.0]),
                                       ("/zefo/in/zefo_param4", ",f", [0.5])])
                self.assertIn("zefo is back; sent it every value", p.stdout())
                # Its next announcement, from the same socket, is no return.
                restarted.sendto(osc.osc_bundle(osc.osc_message("/zefo/out/inputs", ("s", ",".join(NAMES).encode()))),
                                 (pe.HOST, pe.OSC_PORT))
                self.assertEqual(zefo.drain(), [])
                restarted.close()
                ws.close()
        finally:
            zefo.close()

    def test_a_fixed_target_is_the_only_one(self):
        zefo = fz.FakeZefo(7001)
        stranger = fz.FakeZefo(7000)
        try:
            with pe.Panel("--target", "127.0.0.1:7001") as p:
                stranger.announce("zefo_param1")
                pr.wait_until(lambda: "1 inputs" in p.stdout(), 5)
                ws = pe.RawWebSocket(cookie_key=p.key)
                ws.send('{"set":"zefo_param1","value":1.25}')
                self.assertEqual([osc.parse_osc(d) for _, d in zefo.drain()],
                                 [("/zefo/in/zefo_param1", ",f", [1.25])])
                self.assertEqual(stranger.drain(), [])
                ws.close()
        finally:
            zefo.close()
            stranger.close()


    def test_a_fixed_target_given_by_name_takes_zefo_there(self):
        """Announcements are checked against the address the name resolves to,
        not against the name as typed."""
        zefo = fz.FakeZefo()
        try:
            with pe.Panel("--target", "localhost:%d" % pe.ZEFO_PORT) as p:
                zefo.announce("zefo_param1")
                self.assertTrue(pr.wait_until(lambda: "1 inputs from 127.0.0.1" in p.stdout(), 5),
                                p.stdout() + p.stderr())
                ws = pe.RawWebSocket(cookie_key=p.key)
                ws.send('{"set":"zefo_param1","value":1.25}')
                self.assertEqual([osc.parse_osc(d) for _, d in zefo.drain()],
                                 [("/zefo/in/zefo_param1", ",f", [1.25])])
                ws.close()
        finally:
            zefo.close()

class PanelOnATerminal(unittest.TestCase):

    def test_the_code_reads_on_dark_and_light_themes_and_shows_again_once_zefo_is_heard(self):
        term = terminal.OnPty("--http-port", "8084")
        zefo = fz.FakeZefo()
        work = self.enterContext(pr.temp_dir("zefo-panel-qr-"))
        try:
            self.assertTrue(term.read_until(lambda t: "waiting for zefo's announcement" in t), term.text())
            start = term.text()
            url = pe.URL_LINE.search(start.replace("\r\n", "\n")).group(1)
            self.assertTrue(url.startswith("http://127.0.0.1:8084/?key="), url)
            # Only loopback is up here: the one line says so and how to do better.
            notes = [l for l in start.splitlines() if "no LAN address" in l]
            self.assertEqual(len(notes), 1, start)
            self.assertIn("--bind", notes[0])
            for name, theme in (("dark", terminal.DARK_THEME), ("light", terminal.LIGHT_THEME)):
                img = terminal.draw_terminal(start, theme)
                self.assertEqual(terminal.zbar_read(img, os.path.join(work, name + ".pgm")), url,
                                 "the code does not read on a %s theme" % name)
            # zefo's own start-up lines push the code away: it comes again, once.
            zefo.announce(",".join(NAMES))
            self.assertTrue(term.read_until(lambda t: t.count("zefo-panel: open ") == 2 and "inputs from" in t))
            zefo.announce(",".join(NAMES))
            time.sleep(0.5)
            term.read_until(lambda t: False, 0.5)
            self.assertEqual(term.text().count("zefo-panel: open "), 2)
            again = term.text()[len(start):]
            self.assertEqual(terminal.zbar_read(terminal.draw_terminal(again, terminal.LIGHT_THEME), os.path.join(work, "again.pgm")),
                             url)
        finally:
            term.close()
            zefo.close()

class PanelRecording(unittest.TestCase):
    """zefo-panel --record: moves made over the WebSocket become a score that
    zefo-render plays."""

    def setUp(self):
        self.dir = self.enterContext(pr.temp_dir("zefo-panel-record-"))
        self.score = os.path.join(self.dir, "show.score")

    def test_a_recording_renders_as_the_performance_ended(self):
        import json
        zefo = fz.FakeZefo()
        try:
            with pe.Panel("--record", self.score) as p:
                self.assertEqual(os.path.getsize(self.score), 0, "lines before zefo was heard")
                zefo.announce(",".join(NAMES))
                self.assertTrue(pr.wait_until(lambda: "4 inputs" in p.stdout(), 5))
                ws = pe.RawWebSocket(cookie_key=p.key)
                moves = ['{"set":"zefo_param1","value":0.6}', '{"set":"zefo_param2","value":-0.4}',
                         '{"xy":[1.2,2.5]}']
                moves += ['{"set":"zefo_param4","value":%s}' % (1 + i / 100) for i in range(50)]

                def play():
                    for m in moves:
                        ws.send(m)
                        time.sleep(0.004)
                sent = [osc.parse_osc(d) for _, d in zefo.drain_while(play, 0.5)]
                ws.close()
                self.assertEqual(p.stop(signal.SIGINT), 0)
            with open(self.score) as f:
                lines = f.read().splitlines()
        finally:
            zefo.close()
        head = [l.split(" ", 1) for l in lines[:4]]
        self.assertEqual([t for t, _ in head], ["0.000"] * 4, lines[:4])
        self.assertEqual([m for _, m in head], ["/zefo/in/%s f %s" % (n, v) for n, v in DEFAULTS])
        # Then one line per datagram, in the order sent, with its exact values.
        recorded = []
        for line in lines[4:]:
            t, address, types, *args = line.split(" ")
            self.assertRegex(t, r"^\d+\.\d{3}$")
            recorded.append((address, "," + types, [zs.f32(float(a)) for a in args]))
        self.assertEqual(len(recorded), len(sent))
        for (address, tags, args), (want_address, want_tags, want_args) in zip(recorded, sent):
            self.assertEqual((address, tags), (want_address, want_tags))
            self.assertEqual(args, want_args)
        times = [float(l.split(" ")[0]) for l in lines]
        self.assertEqual(times, sorted(times), "the times go back")
        self.assertIn(("/zefo/in/zefo_param4", ",f", [zs.f32(1.49)]), recorded, "the last move is missing")

        # The render's end is the figure for the last values, sample for sample.
        seconds = "%.3f" % (times[-1] + 0.5)
        whole = os.path.join(self.dir, "whole.wav")
        r = rf.run_render("--score", self.score, "--seconds", seconds, "--wav", whole)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        final = os.path.join(self.dir, "final.score")
        with open(final, "w") as f:
            f.write("0 /zefo/in/zefo_param1 f 1.2\n0 /zefo/in/zefo_param2 f -0.4\n"
                    "0 /zefo/in/zefo_param3 f 2.5\n0 /zefo/in/zefo_param4 f 1.49\n")
        last = os.path.join(self.dir, "last.wav")
        r = rf.run_render("--score", final, "--seconds", seconds, "--wav", last)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        a, b = rf.Wav(whole).samples, rf.Wav(last).samples
        tail = 2 * RATE // 4
        self.assertEqual(len(a), len(b))
        self.assertEqual(a[-tail:], b[-tail:], "the render does not end on the last values")
        self.assertNotEqual(a[:tail], b[:tail], "the render does not start at zefo's defaults")

    def test_sigterm_and_sigkill_leave_whole_lines(self):
        zefo = fz.FakeZefo()
        try:
            for sig, status in ((signal.SIGTERM, 0), (signal.SIGKILL, -signal.SIGKILL)):
                path = os.path.join(self.dir, "%d.score" % sig)
                with pe.Panel("--record", path) as p:
                    zefo.announce(",".join(NAMES))
                    self.assertTrue(pr.wait_until(lambda: "4 inputs" in p.stdout(), 5))
                    ws = pe.RawWebSocket(cookie_key=p.key)
                    for i in range(20):
                        ws.send('{"set":"zefo_param3","value":%s}' % (i / 10))
                    self.assertTrue(pr.wait_until(lambda: open(path).read().endswith(" 1.9\n"), 5))
                    self.assertEqual(p.stop(sig), status)
                    ws.close()
                with open(path) as f:
                    text = f.read()
                self.assertTrue(text.endswith("/zefo/in/zefo_param3 f 1.9\n"), text[-200:])
                self.assertTrue(all(len(l.split(" ")) == 4 for l in text.splitlines()), text)
        finally:
            zefo.close()

    def test_ending_before_zefo_is_heard_leaves_no_file(self):
        # Closing the terminal (SIGHUP) ends the panel as SIGTERM and Ctrl-C do: the empty score
        # goes, so the next run may take the name.
        for sig in (signal.SIGHUP, signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                with pe.Panel("--record", self.score) as p:
                    self.assertTrue(os.path.exists(self.score))
                    self.assertEqual(p.stop(sig), 0)
                self.assertFalse(os.path.exists(self.score), "an empty score is left")

    def test_an_existing_file_is_never_replaced(self):
        with open(self.score, "w") as f:
            f.write("0 /zefo/in/zefo_param1 f 1\n")
        r = pr.run([pe.panel_path(), "--record", self.score], timeout=20)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, "zefo-panel: %s exists; not replacing it\n" % self.score)
        self.assertEqual(r.stdout, "")
        with open(self.score) as f:
            self.assertEqual(f.read(), "0 /zefo/in/zefo_param1 f 1\n")

if __name__ == "__main__":
    pr.ensure_private_netns()
    unittest.main(verbosity=2)
