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
from zefotest.fake_zefo import PARAM1, PARAM2, PARAM3, Announcer, gather, values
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
                # On the bar and no other beat: how close to it is the benchmark's to say, since a
                # busy machine may wake the panel late.
                beat_ms = 60000 / 90
                self.assertGreaterEqual(late_ms, -2)
                self.assertLess(late_ms, beat_ms / 2)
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


class HeldRecallsAndHandEdits(unittest.TestCase):
    """The page's own tempo (no Link): recalls held for the bar, and the cues file edited by hand."""

    def setUp(self):
        self.zefo = fz.FakeZefo()
        self.addCleanup(self.zefo.close)
        self.dir = self.enterContext(pr.temp_dir("zefo-tempo-e2e-"))
        self.cues = os.path.join(self.dir, "cues.json")

    def start(self):
        self.enterContext(Announcer(self.zefo))
        panel = self.enterContext(pe.Panel("--cues", self.cues))
        self.assertTrue(pr.wait_until(lambda: "4 inputs from" in panel.stdout(), 10), panel.stdout())
        ws = pe.RawWebSocket(key=panel.key)
        self.assertEqual(ws.status, 101)
        self.addCleanup(ws.close)
        return panel, ws

    def book(self):
        try:
            with open(self.cues) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def edit(self, book):
        """As a text editor saves it, in place."""
        with open(self.cues, "w") as f:
            json.dump(book, f, indent=2)

    def early_in_a_bar(self, panel):
        """Waits for the tempo row to say the bar has just begun, so a recall asked for now waits
        for the next bar, beats away. A socket of its own, read all along: no row in it is stale."""
        watch = pe.RawWebSocket(key=panel.key)
        try:
            watch.sock.settimeout(5)
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                if 0.1 <= tempo_told(watch)["barBeat"] <= 1.2:
                    return
            self.fail("the bar's beat never told")
        finally:
            watch.close()

    def caught_up(self, ws, value):
        """Once zefo has a move sent after them, the panel has taken the messages before it on
        this socket: a busy machine may otherwise read a file edited later first."""
        ws.send(json.dumps({"set": "zefo_param3", "value": value}))
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            for _, data in self.zefo.drain(quiet=0.1):
                address, _, args = osc.parse_osc(data)
                if address == PARAM3 and abs(args[0] - value) < 1e-6:
                    return
        self.fail("zefo_param3 %s never reached zefo" % value)

    def landed(self, panel, want, timeout=15):
        """The first value of zefo_param1 in want that reaches zefo, and when it arrived."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for at, data in self.zefo.drain(quiet=0.1):
                address, _, args = osc.parse_osc(data)
                if address == PARAM1 and any(abs(args[0] - w) < 1e-6 for w in want):
                    return round(args[0], 6), at
        self.fail("none of %s reached zefo\n%s" % (want, panel.stderr()[-800:]))

    def test_a_recall_held_for_the_bar_is_of_the_cue_asked_for(self):
        panel, ws = self.start()
        for v in (0.2, 0.4, 0.6):
            ws.send(json.dumps({"set": "zefo_param1", "value": v}))
            ws.send(json.dumps({"cue": "save"}))
        ws.send(json.dumps({"set": "zefo_param1", "value": 1.0}))
        for m in ({"tempo": 40}, {"quantize": "bar"}, {"fade": 0}):
            ws.send(json.dumps(m))
        self.assertTrue(pr.wait_until(lambda: [round(c["values"]["zefo_param1"], 6) for c in self.book().get("cues", [])]
                                      == [0.2, 0.4, 0.6], 5), self.book())
        # The hand's last move is the last of zefo_param1 to go out: once it is in, none is left.
        self.landed(panel, [1.0])

        # Cue 2 asked for, cue 1 deleted at once: cue 2 (0.4) lands on the bar, not the new cue 2.
        self.early_in_a_bar(panel)
        ws.send(json.dumps({"cue": "recall", "n": 2}))
        ws.send(json.dumps({"cue": "delete", "n": 1}))
        self.assertEqual(self.landed(panel, [0.4, 0.6])[0], 0.4)

        # A hand edit read before the bar puts a cue in front of the one asked for: still that one.
        self.assertTrue(pr.wait_until(lambda: len(self.book().get("cues", [])) == 2, 5), self.book())
        self.zefo.drain()
        self.early_in_a_bar(panel)
        ws.send(json.dumps({"cue": "recall", "n": 2}))  # 0.6
        self.caught_up(ws, 2.5)
        book = self.book()
        book["cues"].insert(0, {"name": "hand", "values": {"zefo_param1": 1.2}})
        self.edit(book)
        ws.send(json.dumps({"fade": 0}))  # read first, as every cue message is
        self.assertEqual(self.landed(panel, [0.4, 0.6, 1.2])[0], 0.6)

        # The cue asked for deleted before the bar: nothing lands, one line says so.
        self.early_in_a_bar(panel)
        ws.send(json.dumps({"cue": "recall", "n": 1}))  # hand, 1.2
        ws.send(json.dumps({"cue": "delete", "n": 1}))
        said = "cue 1 was deleted before its recall was due: not recalled"
        self.assertTrue(pr.wait_until(lambda: said in panel.stderr(), 15), panel.stderr()[-800:])
        got = [osc.parse_osc(d) for _, d in self.zefo.drain(quiet=0.5)]
        self.assertEqual([args for address, _, args in got if address == PARAM1], [])
        self.assertEqual(panel.stderr().count(said), 1)

    def test_a_hand_edit_of_the_tempo_keys_reaches_the_tempo_row_and_the_recall(self):
        self.edit({"cues": [{"values": {"zefo_param1": 1.2}}], "fade": 2, "tempo": 120})
        panel, ws = self.start()
        ws.sock.settimeout(5)
        row = tempo_told(ws)
        self.assertEqual((row["bpm"], row["fadeUnit"], row["clock"]["port"]), (120, "s", None))
        ws.send(json.dumps({"set": "zefo_param1", "value": 0.2}))
        self.edit({"cues": [{"values": {"zefo_param1": 1.2}}], "fade": 2, "fadeUnit": "beats", "tempo": 60,
                   "clock": {"port": "jack:clock"}})
        # The recall reads the edit first: 2 beats at 60 BPM are 2 s, as the page then says.
        asked = time.monotonic()
        ws.send(json.dumps({"cue": "recall", "n": 1}))
        _, ended = self.landed(panel, [1.2])
        self.assertGreater(ended - asked, 1.6, "the fade took 2 beats at 120 BPM, not at 60")
        self.assertTrue(pr.wait_until(lambda: (lambda r: (r["bpm"], r["fadeUnit"], r["clock"]["port"]))(tempo_told(ws))
                                      == (60, "beats", "jack:clock"), 5))
        self.assertEqual(query("/zefo/tempo?VALUE"), {"VALUE": [60]})

    def test_a_tempo_not_yet_written_is_kept_through_a_hand_edit_of_another_key(self):
        self.edit({"cues": [{"name": "a", "values": {"zefo_param1": 1.2}}]})
        panel, ws = self.start()
        # Renamed by hand; the panel reads it when it next writes: for the tempo set now.
        self.edit({"cues": [{"name": "hand", "values": {"zefo_param1": 1.2}}]})
        ws.send(json.dumps({"tempo": 90}))
        self.assertTrue(pr.wait_until(lambda: (self.book().get("tempo"), [c.get("name") for c in self.book()["cues"]])
                                      == (90, ["hand"]), 5), self.book())
        self.assertIn("changed on disk: read again", panel.stderr())
        ws.sock.settimeout(5)
        self.assertTrue(pr.wait_until(lambda: tempo_told(ws)["bpm"] == 90, 5))


if __name__ == "__main__":
    pr.ensure_private_netns()
    link.multicast_on_lo()
    unittest.main(verbosity=2)
