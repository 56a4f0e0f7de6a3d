#!/usr/bin/env python3
"""End-to-end tests of the sound output: the recorded figure against an
independent bit-exact model, live control of its shape and gains, the
device list on the console, and running with no audio device at all."""

import contextlib
import re
import sys
import time
import unittest

sys.dont_write_bytecode = True
from zefotest import display as disp  # noqa: E402
from zefotest import osc  # noqa: E402
from zefotest import processes as pr  # noqa: E402
from zefotest import screen  # noqa: E402
from zefotest import sound  # noqa: E402
from zefotest import sound_model as zs  # noqa: E402
from zefotest import zefo as z  # noqa: E402

RATE = zs.SAMPLE_RATE
PROGRAMS = ("zefo50", "zefo1000")
UNDERRUN = "Stream over/underflow detected."
NO_SOUND = "zefo: no sound is playing: "
SOUND_BACK = "zefo: sound is playing again"


def diagnostics(p, scope=None):
    out = "\n--- stdout:\n%s\n--- stderr:\n%s" % (p.stdout()[-1500:],
                                                  p.stderr()[-1500:])
    if scope is not None:
        out += "\n--- pulseaudio:\n" + scope.log_tail(800)
    return out


def wait_for_sound(test, p, scope, frames, timeout=30):
    """The recording once it holds `frames` frames from the first sound."""
    def enough():
        if p.poll() is not None:
            test.fail("%s ended with status %s while playing%s"
                      % (p.name, p.status, diagnostics(p, scope)))
        rec = scope.samples()
        first = zs.first_nonzero_frame(rec)
        if first is not None and zs.frames_of(rec) - first >= frames:
            return rec
        return None
    rec = pr.wait_until(enough, timeout, 0.2)
    if rec is None:
        test.fail("%s: fewer than %d frames of sound recorded within %ss "
                  "(%d frames in all)%s" % (p.name, frames, timeout,
                                            zs.frames_of(scope.samples()),
                                            diagnostics(p, scope)))
    return rec


def escape_ends_with_zero(test, p):
    p.wait_window()
    p.press_key("Escape")
    status = p.wait(20)
    test.assertEqual(status, 0, "%s after Escape: status %s%s"
                     % (p.name, status, diagnostics(p)))


class ReferenceModel(unittest.TestCase):
    """The tests' own model must agree with the documented numbers, or the
    exact comparisons below would prove nothing."""

    def test_documented_values(self):
        first_frames = [  # (carrier, left, right)
            (50.0, 0.0075763, 0.2059818),
            (1000.0, 0.0621134, 0.2890205),
        ]
        for carrier, left, right in first_frames:
            ref = zs.reference(carrier, 1)
            self.assertAlmostEqual(ref[0], left, places=6)
            self.assertAlmostEqual(ref[1], right, places=6)
        self.assertAlmostEqual(zs.phases(50.0, 512, 512)[-1], 3.3510447,
                               places=6)
        m = zs.FigureModel(50.0, (1.5, 0.2, 0.5, 0.5))
        self.assertAlmostEqual(m.d, 0.27107036, places=7)
        self.assertAlmostEqual((m.a - m.d) * m.gl, 0.0610479, places=7)
        self.assertAlmostEqual((m.a + m.d) * m.gr, 0.2056188, places=7)


