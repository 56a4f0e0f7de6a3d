#!/usr/bin/env python3
"""End-to-end: what zefo50 and zefo1000 play, recorded sample for sample from
a private sound server, equals what zefo-render writes, over the whole
recorded span; and a control message sent to the live program, written into
a score at the call where it landed, renders the same change."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
from zefotest import display as disp  # noqa: E402
from zefotest import osc  # noqa: E402
from zefotest import processes as pr  # noqa: E402
from zefotest import render_files as rf  # noqa: E402
from zefotest import sound  # noqa: E402
from zefotest import sound_model as zs  # noqa: E402
from zefotest import zefo as z  # noqa: E402

RATE = zs.SAMPLE_RATE
CALL = 512
PROGRAMS = ("zefo50", "zefo1000")


def wait_for_sound(test, p, scope, frames, timeout=60):
    def enough():
        if p.poll() is not None:
            test.fail("%s ended with status %s: %s" % (p.name, p.status, p.stderr()[-800:]))
        rec = scope.samples()
        first = zs.first_nonzero_frame(rec)
        # Counted in sounding frames: a late program on a busy machine leaves the sound server
        # filling gaps with silence, which proves nothing either way.
        return rec if first is not None and zs.sounding_frames(rec, first) >= frames else None
    rec = pr.wait_until(enough, timeout, 0.2)
    if rec is None:
        test.fail("%s: fewer than %d sounding frames recorded in %ss\n%s"
                  % (p.name, frames, timeout, scope.log_tail(800)))
    return rec


def render(carrier, frames, score=None):
    with pr.temp_dir("zefo-render-live-") as d:
        args = ["--carrier", repr(carrier), "--seconds", "%.10f" % (frames / RATE),
                "--wav", "o.wav"]
        if score is not None:
            with open(os.path.join(d, "s.txt"), "w") as f:
                f.write(score)
            args += ["--score", "s.txt"]
        r = rf.run_render(*args, cwd=d)
        if r.returncode != 0:
            raise RuntimeError("zefo-render failed: " + r.stderr)
        return rf.Wav(os.path.join(d, "o.wav")).samples


class LiveAgainstRender(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.display = cls.enterClassContext(disp.Display())

    def check_device_calls(self, rec, carrier, name):
        """The renderer is exact for 512-frame calls, which is what the live
        program asks for; a device that settled on another size is no fault
        of either."""
        al = zs.align(rec, carrier, RATE // 4)
        self.assertTrue(al.aligned_at_first, zs.mismatch_report(rec, carrier, al))
        if al.period != CALL:
            self.skipTest("%s: the device runs %d-frame calls, not %d" % (name, al.period, CALL))

    def assert_covered(self, rec, ref, first, what):
        """Every sounding recorded frame from the first on is a rendered
        frame, in the render's order (silence a late sound server inserts is
        skipped). Which frame the recording starts at is the sound server's
        business: under load it may lose the first buffers."""
        segs = zs.match_segments(rec, ref, first)
        self.assertTrue(segs, what + ": no recorded frame is a rendered one")
        self.assertEqual(segs[0].rec_start, first,
                         "%s: the first recorded sound is no rendered frame: %s" % (what, segs[:4]))
        matched = sum(s.length for s in segs)
        self.assertEqual(matched, zs.sounding_frames(rec, first),
                         "%s: recorded frames that are not the render's: %s" % (what, segs[:8]))
        self.assertGreaterEqual(matched, RATE)
        return segs

    def test_recorded_span_equals_the_render(self):
        for name in PROGRAMS:
            carrier = zs.CARRIERS[name]
            with self.subTest(name), sound.PulseScope() as scope, \
                    z.Program(name, self.display, home=scope.home, xdg=scope.xdg) as p:
                rec = wait_for_sound(self, p, scope, int(1.5 * RATE))
                self.check_device_calls(rec, carrier, name)
                first = zs.first_nonzero_frame(rec)
                n = zs.frames_of(rec) - first
                segs = self.assert_covered(rec, render(carrier, n + RATE), first, name)
                print("%s: %d recorded frames equal the render's: %s"
                      % (name, n, segs[:4]), file=sys.stderr)

    def test_a_message_sent_live_renders_the_same_from_a_score(self):
        carrier = zs.CARRIERS["zefo50"]
        with sound.PulseScope() as scope, \
                z.Program("zefo50", self.display, home=scope.home, xdg=scope.xdg) as p:
            before = wait_for_sound(self, p, scope, RATE)
            self.check_device_calls(before, carrier, "zefo50")
            osc.send_osc("/zefo", "ff", 1.5, 0.3)
            # The ellipse's peaks are under 0.2; the default figure's reach 0.3.
            def ellipse():
                rec = scope.samples()
                n = zs.frames_of(rec)
                return n > zs.frames_of(before) + RATE // 10 and \
                    max(zs.peaks(rec, n - RATE // 10, n)) < 0.25
            self.assertTrue(pr.wait_until(ellipse, 15, 0.2), "the message never changed the figure")
            rec = wait_for_sound(self, p, scope, zs.frames_of(scope.samples()) + RATE // 2)
        first = zs.first_nonzero_frame(rec)
        n = zs.frames_of(rec) - first

        # Where the message landed: the first call after the recording's run
        # of the unchanged figure (the live program takes messages between
        # calls). Should the sound server have dropped frames just there,
        # the calls it dropped hold no evidence either way.
        plain = zs.match_segments(rec, render(carrier, n + RATE), first)
        seen = plain[-1].ref_start + plain[-1].length
        landed = -(-seen // CALL) * CALL
        self.assertLess(seen, plain[0].ref_start + n, "the change never showed: %s" % plain[-4:])

        # A time in the call before it: taken before the call at `landed`.
        score = "%.9f /zefo ff 1.5 0.3\n" % ((landed - CALL // 2) / RATE)
        self.assert_covered(rec, render(carrier, n + RATE, score), first, "score " + score)
        print("change landed at frame %d (call %d); %d recorded frames equal the render"
              % (landed, landed // CALL, n), file=sys.stderr)


if __name__ == "__main__":
    pr.ensure_private_netns()
    unittest.main()
