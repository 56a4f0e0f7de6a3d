#!/usr/bin/env python3
"""End-to-end tests of zefo-panel's cues, fades and MIDI learn: headless
Chromium on the page, a JACK server on its dummy driver with a knob port made
here, and the real zefo50 with its sound recorded, or a stand-in that keeps
every datagram.
"""

import json
import os
import signal
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True
from zefotest import browser as br  # noqa: E402
from zefotest import display as disp  # noqa: E402
from zefotest import fake_zefo as fz  # noqa: E402
from zefotest import midi  # noqa: E402
from zefotest import osc  # noqa: E402
from zefotest import panel as pe  # noqa: E402
from zefotest import processes as pr  # noqa: E402
from zefotest import sound  # noqa: E402
from zefotest import sound_model as zs  # noqa: E402
from zefotest import zefo as z  # noqa: E402
import test_panel as tp  # noqa: E402

NAMES = tp.NAMES
RANGES = {"zefo_param1": (0.1, 1.5), "zefo_param2": (-2.5, 2.5), "zefo_param3": (0.0, 3.0),
          "zefo_param4": (0.0, 3.0)}
PORT_OPENED = "zefo-panel: MIDI: opened jack:knobs:out"
# A JACK MIDI port carries about a period's worth of bytes a cycle (some 19 messages at 64
# frames): a burst a busy machine held back in the knob's ring must fit in the one cycle it
# leaves in, or the rest is dropped before the panel could see it.
JACK_PERIOD = 1024


def by_label(browser, label):
    """The control whose accessible name is label, as a screen reader finds it."""
    el = browser.js("return [...document.querySelectorAll('button, input')].find(e => "
                    "(e.getAttribute('aria-label') || e.textContent.trim()) === arguments[0]) || null", label)
    if el is None:
        raise AssertionError("no control named %r" % label)
    assert el.accessible_name == label, (el.accessible_name, label)
    return el


def click(browser, label):
    browser.js("arguments[0].click()", by_label(browser, label))


def cue_labels(browser):
    return browser.js("return [...document.querySelectorAll('#cue-list .cue button:first-child')]"
                      ".map(b => b.getAttribute('aria-label'))") or []


def bound_text(browser, name):
    return browser.js("const b = document.querySelector('[aria-label=\"learn ' + arguments[0] + '\"]');"
                      "return b ? b.nextElementSibling.textContent : null", name)


def moved_until(move, done, timeout=10):
    """Moves the knob until done() holds, as a hand turns it until the page answers; one
    message from a port on a busy machine may come late."""
    def step():
        move()
        return pr.wait_until(done, 0.5)
    return pr.wait_until(step, timeout, 0)


def sent_values(datagrams):
    """Per address, the (arrival time, first float) of every datagram."""
    out = {}
    for t, d in datagrams:
        address, _, args = osc.parse_osc(d)
        out.setdefault(address, []).append((t, args[0]))
    return out


def heard_until(zefo, action, done, timeout=15):
    """Per address, what zefo heard from action on until done(it) holds: waits by what
    arrives, however late a busy machine lets it."""
    per = sent_values(zefo.drain_while(action, quiet=0.1))

    def more():
        for address, values in sent_values(zefo.drain(quiet=0.1)).items():
            per.setdefault(address, []).extend(values)
        return done(per)
    pr.wait_until(lambda: done(per) or more(), timeout, 0)
    return per


def last_is(address, value):
    return lambda per: per.get(address, [(0, None)])[-1][1] == value


def straightness(points):
    """R squared of the values against arrival time."""
    n = len(points)
    ts = [t for t, _ in points]
    vs = [v for _, v in points]
    mt, mv = sum(ts) / n, sum(vs) / n
    stt = sum((t - mt) ** 2 for t in ts)
    svv = sum((v - mv) ** 2 for v in vs)
    stv = sum((t - mt) * (v - mv) for t, v in zip(ts, vs))
    return stv * stv / (stt * svv) if stt and svv else 0


def on_range(name, value, steps):
    lo, hi = RANGES[name]
    return zs.f32(lo + (hi - lo) * value / (steps - 1)) if value < steps - 1 else zs.f32(hi)


