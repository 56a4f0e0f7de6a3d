#!/usr/bin/env python3
"""End-to-end tests of zefo-scope --laser: the real zefo-scope plays a WAV
into a PulseAudio null sink under Xvfb and streams what it draws to the
tests' own Ether Dream emulator (zefotest.etherdream), which records every
point it plays. The points are compared with those zefo-render --ilda writes
for the same WAV; the safety rules, the stop, and a DAC that goes, comes back
or is held by another host are each driven as a user or a power cut would.

Environment: ZEFO_SCOPE (zefo-scope), ZEFO_RENDER (zefo-render), ZEFO_WMCLOSE."""

import math
import os
import shlex
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True
from zefotest import display as disp  # noqa: E402
from zefotest import etherdream as ed  # noqa: E402
from zefotest import processes as pr  # noqa: E402
from zefotest import render_files as rf  # noqa: E402
from zefotest import sound  # noqa: E402
from zefotest import zefo as z  # noqa: E402

DAC = "127.0.0.2"
STILL_SQUARE = 2 * 32767 // 50   # laser/pacing.h
LIGHT = (0x52 * 257, 0xFF * 257, 0x61 * 257)  # the scope's green, 16 bits a channel


def scope_path():
    return pr.program_path("scope/zefo-scope", "ZEFO_SCOPE")


def dark(p):
    return p.r == 0 and p.g == 0 and p.b == 0 and p.i == 0


