#!/usr/bin/env python3
"""zefo-panel --midi, as figures: the time from a MIDI message leaving a JACK
port to the datagram reaching zefo's port, over 1,000 knob moves; a recall's
first and last datagram against the fade set; the panel's CPU and memory while
a knob is turned without pause for a minute. Runs in a private network
namespace with a JACK server of its own on the dummy driver. From the top of the tree, with
the tests' harness on the path:

    PYTHONPATH=tests/harness bench/panel_midi.py [build/panel/zefo-panel] [--seconds 60]
"""

import json
import os
import statistics
import sys
import tempfile
import threading
import time

from zefotest import fake_zefo as fz
from zefotest import midi
from zefotest import osc
from zefotest import panel as pe
from zefotest import processes as pr

NAMES = "zefo_param1,zefo_param2,zefo_param3,zefo_param4"
MOVES = 1000
MOVE_GAP = 0.02  # above the 60-a-second pacing, so no move is held back
FADE = 2.0


class Receiver:
    """Every datagram at zefo's port with its arrival time, on a thread."""

    def __init__(self, zefo):
        self.zefo, self.got, self.done = zefo, [], threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        import socket
        while not self.done.is_set():
            try:
                data, _ = self.zefo.sock.recvfrom(65536)
            except socket.timeout:
                continue
            self.got.append((time.monotonic(), data))

    def take(self):
        got, self.got = self.got, []
        return got

    def stop(self):
        self.done.set()
        self.thread.join()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    args = sys.argv[1:]
    seconds = 60
    if "--seconds" in args:
        i = args.index("--seconds")
        seconds = float(args[i + 1])
        del args[i:i + 2]
    if args:
        os.environ["ZEFO_PANEL"] = os.path.abspath(args[0])
    d = tempfile.mkdtemp(prefix="zefo-bench-midi-")
    cues = os.path.join(d, "cues.json")
    with open(cues, "w") as f:
        json.dump({"fade": FADE, "cues": [
            {"name": "low", "values": {"zefo_param1": 0.1, "zefo_param3": 0.0}},
            {"name": "high", "values": {"zefo_param1": 1.5, "zefo_param3": 3.0}}],
            "midi": [{"input": "zefo_param2", "port": "jack:knobs:out", "channel": 1, "controller": 7}]}, f)
    zefo = fz.FakeZefo()
    with midi.Jack(period=64) as jack:
        knobs = midi.Knobs(jack)
        with pe.Panel("--midi", "--cues", cues, env={"JACK_DEFAULT_SERVER": jack.name}) as p:
            zefo.announce(NAMES)
            assert pr.wait_until(lambda: "4 inputs" in p.stdout(), 5), p.stdout()
            assert pr.wait_until(lambda: "opened jack:knobs:out" in p.stdout(), 10), p.stdout()
            rx = Receiver(zefo)
            try:
                # 1,000 moves, each a value the last one was not.
                lat = []
                for i in range(MOVES):
                    value = (i * 37) % 128
                    t0 = time.monotonic()
                    knobs.cc(7, value)
                    got = pr.wait_until(lambda: rx.got, 2, 0.0002)
                    if got:
                        lat.append((rx.take()[0][0] - t0) * 1000)
                    time.sleep(MOVE_GAP)
                lat.sort()
                print("MIDI to datagram, %d of %d moves: median %.2f ms, p99 %.2f ms, max %.2f ms"
                      % (len(lat), MOVES, statistics.median(lat), lat[int(len(lat) * 0.99) - 1], lat[-1]))

                # A recall from Program Change with the fade set.
                for program in (0, 1):
                    time.sleep(FADE + 0.5)
                    rx.take()
                    t0 = time.monotonic()
                    knobs.program(program)
                    time.sleep(FADE + 1.0)
                    got = [(t, osc.parse_osc(d)) for t, d in rx.take()]
                    ramp = [(t, m[2][0]) for t, m in got if m[0] == "/zefo/in/zefo_param1"]
                    print("recall of cue %d with a %.1f s fade: first datagram %.1f ms after the message, "
                          "last %.3f s after it, %d datagrams for zefo_param1, last value %r"
                          % (program + 1, FADE, (ramp[0][0] - t0) * 1000, ramp[-1][0] - t0, len(ramp),
                             ramp[-1][1]))

                # A knob turned without pause.
                pid = p.proc.pid
                rss0, cpu0, t_start = pr.rss_kib(pid), cpu_seconds(pid), time.monotonic()
                rss_max, sent, i = rss0, 0, 0
                while time.monotonic() - t_start < seconds:
                    for _ in range(20):
                        knobs.cc(7, i % 128)
                        i += 1
                    sent += 20
                    time.sleep(0.01)
                    rx.take()
                    if sent % 2000 == 0:
                        rss_max = max(rss_max, pr.rss_kib(pid))
                elapsed = time.monotonic() - t_start
                cpu = cpu_seconds(pid) - cpu0
                time.sleep(0.5)
                print("knob turned for %.0f s, %d messages (%.0f a second): panel CPU %.1f %% of a core, "
                      "memory %d KiB at the start, %d KiB at most, %d KiB at the end"
                      % (elapsed, sent, sent / elapsed, 100 * cpu / elapsed, rss0, rss_max, pr.rss_kib(pid)))
            finally:
                rx.stop()
        knobs.close()
    zefo.close()


if __name__ == "__main__":
    pr.ensure_private_netns(private_shm=True)
    main()