class CuesAndMidiWithZefo(unittest.TestCase):
    """A knob learned from the page steers the real zefo50; the steps build
    on each other."""

    @classmethod
    def setUpClass(cls):
        cls.dir = cls.enterClassContext(pr.temp_dir("zefo-cues-e2e-"))
        cls.cues = os.path.join(cls.dir, "show", "cues.json")
        cls.jack = cls.enterClassContext(midi.Jack(JACK_PERIOD))
        cls.display = cls.enterClassContext(disp.Display())
        cls.scope = cls.enterClassContext(sound.PulseScope())
        cls.panel = cls.enterClassContext(pe.Panel("--midi", "--cues", cls.cues,
                                                   env={"JACK_DEFAULT_SERVER": cls.jack.name}))
        cls.knobs = midi.Knobs(cls.jack)
        cls.addClassCleanup(cls.knobs.close)
        cls.viewer = br.Browser()
        cls.addClassCleanup(cls.viewer.close)
        cls.viewer.driver.get(cls.panel.url)
        cls.zefo = cls.enterClassContext(z.Program("zefo50", cls.display, home=cls.scope.home, xdg=cls.scope.xdg))
        pr.wait_until(lambda: len(cls.viewer.sliders()) == 4, tp.ANNOUNCE_WAIT, 0.1)
        cls.clock = tp.SoundClock(cls.scope)

    def diagnostics(self):
        return "\n--- panel stdout:\n%s\n--- panel stderr:\n%s\n--- zefo50 stderr:\n%s" % (
            self.panel.stdout()[-1500:], self.panel.stderr()[-1500:], self.zefo.stderr()[-800:])

    def test_1_a_knob_plugged_in_later_is_opened(self):
        self.assertEqual(len(self.viewer.sliders()), 4, self.diagnostics())
        self.assertTrue(pr.wait_until(lambda: PORT_OPENED in self.panel.stdout(), 10), self.diagnostics())
        # The port came after the panel, which said once that there was none.
        self.assertEqual(self.panel.stdout().count("no input port yet"), 1, self.panel.stdout())
        # Any program names its ports: one whose name would steer the performer's terminal
        # is told with its control characters shown, not sent.
        odd = midi.Knobs(self.jack, client="ev\x1b]0;owned\x07il")
        try:
            self.assertTrue(pr.wait_until(lambda: "opened jack:ev\\x1b]0;owned\\x07il:out" in self.panel.stdout(), 10),
                            self.diagnostics())
        finally:
            odd.close()
        self.assertTrue(pr.wait_until(lambda: "jack:ev\\x1b]0;owned\\x07il:out went away" in self.panel.stdout(), 10),
                        self.diagnostics())
        self.assertNotIn("\x1b", self.panel.stdout() + self.panel.stderr())

    def test_2_learn_from_the_page_then_turn_the_knob(self):
        self.clock.find_period(zs.DEFAULT_PARAMS)
        click(self.viewer, "learn zefo_param3")
        self.assertTrue(pr.wait_until(
            lambda: by_label(self.viewer, "learn zefo_param3").get_attribute("aria-pressed") == "true", 5))
        self.assertTrue(moved_until(lambda: self.knobs.cc(74, 10, channel=2),
                                    lambda: bound_text(self.viewer, "zefo_param3") == "CC 74 ch 2 \u00b7 "
                                    "jack:knobs:out"), "%r%s" % (bound_text(self.viewer, "zefo_param3"),
                                                                 self.diagnostics()))
        # Learning does not move the input; the binding is in the file.
        self.assertEqual(dict(self.viewer.sliders())["zefo_param3"], "0.5")
        self.assertTrue(pr.wait_until(lambda: os.path.exists(self.cues), 5))
        with open(self.cues) as f:
            self.assertEqual(json.load(f)["midi"], [{"input": "zefo_param3", "port": "jack:knobs:out",
                                                     "channel": 2, "controller": 74}])
        # Turned, fast and then to rest: zefo plays the last position.
        rec_from = self.clock.frames()
        for v in list(range(0, 128, 3)) + [85]:
            self.knobs.cc(74, v, channel=2)
            time.sleep(0.002)
        want = on_range("zefo_param3", 85, 128)
        # The slider shows it to its step of 0.001.
        self.assertTrue(pr.wait_until(lambda: abs(float(dict(self.viewer.sliders())["zefo_param3"]) - want) < 6e-4, 5),
                        self.viewer.sliders())
        params = (0.1, 0.2, want, 0.5)
        self.assertTrue(self.clock.settles_on(params, rec_from),
                        "zefo50 does not play the knob's last position%s" % self.diagnostics())
        self.assertTrue(pr.wait_until(lambda: tp.canvas_follows(self.viewer, params), 5))

    def test_3_forget_removes_the_binding(self):
        click(self.viewer, "forget zefo_param3")
        self.assertTrue(pr.wait_until(lambda: bound_text(self.viewer, "zefo_param3") == "", 5))
        before = dict(self.viewer.sliders())["zefo_param3"]
        self.knobs.cc(74, 0, channel=2)
        time.sleep(0.5)
        self.assertEqual(dict(self.viewer.sliders())["zefo_param3"], before)
        with open(self.cues) as f:
            self.assertEqual(json.load(f)["midi"], [])