class SoundOutput(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.display = cls.enterClassContext(disp.Display())

    def test_default_figure_equals_model_sample_for_sample(self):
        for name in PROGRAMS:
            with self.subTest(name), sound.PulseScope() as scope, \
                    z.Program(name, self.display, home=scope.home,
                              xdg=scope.xdg) as p:
                rec = wait_for_sound(self, p, scope, int(1.5 * RATE))
                carrier = zs.CARRIERS[name]
                al = zs.align(rec, carrier, RATE)
                if al.aligned_at_first and al.covered < RATE:
                    # Silence from a late sound server may split the
                    # figure; a longer recording holds more of it.
                    rec = wait_for_sound(self, p, scope, 5 * RATE)
                    al = zs.align(rec, carrier, RATE, periods=(al.period,))
                report = zs.mismatch_report(rec, carrier, al)
                print("%s: %s" % (name, al.describe()), file=sys.stderr)
                self.assertTrue(al.aligned_at_first,
                                "%s: first recorded frame is not a frame of "
                                "the model\n%s" % (name, report))
                # Every frame heard is the model's, exactly and in order;
                # a sound server short of time may only split it.
                self.assertTrue(al.explains_all, "%s: frames heard that are "
                                "not the model's\n%s" % (name, report))
                self.assertGreaterEqual(
                    al.covered, RATE, "%s: no second of exact figure\n%s"
                    % (name, report))
                if al.period != 512:
                    print("%s: the device runs %d-frame buffers, not 512"
                          % (name, al.period), file=sys.stderr)
                escape_ends_with_zero(self, p)

    def test_ellipse_amplitudes_follow_control_messages(self):
        params = (1.5, 0.2, 2.0, 0.5)
        for name in PROGRAMS:
            carrier = zs.CARRIERS[name]
            m = zs.FigureModel(carrier, params)
            # b = 0.5 makes the second circle turn backwards at the carrier.
            want_l, want_r = abs(m.a - m.d) * m.gl, (m.a + m.d) * m.gr
            with self.subTest(name), sound.PulseScope() as scope, \
                    z.Program(name, self.display, home=scope.home,
                              xdg=scope.xdg) as p:
                before = wait_for_sound(self, p, scope, RATE)
                al = zs.align(before, carrier, RATE // 4)
                self.assertGreaterEqual(al.covered, RATE // 4,
                                        zs.mismatch_report(before, carrier, al))
                sent_at = zs.frames_of(before)
                t_sent = time.monotonic()
                osc.send_osc("/zefo/in/zefo_param1", "f", 1.5)
                osc.send_osc("/zefo/in/zefo_param3", "f", 2.0)

                window = RATE // 2
                seen = []

                def settled():
                    rec = scope.samples()
                    n = zs.frames_of(rec)
                    if n - window < sent_at:
                        return None
                    pk = zs.peaks(rec, n - window, n)
                    seen.append(pk)
                    ok = all(w * 0.995 <= v <= w * (1 + 1e-6)
                             for v, w in zip(pk, (want_l, want_r)))
                    return rec if ok else None
                rec = pr.wait_until(settled, 10, 0.25)
                self.assertIsNotNone(
                    rec, "%s: peaks (left, right) of the last half second "
                    "never reached (%.7f, %.7f) within 10 s; last seen %s"
                    % (name, want_l, want_r, seen[-3:]))
                print("%s: ellipse peaks %s after %.1f s"
                      % (name, seen[-1], time.monotonic() - t_sent),
                      file=sys.stderr)
                # After the change the samples are the model's, exactly; a
                # sound server short of time may cut the stretch, so keep
                # recording for a while before giving up.
                segs = []

                def exact():
                    rec = scope.samples()
                    n = zs.frames_of(rec)
                    ref = zs.reference(carrier, n + 2 * RATE, al.period,
                                       params)
                    segs[:] = zs.match_segments(rec, ref, sent_at)
                    return sum(s.length for s in segs) >= window
                self.assertTrue(
                    pr.wait_until(exact, 10, 0.5),
                    "%s: after the change not half a second in all equals the model "
                    "with param1 1.5, param3 2.0: %s" % (name, segs[:8]))
                escape_ends_with_zero(self, p)

    def test_device_list_follows_listening_line(self):
        with sound.PulseScope() as scope, \
                z.Program("zefo50", self.display, home=scope.home,
                          xdg=scope.xdg) as p:
            wait_for_sound(self, p, scope, RATE // 10)
            escape_ends_with_zero(self, p)
            out = p.stdout()
            self.assertNotIn(NO_SOUND, p.stderr(), "said so while playing")
        lines = out.split("\n")
        self.assertEqual(lines[0], z.CONSOLE_LINE, out)
        self.assertEqual(lines[-1], "", "stdout does not end with a newline")
        devices, i = [], 1
        while lines[i].startswith("device = "):
            block = lines[i:i + 6]
            m = re.fullmatch(r"device = (\d+) \((.*)\)", lines[i])
            self.assertTrue(m, "bad device line %r" % lines[i])
            self.assertEqual(int(m.group(1)), len(devices), out)
            i += 1
            if lines[i] == "----* default ----* ":
                i += 1
            mo = re.fullmatch(r"maximum output channels = (\d+)", lines[i])
            mi = re.fullmatch(r"maximum input channels = (\d+)", lines[i + 1])
            self.assertTrue(mo and mi, "bad device block %r" % block)
            self.assertEqual(lines[i + 2], "-" * 41,
                             "bad device block %r" % block)
            devices.append((m.group(2), int(mo.group(1))))
            i += 3
        print("devices listed: %s" % devices, file=sys.stderr)
        self.assertTrue(any(ch >= 2 for _, ch in devices),
                        "no listed device has two output channels: %r" % out)
        rest = [l for l in lines[i:-1] if l != UNDERRUN]
        self.assertEqual(rest, [], "unexpected lines after the device list")

    def test_no_audio_device_leaves_window_and_control_working(self):
        # The harness's plain private HOME has no sound configuration and
        # no sound server can be reached: no device at all.
        with z.Program("zefo50", self.display) as p:
            p.wait_drawn()
            # The message stands between an empty line and a blank one.
            err = pr.wait_until(lambda: re.search(
                r"(?:\A|\n)\n([^\n]*\S[^\n]*)\n\n", p.stderr()), 15)
            self.assertTrue(err, "no sound library message on stderr: %r"
                            % p.stderr())
            print("no-device message: %r" % err.group(1),
                  file=sys.stderr)
            # Then one line of the program's own, in plain words.
            own = pr.wait_until(lambda: [l for l in p.stderr().split("\n")
                                        if l.startswith(NO_SOUND)], 5)
            self.assertEqual(len(own or []), 1, "want one %r line: %r"
                             % (NO_SOUND, p.stderr()))
            self.assertIn("no sound device was found", own[0])
            osc.send_raw(osc.osc_message("/nosound/check", 1))
            shown = pr.wait_until(lambda: screen.row_ink(p.shot(), 40) > 0, 10, 0.2)
            self.assertTrue(shown, "an unmatched message never showed in "
                            "the traffic log without a sound device")
            time.sleep(1.0)
            self.assertIsNone(p.poll(), diagnostics(p))
            self.assertEqual(p.stdout(), z.CONSOLE_LINE + "\n",
                             "with no device only the listening line belongs "
                             "on stdout")
            escape_ends_with_zero(self, p)

    def test_only_zefos_line_tells_why_there_is_no_sound(self):
        # ALSA's library complains by the dozen while the devices are
        # probed; what failed is in zefo's line, quoting the back-end.
        cases = [
            # what, a sound server, the program's environment, the reason
            ("no device at all", False, {}, "no sound device was found"),
            ("a device that fails to open", True, {"PULSE_SINK": "nosuch"},
             "the default sound device could not be opened"),
        ]
        for what, server, env, reason in cases:
            with self.subTest(what):
                with contextlib.ExitStack() as stack:
                    kw = {}
                    if server:
                        scope = stack.enter_context(sound.PulseScope())
                        kw = dict(home=scope.home, xdg=scope.xdg)
                    p = stack.enter_context(
                        z.Program("zefo50", self.display, env=env, **kw))
                    own = pr.wait_until(lambda: [
                        l for l in p.stderr().split("\n")
                        if l.startswith(NO_SOUND)], 15)
                    self.assertEqual(len(own or []), 1, "want one %r line: %r"
                                     % (NO_SOUND, p.stderr()))
                    self.assertIn(reason, own[0])
                    p.wait_drawn()
                    escape_ends_with_zero(self, p)
                    # Nothing but zefo's line and the back-end's words it
                    # quotes.
                    others = [l for l in p.stderr().split("\n")
                              if l.strip() and l not in own[0]]
                    self.assertEqual(others, [], p.stderr())


class SoundServerRestart(unittest.TestCase):
    """The sound server dies under a playing program and comes back: the
    program says so once, stays calm while it is gone, and plays again by
    itself."""

    @classmethod
    def setUpClass(cls):
        cls.display = cls.enterClassContext(disp.Display())

    def test_sound_comes_back_after_the_server_restarts(self):
        with sound.PulseScope() as scope, \
                z.Program("zefo50", self.display, home=scope.home,
                          xdg=scope.xdg) as p:
            before = wait_for_sound(self, p, scope, RATE // 2)
            first = zs.first_nonzero_frame(before)
            peaks = zs.peaks(before, first, zs.frames_of(before))
            out_before = p.stdout()
            scope.kill_server()
            lost = pr.wait_until(lambda: NO_SOUND in p.stderr(), 15)
            self.assertTrue(lost, "nothing said the sound stopped%s"
                            % diagnostics(p))
            gone = p.stderr()
            _, others = sound.cpu_with_server_gone(p)
            # A spinning audio thread takes a whole core.
            self.assertLess(others, 0.2, "threads busy while the server is "
                            "gone%s" % diagnostics(p))
            self.assertEqual(p.stderr(), gone, "more said while the server "
                             "is gone")
            self.assertEqual(p.stdout(), out_before, "lines on stdout while "
                             "the server is gone")
            line = [l for l in gone.split("\n") if l.startswith(NO_SOUND)]
            self.assertEqual(len(line), 1, gone)
            self.assertIn("sound server", line[0])
            self.assertIn("the window and OSC control work without it",
                          line[0])
            # The back-end's own warnings before it, but no flood.
            self.assertLess(len(gone), 2000, gone)

            scope.restart_server()
            after = wait_for_sound(self, p, scope, RATE // 2)
            first = zs.first_nonzero_frame(after)
            again = zs.peaks(after, first, zs.frames_of(after))
            for was, now in zip(peaks, again):
                self.assertAlmostEqual(now, was, delta=1e-4, msg="not the "
                                       "same figure after the restart: peaks "
                                       "%s, before %s" % (again, peaks))
            self.assertTrue(pr.wait_until(
                lambda: SOUND_BACK in p.stderr(), 10), diagnostics(p))
            self.assertEqual(p.stderr().count(SOUND_BACK), 1, diagnostics(p))
            self.assertIsNone(p.poll(), diagnostics(p))
            escape_ends_with_zero(self, p)


if __name__ == "__main__":
    pr.ensure_private_netns()
    unittest.main()
