#!/usr/bin/env python3
"""End-to-end test of zefo-panel --listen: a private PulseAudio with a null sink whose monitor is
the panel's sound input, a zefo stand-in reading what arrives on zefo's port. A kick-like burst
every beat moves zefo_param2 on every burst and lets it rest between; a tone in the high band
moves a high follower and nothing else; a JACK port is heard as well. In a network namespace
of its own, with a /dev/shm of its own for JACK.
"""

import array
import json
import math
import os
import socket
import subprocess
import urllib.request
import sys
import threading
import time
import unittest

sys.dont_write_bytecode = True
from zefotest import fake_zefo as fz  # noqa: E402
from zefotest import osc  # noqa: E402
from zefotest import panel as pe  # noqa: E402
from zefotest import processes as pr  # noqa: E402
from zefotest import sound  # noqa: E402
from zefotest.fake_zefo import Announcer, gather, values  # noqa: E402

RATE = 48000
OSCQUERY_PORT = 8081
SINK = "band"
PARAM = "/zefo/in/zefo_param%d"


def query(path):
    with urllib.request.urlopen("http://%s:%d%s" % (pe.HOST, OSCQUERY_PORT, path), timeout=5) as r:
        return json.loads(r.read())


def f32(v):
    return array.array("f", [v])[0]


def stereo(samples):
    """Float32 stereo bytes of mono samples."""
    a = array.array("f")
    for v in samples:
        a.append(v)
        a.append(v)
    if sys.byteorder != "little":
        a.byteswap()
    return a.tobytes()


def bursts(count, every=0.5, lead=0.3):
    """A kick-like burst every `every` seconds: 60 Hz, held 60 ms then dying away over 60 ms,
    then silence; `lead` seconds of silence first."""
    out = [0.0] * int(lead * RATE)
    for _ in range(count):
        for i in range(int(every * RATE)):
            t = i / RATE
            gain = 0.8 if t < 0.06 else 0.8 * math.exp(-(t - 0.06) / 0.015) if t < 0.12 else 0.0
            out.append(gain * math.sin(2 * math.pi * 60 * t))
    return stereo(out)


def tone(hz, seconds, amplitude=0.3):
    return stereo(amplitude * math.sin(2 * math.pi * hz * i / RATE) for i in range(int(seconds * RATE)))


def settled(zefo, got, address, centre, timeout=10):
    """got, with what arrives at address after it until a value back at centre (a loaded machine
    may be late taking the last of the sound in)."""
    deadline = time.monotonic() + timeout
    while (not got or abs(got[-1][1] - centre) > 1e-6) and time.monotonic() < deadline:
        got = got + values(zefo.drain(quiet=0.5), address)
    return got


def runs(got, centre):
    """The moves away from centre as runs of values, each ended by a value back at centre."""
    out, run = [], []
    for _, v in got:
        if abs(v - centre) > 1e-6:
            run.append(v)
        elif run:
            out.append(run)
            run = []
    return out, run