class WithStandIn(unittest.TestCase):
    """Against a stand-in zefo that keeps every datagram with its arrival time."""

    def setUp(self):
        self.dir = self.enterContext(pr.temp_dir("zefo-cues-e2e-"))
        self.cues = os.path.join(self.dir, "cues.json")
        self.score = os.path.join(self.dir, "show.score")
        self.zefo = fz.FakeZefo()
        # A set-up that fails runs no tearDown: zefo's port would stay taken for the next test.
        self.addCleanup(self.zefo.close)
        self.jack = self.enterContext(midi.Jack(JACK_PERIOD))
        self.knobs = midi.Knobs(self.jack)
        self.browsers = []

    def tearDown(self):
        for b in self.browsers:
            b.close()
        self.knobs.close()

    def start(self, *extra):
        p = pe.Panel("--midi", "--cues", self.cues, *extra, env={"JACK_DEFAULT_SERVER": self.jack.name})
        p.__enter__()
        self.zefo.announce(",".join(NAMES))
        self.assertTrue(pr.wait_until(lambda: "4 inputs" in p.stdout(), 5))
        self.assertTrue(pr.wait_until(lambda: PORT_OPENED in p.stdout(), 10), p.stdout())
        return p

    def end(self, p):
        """Ended as a performer ends it: a JACK client killed outright can hold the server,
        and the knob's client with it, a long while."""
        if p.poll() is None:
            p.stop()
        p.__exit__()

    def read_cues(self):
        with open(self.cues) as f:
            return json.load(f)

    def browser(self, p):
        b = br.Browser()
        self.browsers.append(b)
        b.driver.get(p.url)
        self.assertTrue(pr.wait_until(lambda: len(b.sliders()) == 4, 10))
        return b

    def set_fade(self, b, seconds):
        b.js("const f = document.getElementById('fade'); f.value = arguments[0];"
             "f.dispatchEvent(new Event('change'))", str(seconds))



