#!/usr/bin/env python3
"""End-to-end test of zefo-panel's MIDI ports: a JACK client of the test's own (the
python JACK client, as a USB-to-JACK bridge is one) lets its output port go and makes
it again while it stays the same client, the way a bridge does after a USB glitch;
the panel opens the port again and its knobs move zefo's inputs again. A stand-in
zefo keeps every datagram. Its own network namespace and JACK server.
"""

import json
import os
import sys
import threading
import unittest

sys.dont_write_bytecode = True
from zefotest import fake_zefo as fz  # noqa: E402
from zefotest import midi  # noqa: E402
from zefotest import panel as pe  # noqa: E402
from zefotest import processes as pr  # noqa: E402
import test_panel_cues as tc  # noqa: E402

CLIENT = "bridge"
LABEL = "jack:%s:out" % CLIENT
OPENED = "zefo-panel: MIDI: opened " + LABEL
WENT = "zefo-panel: MIDI: %s went away" % LABEL


class Bridge:
    """A JACK client with one MIDI output that it can unregister and register again under the
    same name while the client, and so its uuid, stays."""

    def __init__(self, server):
        import jack
        os.environ["JACK_DEFAULT_SERVER"] = server.name
        self.client = jack.Client(CLIENT, no_start_server=True)
        # The process callback and a re-plug take turns on the port.
        self.lock = threading.Lock()
        self.pending = []
        self.port = self.client.midi_outports.register("out")
        self.client.set_process_callback(self._process)
        self.client.activate()

    def _process(self, frames):
        # A cycle the port is being made again in sends nothing; what waits goes in the next.
        if not self.lock.acquire(blocking=False):
            return
        try:
            self.port.clear_buffer()
            while self.pending:
                self.port.write_midi_event(0, self.pending.pop(0))
        finally:
            self.lock.release()

    def cc(self, controller, value, channel=1):
        with self.lock:
            self.pending.append(bytes([0xB0 | (channel - 1), controller, value]))

    def replug(self):
        with self.lock:
            uuid = self.port.uuid
            self.port.unregister()
            self.port = self.client.midi_outports.register("out")
            return uuid, self.port.uuid

    def close(self):
        self.client.deactivate()
        self.client.close()


class PortsMadeAgain(unittest.TestCase):
    def test_a_port_its_client_makes_again_is_opened_again(self):
        with pr.temp_dir("zefo-midi-e2e-") as folder, midi.Jack(tc.JACK_PERIOD) as server:
            cues = os.path.join(folder, "cues.json")
            with open(cues, "w") as f:
                json.dump({"midi": [{"input": "zefo_param3", "port": LABEL, "channel": 1, "controller": 74}]}, f)
            zefo = fz.FakeZefo()
            self.addCleanup(zefo.close)
            bridge = Bridge(server)
            self.addCleanup(bridge.close)
            with pe.Panel("--midi", "--cues", cues, env={"JACK_DEFAULT_SERVER": server.name}) as panel:
                zefo.announce(",".join(tc.NAMES))
                self.assertTrue(pr.wait_until(lambda: "4 inputs" in panel.stdout(), 5), panel.stdout())
                self.assertTrue(pr.wait_until(lambda: OPENED in panel.stdout(), 10), panel.stdout())
                zefo.drain()
                # zefo_param3 runs 0 to 3: each round turns the knob to the other end.
                for rounds, value in enumerate((127, 0, 127), start=1):
                    if rounds > 1:
                        before, after = bridge.replug()
                        # The same client: JACK gives the port its slot, and so its uuid, again.
                        self.assertEqual(before, after)
                        self.assertTrue(pr.wait_until(lambda: panel.stdout().count(OPENED) == rounds, 10),
                                        panel.stdout())
                        self.assertEqual(panel.stdout().count(WENT), rounds - 1, panel.stdout())
                    want = 3.0 if value else 0.0
                    got = tc.heard_until(zefo, lambda: bridge.cc(74, value), tc.last_is("/zefo/in/zefo_param3", want))
                    self.assertEqual(got.get("/zefo/in/zefo_param3", [(0, None)])[-1][1], want,
                                     (rounds, panel.stdout()))
                self.assertEqual(panel.stop(), 0)


if __name__ == "__main__":
    pr.ensure_private_netns(private_shm=True)
    unittest.main(verbosity=2)