class ListenTest(unittest.TestCase):
    def setUp(self):
        self.scope = self.enterContext(sound.PulseScope())
        # A second null sink, whose monitor is the default source: what the test plays there is
        # what the panel hears.
        self.assertIsNotNone(self.scope.pactl("load-module", "module-null-sink", "sink_name=" + SINK,
                                              "format=float32le", "rate=48000", "channels=2"))
        self.assertIsNotNone(self.scope.pactl("set-default-source", SINK + ".monitor"))
        self.zefo = fz.FakeZefo()
        self.addCleanup(self.zefo.close)

    def start(self, *args):
        self.enterContext(Announcer(self.zefo))
        panel = self.enterContext(pe.Panel("--listen", *args, env=self.scope.env_for_program()))
        self.assertTrue(pr.wait_until(lambda: "4 inputs from" in panel.stdout(), 10), panel.stdout())
        self.assertIn("zefo-panel: listening to", panel.stdout())
        ws = pe.RawWebSocket(key=panel.key)
        self.assertEqual(ws.status, 101)
        self.addCleanup(ws.close)
        return panel, ws

    def play(self, data):
        """Plays data into the sink and waits until it has all been played."""
        env = sound.scrubbed_env(self.scope.home, self.scope.xdg)
        p = subprocess.run(["pacat", "--playback", "-d", SINK, "--raw", "--format=float32le", "--rate=48000",
                            "--channels=2", "--latency-msec=10"], input=data, env=env, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 0, p.stderr)

    def test_a_kick_every_beat_moves_the_input_on_every_burst_and_it_rests_between(self):
        score = os.path.join(self.enterContext(pr.temp_dir("zefo-listen-e2e-")), "show.score")
        panel, ws = self.start("--record", score)
        ws.send(json.dumps({"set": "zefo_param2", "value": 0.2}))
        ws.send(json.dumps({"follow": "zefo_param2", "band": "low", "amount": 0.5, "floor": -50, "ceiling": -10,
                            "attack": 5, "release": 60}))
        # A second apart: a burst's swing lasts some 0.5 s, so however late the panel takes the
        # levels in, each shows, and its rest after it too.
        count = 6
        got = values(gather(self.zefo, lambda: (self.play(bursts(count, every=1.0)), time.sleep(0.6))), PARAM % 2)
        got = settled(self.zefo, got, PARAM % 2, 0.2)
        moves, unfinished = runs(got, 0.2)
        why = (len(moves), [max(r) for r in moves], panel.stdout()[-800:])
        self.assertEqual(unfinished, [], why)
        self.assertEqual(len(moves), count, why)
        for run in moves:
            # Each burst swings it most of the way: a fifth of the range at least.
            self.assertGreater(max(run), 0.2 + 0.2 * 0.5 * 2, why)
        # Nothing else moved: the follower at rest sends nothing.
        self.assertEqual(values(self.zefo.drain(quiet=0.3), PARAM % 2), [])
        # The record holds what zefo received, the follower's moves among them.
        with open(score) as f:
            recorded = [f32(float(line.split()[-1])) for line in f if " /zefo/in/zefo_param2 f " in line]
        self.assertEqual(recorded[-len(got):], [f32(v) for _, v in got])

    def test_a_tone_in_the_high_band_moves_only_a_high_follower(self):
        cues = os.path.join(self.enterContext(pr.temp_dir("zefo-listen-e2e-")), "cues.json")
        panel, ws = self.start(SINK + ".monitor", "--cues", cues)
        centres = {2: 0.2, 3: 0.5, 4: 0.5}
        for n, band in ((3, "low"), (4, "mid")):
            ws.send(json.dumps({"set": "zefo_param%d" % n, "value": centres[n]}))
            ws.send(json.dumps({"follow": "zefo_param%d" % n, "band": band, "amount": 0.5, "floor": -40,
                                "ceiling": -20, "attack": 5, "release": 30}))
        # The high one from an OSC tool, through OSCQuery, an amount out of range held to it.
        ws.send(json.dumps({"set": "zefo_param2", "value": centres[2]}))
        tool = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(tool.close)
        for field, arg in (("band", ("s", "high")), ("floor", ("f", -40.0)), ("ceiling", ("f", -20.0)),
                           ("attack", ("i", 5)), ("release", ("i", 30)), ("amount", ("f", 3.0))):
            tool.sendto(osc.osc_message("/zefo/follow/zefo_param2/" + field, arg), (pe.HOST, OSCQUERY_PORT))
        self.assertTrue(pr.wait_until(lambda: "follower on zefo_param2: amount 3 held to 1" in panel.stdout(), 5),
                        panel.stdout()[-800:])
        ws.send(json.dumps({"follow": "zefo_param2", "amount": 0.5}))
        self.assertEqual(query("/zefo/follow/zefo_param2/band?VALUE"), {"VALUE": ["high"]})
        self.assertTrue(pr.wait_until(lambda: query("/zefo/follow/zefo_param2/amount?VALUE") == {"VALUE": [0.5]}, 5))
        # A hat's 12 kHz at -13.5 dB: the mid band hears it 38 dB down, below the floor. Meanwhile a
        # viewer is told the bands' levels and the follower's swing.
        watch = pe.RawWebSocket(key=panel.key)
        self.addCleanup(watch.close)
        told = []

        def play_and_watch():
            player = threading.Thread(target=self.play, args=(tone(12000, 1.0),))
            player.start()
            watch.sock.settimeout(5)
            deadline = time.monotonic() + 10
            while not told and time.monotonic() < deadline:
                op, payload = watch.receive()
                m = json.loads(payload) if op == 1 else {}
                if m.get("type") == "levels" and m["levels"][3] > -20 and m["swings"].get("zefo_param2", 0) > 0.2:
                    told.append(m)
            player.join()
            time.sleep(0.5)
        got = gather(self.zefo, play_and_watch)
        self.assertTrue(told, "no viewer was told the high band's level and the swing")
        self.assertLess(told[0]["levels"][1], -60)
        moved = {n: [v for _, v in values(got, PARAM % n) if abs(v - centres[n]) > 1e-6] for n in centres}
        high = settled(self.zefo, values(got, PARAM % 2), PARAM % 2, centres[2])
        self.assertTrue(moved[2] and max(moved[2]) > centres[2] + 0.3, (moved, panel.stdout()[-800:]))
        self.assertEqual((moved[3], moved[4]), ([], []))
        # And back to its centre once the tone ends.
        self.assertAlmostEqual(high[-1][1], centres[2], places=6)
        # A cue keeps the followers, about their centres.
        ws.send(json.dumps({"cue": "save"}))
        self.assertTrue(pr.wait_until(lambda: "followers" in pr.read_text(cues) if os.path.exists(cues) else False, 5))
        cue = json.loads(pr.read_text(cues))["cues"][0]
        self.assertEqual({k: v["band"] for k, v in cue["followers"].items()},
                         {"zefo_param2": "high", "zefo_param3": "low", "zefo_param4": "mid"})
        self.assertAlmostEqual(cue["values"]["zefo_param2"], centres[2], places=6)