class CuesAndFades(WithStandIn):
    """Cues from the page and from MIDI."""

    def test_a_recall_fades_in_a_straight_line_onto_the_cue_and_all_viewers_follow(self):
        p = self.start("--record", self.score)
        try:
            first = self.browser(p)
            cue = {"zefo_param1": 1.4, "zefo_param2": -2.2, "zefo_param3": 2.9, "zefo_param4": 0.25}
            for n, v in cue.items():
                first.set_slider(n, v)
            self.zefo.drain()
            click(first, "save cue")
            self.assertTrue(pr.wait_until(lambda: cue_labels(first) == ["cue 1"], 5))
            # The name a person gives it, on the page and in the file.
            click(first, "rename cue 1")
            field = by_label(first, "name of cue 1")
            field.send_keys("star\n")
            self.assertTrue(pr.wait_until(lambda: cue_labels(first) == ["cue 1 star"], 5), cue_labels(first))
            self.assertEqual(by_label(first, "cue 1 star").accessible_name, "cue 1 star")
            second = self.browser(p)
            self.assertTrue(pr.wait_until(lambda: cue_labels(second) == ["cue 1 star"], 5))
            start = {"zefo_param1": 0.2, "zefo_param2": 2.0, "zefo_param3": 0.1, "zefo_param4": 2.75}
            for n, v in start.items():
                first.set_slider(n, v)
            self.set_fade(first, 2)
            self.assertTrue(pr.wait_until(lambda: second.js("return document.getElementById('fade').value") == "2",
                                         5))
            self.zefo.drain()
            got = self.zefo.drain_while(lambda: click(first, "cue 1 star"), quiet=0.8)
            per = sent_values(got)
            for n in NAMES:
                ramp = per.get("/zefo/in/" + n, [])
                # A ramp, not a jump or a few steps: 60 a second is sent, but a busy machine may
                # wake the panel for half as many.
                self.assertGreater(len(ramp), 30, "%s: %d datagrams" % (n, len(ramp)))
                values = [v for _, v in ramp]
                rising = cue[n] > start[n]
                self.assertEqual(values, sorted(values, reverse=not rising), n)
                self.assertEqual(values[-1], zs.f32(cue[n]), "%s does not end exactly on the cue" % n)
                self.assertGreater(straightness(ramp), 0.98, "%s is no straight line" % n)
                gaps = [b - a for (a, _), (b, _) in zip(ramp, ramp[1:])]
                print("\n%s: %d datagrams over %.2f s, R2 %.4f" % (n, len(ramp), ramp[-1][0] - ramp[0][0],
                                                                   straightness(ramp)), file=sys.stderr)
                self.assertTrue(gaps)
            # The other viewer's sliders moved with it and rest on the cue: a browser on a busy
            # machine works through the fade's messages seconds behind.
            want = [[n, str(zs.f32(cue[n]))] for n in NAMES]
            self.assertTrue(pr.wait_until(
                lambda: [[n, str(zs.f32(float(v)))] for n, v in second.sliders()] == want, 20), second.sliders())
            self.assertEqual(p.stop(), 0)
        finally:
            self.end(p)
        # The recording holds the ramp as it was sent.
        with open(self.score) as f:
            lines = [l for l in f.read().splitlines() if "zefo_param3" in l]
        self.assertGreater(len(lines), 60)
        self.assertEqual(lines[-1].split(" ")[-1], "2.9")

    def test_touch_keys_program_change_and_a_new_recall(self):
        with open(self.cues, "w") as f:
            json.dump({"fade": 0, "cues": [
                {"name": "", "values": {"zefo_param1": 0.1, "zefo_param2": 0, "zefo_param3": 0,
                                        "zefo_param4": 0, "zefo_unknown": 7}},
                {"name": "b", "values": {"zefo_param1": 1.5, "zefo_param2": 2.5, "zefo_param3": 3,
                                         "zefo_param4": 3}}]}, f)
        p = self.start()
        try:
            b = self.browser(p)
            self.assertTrue(pr.wait_until(lambda: cue_labels(b) == ["cue 1", "cue 2 b"], 5))
            # Key 2 on the page: a jump, since the fade is 0.
            self.zefo.drain()
            got = sent_values(self.zefo.drain_while(lambda: b.driver.find_element("tag name", "body").send_keys("2")))
            self.assertEqual([v for _, v in got["/zefo/in/zefo_param3"]], [3.0])
            # Not while a text field has the focus.
            click(b, "rename cue 1")
            by_label(b, "name of cue 1").send_keys("1")
            self.assertEqual(self.zefo.drain(), [])
            by_label(b, "name of cue 1").send_keys("\ue00c")  # Escape
            # Program Change 0: cue 1, with the fade set now; a slider touched mid-fade stays
            # where the hand left it, and another recall replaces the fade.
            self.set_fade(b, 3)
            self.assertTrue(pr.wait_until(lambda: self.read_cues()["fade"] == 3, 5))

            got = heard_until(self.zefo, lambda: self.knobs.program(0, channel=9),
                              lambda per: len(per.get("/zefo/in/zefo_param3", [])) > 10)
            more = heard_until(self.zefo, lambda: b.set_slider("zefo_param1", 0.7),
                               lambda per: last_is("/zefo/in/zefo_param3", 0.0)(per) and
                               last_is("/zefo/in/zefo_param1", zs.f32(0.7))(per))
            for address, values in more.items():
                got.setdefault(address, []).extend(values)
            self.assertIn("/zefo/in/zefo_param3", got, "no recall from Program Change 0\n" + p.stdout()[-1500:])
            self.assertEqual(got["/zefo/in/zefo_param1"][-1][1], zs.f32(0.7))
            self.assertEqual(got["/zefo/in/zefo_param3"][-1][1], 0.0)
            self.assertGreater(len(got["/zefo/in/zefo_param3"]), 60)
            got = heard_until(self.zefo, lambda: self.knobs.program(1), last_is("/zefo/in/zefo_param1", 1.5))
            self.assertIn("/zefo/in/zefo_param1", got, p.stdout())
            self.assertEqual(got["/zefo/in/zefo_param1"][-1][1], 1.5)
            # Program Change past the cues, notes, and malformed messages change nothing.
            def junk():
                self.knobs.program(5)
                self.knobs.raw([0x90, 60, 100])
                self.knobs.raw([0xB0, 0x87, 1])
                self.knobs.raw([0xB0, 7])
                self.knobs.raw([0xF0, 1, 2, 3, 0xF7])
            self.assertEqual(self.zefo.drain_while(junk, quiet=1), [])
            self.assertEqual(self.read_cues()["cues"][0]["values"]["zefo_unknown"], 7)
        finally:
            self.end(p)

    def test_program_change_from_the_learnt_port_and_channel_only(self):
        with open(self.cues, "w") as f:
            json.dump({"fade": 0, "cues": [{"values": {"zefo_param1": 0.1}}, {"values": {"zefo_param1": 1.5}}]}, f)
        p = self.start()
        synth = midi.Knobs(self.jack, client="sequencer")
        try:
            b = self.browser(p)
            self.assertTrue(pr.wait_until(lambda: p.stdout().count(PORT_OPENED) >= 1 and
                                          "sequencer" in p.stdout(), 10), p.stdout())
            click(b, "learn program change")
            self.assertTrue(pr.wait_until(
                lambda: by_label(b, "learn program change").get_attribute("aria-pressed") == "true", 5))
            self.zefo.drain()
            # The learning message recalls nothing; from then on only its port and channel do.
            self.assertEqual(self.zefo.drain_while(lambda: self.knobs.program(1, channel=2), quiet=1), [])
            self.assertTrue(pr.wait_until(lambda: self.read_cues().get("program") ==
                                          {"port": self.knobs.label, "channel": 2}, 5), self.read_cues())
            self.assertEqual(b.driver.find_element("id", "program-from").text, "ch 2 \u00b7 " + self.knobs.label)
            for sender, channel in ((synth, 2), (self.knobs, 1)):
                self.assertEqual(self.zefo.drain_while(lambda: sender.program(1, channel=channel), quiet=1), [],
                                 (sender.label, channel))
            got = heard_until(self.zefo, lambda: self.knobs.program(1, channel=2), last_is("/zefo/in/zefo_param1", 1.5))
            self.assertEqual(got["/zefo/in/zefo_param1"][-1][1], 1.5)
            # Ended as a performer ends it: a killed JACK client holds the server up a while.
            self.assertEqual(p.stop(), 0)
        finally:
            synth.close()
            self.end(p)
        # Kept: a new panel obeys the same port alone.
        p = self.start()
        try:
            self.assertEqual(self.zefo.drain_while(lambda: self.knobs.program(0, channel=1), quiet=1), [])
        finally:
            self.end(p)



