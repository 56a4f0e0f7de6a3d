#!/usr/bin/env python3
"""End-to-end test of zefo-panel's tempo: a Link peer of the tests' own leads the
session, the panel joins with --link, and a one-beat sine LFO on zefo_param2 reaches a
zefo stand-in with its peaks on the peer's beats, follows a tempo change, and a recall
set to the bar starts on the bar. In a network namespace with multicast on loopback.
"""

import bisect
import json
import math
import socket
import os
import statistics
import sys
import threading
import time
import unittest
import urllib.request

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
import link_e2e as le  # noqa: E402
import panel_e2e as pe  # noqa: E402
import processes as pr  # noqa: E402
import zefo_e2e as z  # noqa: E402

NAMES = ["zefo_param1", "zefo_param2", "zefo_param3", "zefo_param4"]
# One send period at 60 messages a second.
PERIOD_MS = 1000 / 60
PARAM2 = "/zefo/in/zefo_param2"
PARAM1 = "/zefo/in/zefo_param1"
OSCQUERY_PORT = 8081


def query(path):
    with urllib.request.urlopen("http://%s:%d%s" % (pe.HOST, OSCQUERY_PORT, path), timeout=5) as r:
        return json.loads(r.read())


class Announcer:
    """Announces the inputs every half second, as zefo does."""

    def __init__(self, zefo):
        self.zefo = zefo
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self.stop.is_set():
            self.zefo.announce(",".join(NAMES))
            self.stop.wait(0.5)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def gather(zefo, action):
    """Every datagram that arrives while action runs, as (arrival, bytes); the LFO never
    falls quiet, so the end is action's."""
    # What came before is not this action's.
    zefo.sock.setblocking(False)
    try:
        while zefo.sock.recv(65536):
            pass
    except BlockingIOError:
        pass
    zefo.sock.settimeout(0.05)
    return zefo.drain_while(action, quiet=0)


def values(got, address):
    """(arrival, value) of every message to address."""
    out = []
    for at, data in got:
        addr, _, args = pe.parse_osc(data)
        if addr == address:
            out.append((at, args[0]))
    return out


def lags_ms(samples, beats):
    """How late each sample's value is against a one-beat sine whose tops fall on the
    beats, in ms: where the wave is steep, the value read back to the time it belongs to.
    Unlike fitting the tops, a sample a busy machine delayed costs only itself."""
    times = [b.seconds for b in beats]
    values = [v for _, v in samples]
    centre, swing = (max(values) + min(values)) / 2, (max(values) - min(values)) / 2
    lags = []
    for t, v in samples:
        k = bisect.bisect_right(times, t) - 1
        if k < 0 or k + 1 >= len(times):
            continue
        length = times[k + 1] - times[k]
        angle = 2 * math.pi * (t - times[k]) / length
        if abs(math.sin(angle)) < 0.5:
            continue
        slope = -swing * 2 * math.pi / length * math.sin(angle)
        lags.append((centre + swing * math.cos(angle) - v) / slope * 1000)
    return lags


def tempo_told(ws):
    """The next tempo row the panel tells its viewers."""
    while True:
        op, payload = ws.receive()
        if op == 1 and b'"type":"tempo"' in payload:
            return json.loads(payload)


