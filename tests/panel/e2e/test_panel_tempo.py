#!/usr/bin/env python3
"""End-to-end test of zefo-panel's tempo: a Link peer of the tests' own leads the
session, the panel joins with --link, and a one-beat sine LFO on zefo_param2 reaches a
zefo stand-in with its peaks on the peer's beats, follows a tempo change, and a recall
set to the bar starts on the bar. In a network namespace with multicast on loopback.
"""

import json
import socket
import os
import statistics
import sys
import time
import unittest
import urllib.request

sys.dont_write_bytecode = True
from zefotest import fake_zefo as fz  # noqa: E402
from zefotest import link  # noqa: E402
from zefotest import osc  # noqa: E402
from zefotest import panel as pe  # noqa: E402
from zefotest import processes as pr  # noqa: E402
from zefotest.fake_zefo import PARAM1, PARAM2, Announcer, gather, values
from zefotest.link import lags_ms
from zefotest.panel import PERIOD_MS, tempo_told

OSCQUERY_PORT = 8081


def query(path):
    with urllib.request.urlopen("http://%s:%d%s" % (pe.HOST, OSCQUERY_PORT, path), timeout=5) as r:
        return json.loads(r.read())


class TempoTest(unittest.TestCase):
    def test_lfo_on_the_link_beat(self):
        zefo = fz.FakeZefo()
        cues = os.path.join(os.environ.get("TMPDIR", "/tmp"), "zefo-tempo-e2e-%d.json" % os.getpid())
        try:
            with link.LinkPeer(128) as peer, Announcer(zefo), pe.Panel("--link", "--cues", cues) as panel:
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
                sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                sender.sendto(osc.osc_message("/zefo/lfo/zefo_param2/depth", ("f", 3.0)), (pe.HOST, OSCQUERY_PORT))
                sender.sendto(osc.osc_message("/zefo/lfo/zefo_param2/shape", ("s", "square")), (pe.HOST, OSCQUERY_PORT))
                sender.close()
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
    link.multicast_on_lo()
    unittest.main(verbosity=2)