class KnobsAndPairs(WithStandIn):
    """Knobs that go and come back, and 14-bit pairs."""

    def test_a_knob_that_goes_and_comes_back_within_a_scan_is_opened_again(self):
        with open(self.cues, "w") as f:
            json.dump({"midi": [{"input": "zefo_param3", "port": "jack:knobs:out", "channel": 1,
                                 "controller": 74}]}, f)
        p = self.start()
        try:
            # A USB glitch, or the knob box's JACK client restarted: gone and back at once.
            self.knobs.close()
            self.knobs = midi.Knobs(self.jack)
            self.assertTrue(pr.wait_until(lambda: p.stdout().count(PORT_OPENED) == 2, 10), p.stdout())
            self.zefo.drain()
            got = heard_until(self.zefo, lambda: self.knobs.cc(74, 127), last_is("/zefo/in/zefo_param3", 3.0))
            self.assertEqual(got.get("/zefo/in/zefo_param3", [(0, None)])[-1][1], 3.0, p.stdout())
        finally:
            self.end(p)

    def test_a_jack_server_that_goes_and_comes_back_is_found_again(self):
        p = self.start()
        try:
            self.knobs.close()
            pr.stop(self.jack.proc)
            self.assertTrue(pr.wait_until(lambda: "the JACK server went away" in p.stdout(), 10), p.stdout())
            self.jack.__enter__()
            self.knobs = midi.Knobs(self.jack)
            self.assertTrue(pr.wait_until(lambda: p.stdout().count(PORT_OPENED) == 2, 15), p.stdout())
            self.assertEqual(p.stdout().count("JACK server"), 1, p.stdout())
            self.assertNotIn("connect", p.stderr())
            self.assertIsNone(p.poll())
        finally:
            self.end(p)

    def test_fourteen_bit_pairs_and_cues_that_survive_a_restart(self):
        p = self.start()
        try:
            b = self.browser(p)
            click(b, "learn zefo_param2")
            self.assertTrue(pr.wait_until(
                lambda: by_label(b, "learn zefo_param2").get_attribute("aria-pressed") == "true", 5))
            self.assertTrue(moved_until(lambda: self.knobs.pair(1, 64, 0),
                                        lambda: bound_text(b, "zefo_param2").startswith("CC 1 ch 1")),
                            "%r\n%s" % (bound_text(b, "zefo_param2"), p.stdout()))
            self.zefo.drain()

            pairs = ((64, 0), (100, 77), (0, 1), (127, 127), (3, 2))

            def turn():
                for high, low in pairs:
                    self.knobs.pair(1, high, low)
                    time.sleep(0.1)
            last = on_range("zefo_param2", 3 * 128 + 2, 16384)
            got = heard_until(self.zefo, turn, last_is("/zefo/in/zefo_param2", last))["/zefo/in/zefo_param2"]
            # Paced: moves that come closer than a 60th of a second fold into the last of them.
            # Each value sent is a position of the knob in 16,384 steps: a high half waits for
            # its low half, so the coarse one never shows, however busy the machine.
            allowed = {on_range("zefo_param2", high * 128 + low, 16384) for high, low in pairs}
            self.assertLessEqual({v for _, v in got}, allowed)
            self.assertEqual(got[-1][1], on_range("zefo_param2", 3 * 128 + 2, 16384))
            click(b, "save cue")
            self.assertTrue(pr.wait_until(lambda: cue_labels(b) == ["cue 1"], 5))
            self.assertEqual(p.stop(), 0)
        finally:
            self.end(p)
        p = self.start()
        try:
            b = self.browser(p)
            self.assertTrue(pr.wait_until(lambda: cue_labels(b) == ["cue 1"], 5))
            self.assertEqual(bound_text(b, "zefo_param2"), "CC 1 ch 1 \u00b7 jack:knobs:out")
            # A new panel has not yet seen the low half: the high one alone is 7-bit.
            got = heard_until(self.zefo, lambda: self.knobs.cc(1, 127), last_is("/zefo/in/zefo_param2", 2.5))
            self.assertEqual(got["/zefo/in/zefo_param2"][-1][1], 2.5)
            shot = os.environ.get("ZEFO_PANEL_CUES_SCREENSHOT")
            if shot:
                self.picture(p, shot)
        finally:
            self.end(p)

    def picture(self, p, path):
        """The page at phone size with a few cues, a fade and a learned knob, for the cues guide."""
        phone = br.Browser(390, 844, phone=True)
        self.browsers.append(phone)
        phone.driver.get(p.url)
        self.assertTrue(pr.wait_until(lambda: len(phone.sliders()) == 4, 10))
        ws = pe.RawWebSocket(cookie_key=p.key)
        for m in ('{"set":"zefo_param1","value":0.6}', '{"set":"zefo_param2","value":-0.4}',
                  '{"set":"zefo_param3","value":1.2}', '{"set":"zefo_param4","value":1.2}',
                  '{"cue":"save"}', '{"cue":"rename","n":2,"name":"star"}', '{"cue":"save"}',
                  '{"cue":"rename","n":3,"name":"wide"}', '{"fade":2}', '{"learn":"zefo_param1"}'):
            ws.send(m)
        self.assertTrue(pr.wait_until(lambda: len(cue_labels(phone)) == 3, 5), "%s\n%s" % (cue_labels(phone), p.stderr()))
        ws.close()
        self.zefo.announce(",".join(NAMES))
        pr.wait_until(lambda: phone.text("link").startswith("zefo heard"), 5)
        # The cue row just under the figure, which stays at the top.
        phone.js("const v = document.getElementById('view').getBoundingClientRect().bottom;"
                 "window.scrollBy(0, document.getElementById('cues').getBoundingClientRect().top - v - 8)")
        time.sleep(0.5)
        phone.driver.save_screenshot(path)