def write_wav(path, frames):
    """A 48 kHz float stereo WAV of (x, y) frames."""
    data = struct.pack("<%df" % (2 * len(frames)), *[v for f in frames for v in f])
    fmt = struct.pack("<HHIIHH", 3, 2, 48000, 48000 * 8, 8, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def circle(seconds, radius=0.5, hz=50):
    n = int(seconds * 48000)
    return [(radius * math.cos(2 * math.pi * hz * k / 48000), radius * math.sin(2 * math.pi * hz * k / 48000))
            for k in range(n)]


def path_runs(played):
    """The played points split where the stream marked them: blanked points
    that are not the path's are left out, and a run ends before a point that
    follows skipped ones. Each run is (points, follows a skip)."""
    runs, cur, skipped = [], [], False
    for q in played:
        if q.u1 == ed.MARK_FILL:
            if cur:
                runs.append((cur, skipped))
                cur, skipped = [], False
            continue
        if q.u1 == ed.MARK_SKIPPED:
            if cur:
                runs.append((cur, skipped))
                cur = []
            skipped = True
        cur.append(q)
    if cur:
        runs.append((cur, skipped))
    return runs


class LaserCase:
    """A display, a sound server, zefo-scope started with a laser."""

    @classmethod
    def setUpClass(cls):
        cls.display = cls.enterClassContext(disp.Display("640x480x24"))
        cls.pulse = cls.enterClassContext(sound.PulseScope())
        cls.loop = os.path.join(cls.pulse.root, "circle.wav")
        write_wav(cls.loop, circle(1.0))

    def dac(self, host=DAC, **kw):
        d = ed.EtherDream(host, **kw).start()
        self.addCleanup(d.stop)
        return d

    def scope(self, *args):
        wrapper = ["sh", "-c", 'exec "$0" ' + " ".join(map(shlex.quote, args))]
        p = z.Program("zefo-scope", self.display, wrapper=wrapper, home=self.pulse.home, xdg=self.pulse.xdg)
        p.path = scope_path()
        p.start()
        self.addCleanup(p.__exit__, None, None, None)
        p.wait_window()
        return p

    def wait(self, what, predicate, p, timeout=20):
        if not pr.wait_until(predicate, timeout, 0.05):
            self.fail("%s never came\n%s" % (what, p.said()))

    def wait_title(self, p, text):
        self.wait("a title with %r" % text, lambda: text in (p.window_name() or ""), p)

    def wait_lit(self, p, dac):
        seen = [0]

        def lit():
            start, seen[0] = seen[0], dac.played_count()
            return dac.lit_since(start)
        self.wait("a lit point", lit, p)


class StreamsTheFile(LaserCase, unittest.TestCase):
    def test_points_equal_the_show_file_in_order(self):
        for pps in (30000, 100000):
            with self.subTest(pps=pps):
                dac = self.dac()
                try:
                    self.check_points(dac, pps)
                finally:
                    dac.stop()

    def check_points(self, dac, pps):
        wav = os.path.join(self.pulse.root, "zefo-%d.wav" % pps)
        ild = os.path.join(self.pulse.root, "zefo-%d.ild" % pps)
        r = rf.run_render("--seconds", "3", "--param1", "0.4", "--wav", wav, "--ilda", ild, "--ilda-pps", str(pps))
        self.assertEqual(r.returncode, 0, r.stderr)
        show = [q for s in rf.read_ilda(ild) for q in s.points]
        p = self.scope(wav, "--laser", "etherdream:" + DAC, "--laser-armed", "--laser-pps", str(pps))
        self.assertEqual(p.wait(30), 0, p.said())
        played = dac.played()
        # Every run of the path's points is the show file's, from where the last one ended (or
        # further on, after a skip), and lit as the show is.
        index = {}
        for k, q in enumerate(show):
            index.setdefault((q[0], q[1]), []).append(k)
        at, matched = 0, 0
        runs = path_runs(played)
        for run, skipped in runs:
            starts = [k for k in index.get((run[0].x, run[0].y), []) if (k >= at if skipped else k == at) or at == 0]
            start = next((k for k in starts if all(
                k + i < len(show) and show[k + i][:2] == (q.x, q.y) for i, q in enumerate(run))), None)
            if start is None:
                self.fail("a run of %d points at %d, after %d, is not the show's%s; its first is at %s; the runs: %s%s"
                          % (len(run), played.index(run[0]), at, " (after a skip)" * skipped,
                             index.get((run[0].x, run[0].y), [])[:5], [(len(r), s) for r, s in runs], p.said()))
            for i, q in enumerate(run):
                blank = bool(show[start + i][2] & 0x40) and start + i > 0
                self.assertEqual((q.r, q.g, q.b), (0, 0, 0) if blank else LIGHT, start + i)
            at, matched = start + len(run), matched + len(run)
        self.assertGreater(matched, pps // 2, "too few of the path's points played")
        # What is not the path's is dark, and the last it played was dark.
        self.assertTrue(all(dark(q) for q in played if q.u1 == ed.MARK_FILL))
        self.assertTrue(dark(played[-1]) and played[-1].u1 == ed.MARK_FILL)


class Safety(LaserCase, unittest.TestCase):
    def test_a_still_beam_goes_dark_and_lights_again(self):
        pps = 30000
        wav = os.path.join(self.pulse.root, "still.wav")
        write_wav(wav, circle(1.0) + [(0.3, 0.2)] * 96000 + circle(1.0))
        dac = self.dac()
        p = self.scope(wav, "--laser", "etherdream:" + DAC, "--laser-armed")
        self.wait_title(p, "blanked (still beam)")
        self.assertEqual(p.wait(30), 0, p.said())
        played = dac.played()
        at = (round(0.3 * 32767), round(0.2 * 32767))
        near = [abs(q.x - at[0]) <= STILL_SQUARE and abs(q.y - at[1]) <= STILL_SQUARE and q.u1 != ed.MARK_FILL
                for q in played]
        first = near.index(True)
        last = len(near) - 1 - near[::-1].index(True)
        lit = sum(1 for q in played[first:last + 1] if not dark(q))
        # Dark within 100 ms of standing still, and lit again when it moves.
        self.assertLessEqual(lit, pps // 10, "lit points where the beam stood still")
        self.assertTrue(any(not dark(q) for q in played[last + 1:]), "never lit again")

    def test_starts_blacked_out_and_b_blacks_out_and_in(self):
        capacity = 1800
        dac = self.dac(capacity=capacity)
        p = self.scope(self.loop, "--loop", "--laser", "etherdream:" + DAC)
        self.wait_title(p, "blacked out")
        self.wait("points played", lambda: dac.played_count() > 3000, p)
        self.assertTrue(all(dark(q) for q in dac.played()), "lit before b")
        p.press_key("b")
        self.wait_title(p, " lit")
        self.wait_lit(p, dac)
        p.press_key("b")
        self.wait_title(p, "blacked out")
        # What the DAC held when b was pressed may still be lit; nothing after it.
        since = dac.played_count() + capacity
        self.wait("points played", lambda: dac.played_count() > since + 3000, p)
        lit = [k for k, q in enumerate(dac.played()[since:]) if not dark(q)]
        self.assertEqual(lit, [], "lit after b")
        p.press_key("Escape")
        self.assertEqual(p.wait(20), 0, p.said())

    def test_every_way_out_blanks_then_stops(self):
        for how in ("Escape", "close", "SIGINT", "SIGTERM"):
            with self.subTest(how=how):
                dac = self.dac()
                try:
                    self.check_way_out(dac, how)
                finally:
                    dac.stop()

    def check_way_out(self, dac, how):
        p = self.scope(self.loop, "--loop", "--laser", "etherdream:" + DAC, "--laser-armed")
        self.wait_lit(p, dac)
        if how == "Escape":
            p.press_key("Escape")
        elif how == "close":
            p.close_window()
        else:
            p.proc.send_signal(getattr(signal, how))
        self.assertEqual(p.wait(20), 0, p.said())
        tail = dac.played(dac.played_count() - 10)
        self.assertTrue(all(dark(q) for q in tail), "the last points played were lit: %s %s" % (
            [(q.u1, dark(q)) for q in dac.played(dac.played_count() - 400)][::10], dac.underruns))
        self.wait("the DAC stopped", lambda: dac.playback() == ed.IDLE and dac.client is None, p)

    def test_the_point_rate_is_held_to_the_dacs_top(self):
        dac = self.dac(max_rate=20000)
        p = self.scope(self.loop, "--loop", "--laser", "etherdream:" + DAC, "--laser-armed")
        self.wait_title(p, " 20000 pps ")
        self.wait_lit(p, dac)
        self.assertEqual(dac.rate, 20000)
        self.assertIn("zefo-scope: laser: 30000 points a second is above what etherdream %s takes; 20000\n" % DAC,
                      p.stderr())

    def test_a_killed_scope_leaves_the_dac_to_run_dry(self):
        capacity = 1800
        dac = self.dac(capacity=capacity)
        p = self.scope(self.loop, "--loop", "--laser", "etherdream:" + DAC, "--laser-armed")
        self.wait_lit(p, dac)
        p.proc.kill()
        p.wait(20)
        killed = dac.played_count()
        self.wait("the DAC running dry", lambda: dac.playback() == ed.IDLE, p)
        # It plays at most what it held, then stops by itself.
        self.assertLessEqual(dac.played_count() - killed, capacity)


class Faults(LaserCase, unittest.TestCase):
    def test_a_dac_that_goes_away_is_found_again(self):
        # The first DAC heard announcing itself, wherever it is.
        host = "127.0.0.3"
        dac = self.dac(host)
        p = self.scope(self.loop, "--loop", "--laser", "etherdream", "--laser-armed")
        self.wait_lit(p, dac)
        dac.stop()
        self.wait("the loss said", lambda: "lost" in p.stderr() or "cannot reach" in p.stderr(), p)
        # Gone a while: tried again and again, said once.
        time.sleep(2.5)
        again = self.dac(host)
        self.wait_lit(p, again)
        said = p.stderr().splitlines()
        self.assertEqual(sum("streaming to etherdream %s" % host in s for s in said), 2, said)
        self.assertEqual(sum("trying again every second" in s for s in said), 1, said)
        self.assertIsNone(p.poll(), "the scope ended")

    def test_a_dac_held_by_another_host_is_busy(self):
        # The DAC takes the second host's connection and closes it, or refuses it outright.
        for turn_away in ("close", "refuse"):
            with self.subTest(turn_away=turn_away):
                dac = self.dac(turn_away=turn_away)
                try:
                    self.check_busy(dac)
                finally:
                    dac.stop()

    def check_busy(self, dac):
        other = socket.create_connection((DAC, ed.PORT))
        self.addCleanup(other.close)
        other.recv(22)
        p = self.scope(self.loop, "--loop", "--laser", "etherdream:" + DAC, "--laser-armed")
        self.wait("the busy line", lambda: "busy" in p.stderr(), p)
        # Tried again every second, and said once.
        if dac.turn_away == "close":
            self.wait("two attempts turned away", lambda: dac.refused >= 2, p)
        else:
            time.sleep(2.5)
        said = [s for s in p.stderr().splitlines() if "busy" in s]
        self.assertEqual(len(said), 1, p.stderr())
        self.assertIn(DAC, said[0])
        other.close()
        self.wait_lit(p, dac)
        p.press_key("Escape")
        self.assertEqual(p.wait(20), 0, p.said())

    def test_bad_targets_end_at_the_start(self):
        for target in ("etherdream:nohost.invalid", "laserdream", "etherdream:", "idn:" + DAC):
            with self.subTest(target=target):
                r = subprocess.run([scope_path(), self.loop, "--laser", target], capture_output=True, text=True,
                                   timeout=30, env=dict(os.environ, DISPLAY=self.display.name))
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertRegex(r.stderr, r"^zefo-scope: --laser[^\n]*\n$")

    def test_list_prints_each_dac_heard(self):
        self.dac()
        self.dac("127.0.0.3", capacity=4000, mac=b"\x00\x04\xa3\x00\x00\x03")
        r = subprocess.run([scope_path(), "--laser-list"], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(r.stdout.splitlines()), [
            "etherdream 127.0.0.2 00:04:a3:00:00:02, buffer 1800 points, up to 100000 points a second",
            "etherdream 127.0.0.3 00:04:a3:00:00:03, buffer 4000 points, up to 100000 points a second"])


if __name__ == "__main__":
    pr.ensure_private_netns()
    unittest.main()