class TempoTest(unittest.TestCase):
    def test_lfo_on_the_link_beat(self):
        zefo = pe.FakeZefo()
        cues = os.path.join(os.environ.get("TMPDIR", "/tmp"), "zefo-tempo-e2e-%d.json" % os.getpid())
        try:
            with le.LinkPeer(128) as peer, Announcer(zefo), pe.Panel("--link", "--cues", cues) as panel:
                self.assertTrue(pr.wait_until(lambda: "in a Link session with 1 other peer"
                                              in panel.stdout(), 20), panel.stdout())
                self.assertTrue(pr.wait_until(lambda: "4 inputs from" in panel.stdout(), 10))
                ws = pe.RawWebSocket(key=panel.key)
                self.assertEqual(ws.status, 101)
                # Whichever session the two settled on, the peer sets the tempo.
                peer.tempo(128)
                self.assertTrue(pr.wait_until(lambda: tempo_told(ws)["bpm"] == 128, 10))
                self.assertTrue(peer.wait(lambda b: b.bpm == 128 and b.peers == 1))
                ws.send(json.dumps({"lfo": "zefo_param2", "shape": "sine", "synced": True, "beats": 1,
                                    "depth": 0.5, "phase": 0}))
                # Gathered until there are values enough: a loaded machine sends fewer a second.
                samples = []
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and (not samples or len(lags_ms(samples, peer.seen())) <= 100):
                    samples += values(gather(zefo, lambda: time.sleep(3)), PARAM2)
                self.assertTrue(samples, (panel.stdout()[-2000:], panel.stderr()[-2000:]))
                span = samples[-1][0] - samples[0][0]
                self.assertLessEqual(len(samples) / span, 61, "more than 60 messages a second")
                lags = lags_ms(samples, peer.seen())
                self.assertGreater(len(lags), 100)
                med = statistics.median(lags)
                print("the LFO against the peer's beats: median %.2f ms, worst %.2f ms over %d values"
                      % (med, max(map(abs, lags)), len(lags)))
                self.assertLess(abs(med), PERIOD_MS)

                # The peer changes the tempo: within a second the LFO runs at it.
                changed = [None]

                def change():
                    changed[0] = time.monotonic()
                    peer.tempo(90)
                    time.sleep(5)
                got = gather(zefo, change)
                later = [(t, v) for t, v in values(got, PARAM2) if t > changed[0] + 1]
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and (
                        not later or len(lags_ms(later, [b for b in peer.seen() if b.bpm == 90])) <= 100):
                    later += values(gather(zefo, lambda: time.sleep(3)), PARAM2)
                lags = lags_ms(later, [b for b in peer.seen() if b.bpm == 90])
                self.assertGreater(len(lags), 100)
                self.assertLess(abs(statistics.median(lags)), PERIOD_MS)

                # A cue keeps its LFO; recalled on the bar, it starts on the bar.
                ws.send(json.dumps({"set": "zefo_param1", "value": 1.2}))
                time.sleep(0.3)
                ws.send(json.dumps({"cue": "save"}))
                ws.send(json.dumps({"quantize": "bar"}))
                ws.send(json.dumps({"set": "zefo_param1", "value": 0.3}))
                time.sleep(0.3)
                asked = [None]

                def recall():
                    asked[0] = time.monotonic()
                    ws.send(json.dumps({"cue": "recall", "n": 1}))
                    time.sleep(2.5)
                got = gather(zefo, recall)
                back = [t for t, v in values(got, PARAM1) if t > asked[0] and abs(v - 1.2) < 1e-6]
                self.assertTrue(back, "the recall never came")
                bars = [b.seconds for b in peer.seen() if b.n % 4 == 0 and b.seconds > asked[0]]
                self.assertTrue(bars)
                late_ms = (back[0] - bars[0]) * 1000
                print("recall on the bar: %.2f ms after it" % late_ms)
                self.assertGreaterEqual(late_ms, -2)
                self.assertLess(late_ms, PERIOD_MS)
                with open(cues) as f:
                    book = json.load(f)
                self.assertEqual(book["cues"][0]["lfos"]["zefo_param2"]["depth"], 0.5)

                # Other tools: the tempo and the LFO as OSCQuery nodes, written over OSC, an
                # out-of-range depth held to its range and said so in one line.
                self.assertEqual(query("/zefo/tempo?VALUE"), {"VALUE": [90]})
                osc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                osc.sendto(z.osc_message("/zefo/lfo/zefo_param2/depth", ("f", 3.0)), (pe.HOST, OSCQUERY_PORT))
                osc.sendto(z.osc_message("/zefo/lfo/zefo_param2/shape", ("s", "square")), (pe.HOST, OSCQUERY_PORT))
                osc.close()
                self.assertTrue(pr.wait_until(
                    lambda: query("/zefo/lfo/zefo_param2")["CONTENTS"]["shape"]["VALUE"] == ["square"], 5))
                self.assertEqual(query("/zefo/lfo/zefo_param2/depth?VALUE"), {"VALUE": [1]})
                self.assertIn("depth 3 held to 1", panel.stdout())

                # The peer leaves: one line, and the tempo holds.
                peer.close()
                self.assertTrue(pr.wait_until(lambda: "the tempo holds at 90 BPM" in panel.stdout(), 20),
                                panel.stdout()[-500:])
                self.assertEqual(query("/zefo/tempo?VALUE"), {"VALUE": [90]})
                ws.close()
        finally:
            zefo.close()
            if os.path.exists(cues):
                os.unlink(cues)


if __name__ == "__main__":
    pr.ensure_private_netns()
    le.multicast_on_lo()
    unittest.main(verbosity=2)