class CuesFileAndMidiOff(unittest.TestCase):
    def test_a_broken_cues_file_is_named_and_left_alone(self):
        d = self.enterContext(pr.temp_dir("zefo-cues-e2e-"))
        path = os.path.join(d, "cues.json")
        text = '{\n  "cues": [\n    {"values": {"zefo_param1": 0.5,}}\n  ]\n}\n'
        with open(path, "w") as f:
            f.write(text)
        r = pr.run([pe.panel_path(), "--cues", path], timeout=20)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assertTrue(r.stderr.startswith("zefo-panel: %s: not valid JSON at line 3, column 36" % path), r.stderr)
        with open(path) as f:
            self.assertEqual(f.read(), text)
        # The default place, under XDG_CONFIG_HOME, is made when a cue is first saved.
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(d, "conf"))
        zefo = fz.FakeZefo()
        try:
            with pe.Panel(env=env) as p:
                zefo.announce(",".join(NAMES))
                self.assertTrue(pr.wait_until(lambda: "4 inputs" in p.stdout(), 5))
                ws = pe.RawWebSocket(cookie_key=p.key)
                ws.send('{"cue":"save"}')
                made = os.path.join(d, "conf", "zefo", "cues.json")
                self.assertTrue(pr.wait_until(lambda: os.path.exists(made), 5))
                ws.close()
                # Without --midi nothing of MIDI is opened or said.
                self.assertNotIn("MIDI", p.stdout() + p.stderr())
        finally:
            zefo.close()



