#!/usr/bin/env python3
"""End-to-end test of MIDI clock leading zefo-panel's tempo: a python-rtmidi port on
a JACK dummy server sends clock at 120 and then 90 BPM, Start, Stop and Continue; the
panel's port is learned from the page; a second clock on another port is not followed;
when the pulses stop the tempo holds and the page says so. Its own network namespace.
"""

import json
import os
import sys
import threading
import time
import unittest
import urllib.request

sys.dont_write_bytecode = True
from zefotest import midi  # noqa: E402
from zefotest import panel as pe  # noqa: E402
from zefotest import processes as pr  # noqa: E402

CLOCK, START, CONTINUE, STOP = 0xF8, 0xFA, 0xFB, 0xFC
PPQ = 24
LOST = 3  # pulses a loaded machine may lose in a script
OSCQUERY_PORT = 8081
# The panel reads a pulse's time as its JACK cycle's: a period of 256 frames keeps that within a
# tenth of a BPM, where 1024 would be off by two at 120 BPM.
JACK_PERIOD = 256
SENDER_PRIORITY = 5  # below JACK's own threads


class Clock:
    """Sends clock from a port of its own at a tempo, on absolute deadlines; a script of
    bytes runs in place of the next pulses, each pulse in it taking its own period."""

    def __init__(self, jack, client, bpm):
        self.port = midi.Knobs(jack, client=client)
        self.label = self.port.label
        self.bpm = bpm
        self.silent = False
        self.lock = threading.Lock()
        self.script = []
        self.done = threading.Event()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        # A clock keeps time however busy the machine (a device, or a sequencer's real-time
        # thread): this thread too where the box lets it.
        try:
            os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(SENDER_PRIORITY))
        except PermissionError:
            pass
        due = time.monotonic()
        while not self.stopping.is_set():
            with self.lock:
                while self.script and self.script[0] != CLOCK:
                    self.port.raw([self.script.pop(0)])
                if self.script:
                    self.script.pop(0)
                    self.port.raw([CLOCK])
                elif not self.silent:
                    self.port.raw([CLOCK])
                while self.script and self.script[0] != CLOCK:
                    self.port.raw([self.script.pop(0)])
                if not self.script:
                    self.done.set()
            due += 60.0 / self.bpm / PPQ
            time.sleep(max(0.0, due - time.monotonic()))

    def run(self, script):
        with self.lock:
            self.done.clear()
            self.script = list(script)
        self.assert_done = self.done.wait(10)

    def close(self):
        self.stopping.set()
        self.thread.join()
        self.port.close()


def told(ws, until, timeout=10):
    """The first tempo row told that until accepts, or the last one told."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        op, payload = ws.receive()
        if op == 1 and b'"type":"tempo"' in payload:
            last = json.loads(payload)
            if until(last):
                return last
    return last


def node(path):
    with urllib.request.urlopen("http://%s:%d%s" % (pe.HOST, OSCQUERY_PORT, path), timeout=5) as r:
        return json.loads(r.read())


class ClockTest(unittest.TestCase):
    def test_the_tempo_follows_a_learned_clock(self):
        with pr.temp_dir("zefo-clock-e2e-") as folder, midi.Jack(JACK_PERIOD, realtime=True) as jack:
            cues = os.path.join(folder, "cues.json")
            with pe.Panel("--midi", "--cues", cues, env={"JACK_DEFAULT_SERVER": jack.name}) as panel:
                ws = pe.RawWebSocket(key=panel.key)
                self.assertEqual(ws.status, 101)
                said = lambda: panel.stdout()[-2000:] + panel.stderr()[-1000:]  # noqa: E731
                ws.send(json.dumps({"clock": "learn"}))
                self.assertTrue(told(ws, lambda t: t["clock"]["learning"])["clock"]["midi"])
                lead = Clock(jack, "clock", 120)
                self.addCleanup(lead.close)
                row = told(ws, lambda t: t["clock"]["port"] == lead.label)
                self.assertEqual(row["clock"]["port"], lead.label, said())
                # Another clock, opened after the learn, is not followed.
                other = Clock(jack, "drums", 150)
                self.addCleanup(other.close)
                self.assertTrue(pr.wait_until(lambda: "opened " + other.label in panel.stdout(), 10), said())

                for bpm in (120, 90):
                    lead.bpm = bpm
                    row = told(ws, lambda t: t["source"] == "MIDI clock" and abs(t["bpm"] - bpm) < 0.5)
                    # How steady it then stays is the sender's timing on a busy machine as much as
                    # the panel's: the unit tests and bench/bench_midi_clock.cpp measure that.
                    self.assertLess(abs(row["bpm"] - bpm), 0.5, (row, said()))
                self.assertFalse(row["writable"])
                self.assertEqual(node("/zefo/tempo")["ACCESS"], 1)

                # Start puts the beat at 0: the beat held by Stop is the pulses since.
                for pulses in (36, 12):
                    lead.run([START] + [CLOCK] * pulses + [STOP])
                    self.assertTrue(lead.assert_done)
                    # A loaded machine can lose a pulse or two between JACK ports (python-rtmidi's
                    # output), never add one; without the reset the beat would be on by 12 pulses.
                    beat = (pulses - 1) / PPQ
                    near = lambda t: beat - LOST / PPQ - 0.002 <= t["barBeat"] <= beat + 0.002  # noqa: E731
                    # Rows told before the script ran may still wait in the socket.
                    row = told(ws, lambda t: t["source"] == "MIDI clock (clock stopped)" and near(t))
                    self.assertEqual(row["source"], "MIDI clock (clock stopped)", said())
                    self.assertTrue(near(row), (row["barBeat"], beat))
                lead.run([CONTINUE, CLOCK])
                row = told(ws, lambda t: t["source"] == "MIDI clock" and t["barBeat"] > 1)
                self.assertEqual(row["source"], "MIDI clock", row)
                stops = panel.stdout().count("the MIDI clock stopped")

                # No pulses: the page says so and holds the clock's last tempo (a busy machine may
                # have held the sender back a moment before: the last such line is this one's).
                lead.silent = True
                held = "the MIDI clock stopped; the tempo holds at "
                self.assertTrue(pr.wait_until(lambda: panel.stdout().count(held) > stops, 10), said())
                row = told(ws, lambda t: t["source"] == "page (clock stopped)")
                self.assertEqual(row["source"], "page (clock stopped)", said())
                last = float(panel.stdout().rsplit(held, 1)[1].split()[0])
                self.assertAlmostEqual(row["bpm"], last, delta=0.01)
                self.assertLess(abs(last - 90), 5, said())
                self.assertTrue(row["writable"])
                ws.close()
            with open(cues) as f:
                self.assertEqual(json.load(f)["clock"], {"port": lead.label})


if __name__ == "__main__":
    pr.ensure_private_netns(private_shm=True)
    unittest.main(verbosity=2)