class ListenToJack(unittest.TestCase):
    """--listen jack:PORT: a JACK port of the test's own on a server on the dummy driver."""

    def test_a_jack_port_is_heard_and_heard_again_once_its_server_is_back(self):
        from zefotest import midi
        server = midi.Jack()
        server.__enter__()
        self.addCleanup(lambda: server.__exit__())
        playing = threading.Event()
        client = self.tone_client(server, playing)
        zefo = fz.FakeZefo()
        self.addCleanup(zefo.close)
        self.enterContext(Announcer(zefo))
        panel = self.enterContext(pe.Panel("--listen", "jack:tone:out", env=server.env()))
        self.assertTrue(pr.wait_until(lambda: "4 inputs from" in panel.stdout(), 10), panel.stdout())
        self.assertIn("listening to sound input jack:tone:out", panel.stdout())
        ws = pe.RawWebSocket(key=panel.key)
        self.addCleanup(ws.close)
        ws.send(json.dumps({"set": "zefo_param2", "value": 0.2}))
        ws.send(json.dumps({"follow": "zefo_param2", "band": "low", "amount": 0.5, "attack": 5, "release": 30}))
        self.assert_heard(zefo, playing, panel)

        # The server goes in the middle of the tone: one line, the input back at its centre, and the
        # panel runs on; the same server back, and it hears again.
        zefo.drain()
        playing.set()
        self.assertTrue(pr.wait_until(lambda: any(v > 0.5 for _, v in values(zefo.drain(quiet=0.1), PARAM % 2)), 10))
        client.close()
        server.__exit__()
        playing.clear()
        self.assertTrue(pr.wait_until(lambda: "jack:tone:out is gone" in panel.stdout(), 10), panel.stdout()[-800:])
        self.assertAlmostEqual(settled(zefo, [], PARAM % 2, 0.2)[-1][1], 0.2, places=6)
        again = midi.Jack()
        again.name = server.name
        again.__enter__()
        self.addCleanup(lambda: again.__exit__())
        self.tone_client(again, playing)
        self.assertTrue(pr.wait_until(lambda: "jack:tone:out is back" in panel.stdout(), 15), panel.stdout()[-800:])
        self.assert_heard(zefo, playing, panel)
        self.assertIsNone(panel.poll())
        # The retries while it was gone are quiet.
        self.assertEqual((panel.stdout() + panel.stderr()).count("jack:tone:out is gone"), 1)
        self.assertNotIn("Cannot connect", panel.stderr())

    def tone_client(self, server, playing):
        """A JACK client "tone" whose port "out" plays a 60 Hz sine while playing is set."""
        import jack as jackclient
        import numpy
        os.environ["JACK_DEFAULT_SERVER"] = server.name
        client = jackclient.Client("tone", no_start_server=True)
        self.addCleanup(client.close)
        out = client.outports.register("out")
        phase = [0.0]

        @client.set_process_callback
        def process(frames):
            t = phase[0] + numpy.arange(frames) / client.samplerate
            out.get_array()[:] = 0.8 * numpy.sin(2 * numpy.pi * 60 * t) if playing.is_set() else 0
            phase[0] = t[-1] + 1 / client.samplerate

        client.activate()
        return client

    def assert_heard(self, zefo, playing, panel):
        def tone():
            playing.set()
            time.sleep(1)
            playing.clear()
            time.sleep(0.6)
        got = settled(zefo, values(gather(zefo, tone), PARAM % 2), PARAM % 2, 0.2)
        self.assertTrue(got and max(v for _, v in got) > 0.5, (got[-5:], panel.stdout()[-800:]))
        self.assertAlmostEqual(got[-1][1], 0.2, places=6)


class ListenWithoutADevice(unittest.TestCase):
    def test_no_sound_input_is_one_line_and_the_panel_runs_on(self):
        zefo = fz.FakeZefo()
        self.addCleanup(zefo.close)
        with pr.temp_dir("zefo-listen-e2e-") as root:
            home, xdg = pr.private_dirs(root)
            # ALSA's default is a sound server that is not there.
            with open(os.path.join(home, ".asoundrc"), "w") as f:
                f.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
            with Announcer(zefo), pe.Panel("--listen", env={"HOME": home, "XDG_RUNTIME_DIR": xdg}) as panel:
                self.assertTrue(pr.wait_until(lambda: "4 inputs from" in panel.stdout(), 10), panel.stdout())
                said = [line for line in panel.stdout().splitlines() if "cannot listen" in line]
                self.assertEqual(len(said), 1, panel.stdout())
                ws = pe.RawWebSocket(key=panel.key)
                self.addCleanup(ws.close)
                ws.send(json.dumps({"set": "zefo_param1", "value": 0.7}))
                self.assertTrue(pr.wait_until(lambda: any(abs(v - 0.7) < 1e-6 for _, v in
                                                          values(zefo.drain(quiet=0.1), PARAM % 1)), 5))


if __name__ == "__main__":
    pr.ensure_private_netns(private_shm=True)
    unittest.main(verbosity=2)