class CuesFileKept(unittest.TestCase):
    """What a performer can rely on of the cues file: a hand edit is kept, a second panel on
    one file is refused, a change just before the end is on disk, a failed write is tried again."""

    def setUp(self):
        self.dir = self.enterContext(pr.temp_dir("zefo-cues-kept-"))
        self.path = os.path.join(self.dir, "cues.json")
        self.zefo = fz.FakeZefo()
        self.addCleanup(self.zefo.close)

    def start(self, path=None):
        p = pe.Panel("--cues", path or self.path)
        p.__enter__()
        self.addCleanup(p.__exit__)
        self.zefo.announce(",".join(NAMES))
        self.assertTrue(pr.wait_until(lambda: "4 inputs" in p.stdout(), 5))
        return p

    def cues(self, path=None):
        try:
            with open(path or self.path) as f:
                return [c.get("name", "") for c in json.load(f)["cues"]]
        except (OSError, ValueError):
            return None

    def write(self, text):
        with open(self.path, "w") as f:
            f.write(text)

    def note(self, b):
        return b.driver.find_element("id", "cues-note").text

    def test_a_hand_edit_is_kept_and_one_not_valid_left_alone(self):
        self.write(json.dumps({"cues": [{"name": "a", "values": {"zefo_param1": 1}}]}))
        p = self.start()
        b = br.Browser()
        self.addCleanup(b.close)
        b.driver.get(p.url)
        self.assertTrue(pr.wait_until(lambda: cue_labels(b) == ["cue 1 a"], 10))
        # Edited in a text editor during the rehearsal: the next save from the page adds to it.
        self.write(json.dumps({"cues": [{"name": "hand", "values": {"zefo_param1": 1}},
                                        {"name": "made", "values": {}}]}))
        click(b, "save cue")
        self.assertTrue(pr.wait_until(lambda: self.cues() == ["hand", "made", ""], 5), self.cues())
        self.assertTrue(pr.wait_until(lambda: cue_labels(b) == ["cue 1 hand", "cue 2 made", "cue 3"], 5))
        # Edited into a file that is not valid: kept as it is, said on the page and the terminal.
        broken = '{"cues": [\n'
        self.write(broken)
        click(b, "save cue")
        self.assertTrue(pr.wait_until(lambda: "not valid JSON" in self.note(b), 5), self.note(b))
        said = [line for line in p.stderr().splitlines() if "not valid JSON" in line]
        self.assertEqual(len(said), 1, p.stderr())
        click(b, "delete cue 1")
        time.sleep(1)
        with open(self.path) as f:
            self.assertEqual(f.read(), broken)
        # Mended by hand: read again. Broken again, then saved over from the page on purpose.
        self.write(json.dumps({"cues": [{"name": "mended", "values": {}}]}))
        click(b, "save cue")
        self.assertTrue(pr.wait_until(lambda: self.cues() == ["mended", ""], 5), self.cues())
        self.assertTrue(pr.wait_until(lambda: self.note(b) == "", 5), self.note(b))
        self.write(broken)
        click(b, "save cue")
        self.assertTrue(pr.wait_until(lambda: "not valid JSON" in self.note(b), 5), self.note(b))
        # The save meanwhile is the panel's, and goes with it.
        click(b, "write the cues over it")
        self.assertTrue(pr.wait_until(lambda: self.cues() == ["mended", "", ""], 5), self.cues())
        # A file taken away is written again whole, not read as an empty book.
        os.unlink(self.path)
        click(b, "save cue")
        self.assertTrue(pr.wait_until(lambda: self.cues() == ["mended", "", "", ""], 5), self.cues())

    def test_a_second_panel_on_one_file_is_refused(self):
        self.start()
        r = pr.run([pe.panel_path(), "--cues", self.path, "--http-port", "8099", "--osc-port", "9099"], timeout=20)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(r.stderr, "zefo-panel: %s: another zefo-panel is using it; give this one --cues FILE\n"
                         % self.path)

    def test_a_change_just_before_the_end_is_in_the_file(self):
        for n, sig in enumerate((signal.SIGTERM, signal.SIGINT)):
            p = self.start()
            ws = pe.RawWebSocket(cookie_key=p.key)
            ws.send('{"cue":"save"}')
            ws.send('{"cue":"rename","n":%d,"name":"last"}' % (n + 1))
            # Taken by the panel, as the page sees: its write waits its turn.
            while b'"cue %d last"' % (n + 1) not in ws.receive()[1]:
                pass
            self.assertEqual(p.stop(sig), 0)
            ws.close()
            self.assertEqual(self.cues()[-1], "last", sig)

    def test_a_failed_write_is_said_and_tried_again_until_it_takes(self):
        disk = os.path.join(self.dir, "small")
        os.mkdir(disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", disk])
        path = os.path.join(disk, "cues.json")
        p = self.start(path)
        b = br.Browser()
        self.addCleanup(b.close)
        b.driver.get(p.url)
        self.assertTrue(pr.wait_until(lambda: len(b.sliders()) == 4, 10))
        filler = os.path.join(disk, "filler")
        with open(filler, "wb") as f:
            try:
                f.write(b"\0" * (1 << 20))
            except OSError:
                pass
        click(b, "save cue")
        self.assertTrue(pr.wait_until(lambda: "not on disk yet" in self.note(b), 5), self.note(b))
        self.assertIn("No space left on device", p.stderr())
        self.assertIsNone(self.cues(path))
        os.unlink(filler)
        self.assertTrue(pr.wait_until(lambda: self.cues(path) == [""], 5), p.stderr())
        self.assertTrue(pr.wait_until(lambda: self.note(b) == "", 5), self.note(b))

if __name__ == "__main__":
    pr.ensure_private_netns(private_shm=True)
    unittest.main(verbosity=2)
