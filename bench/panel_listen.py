#!/usr/bin/env python3
"""zefo-panel --listen, as figures: the delay from a burst's start in the sound to the first
value at zefo's port that shows it (median, 99th percentile, worst), quiet and with a busy loop
on one core, and the panel's CPU with four followers running. A private PulseAudio with a null
sink whose monitor is the panel's input, a zefo stand-in, all in a private network namespace.
The monitor is recorded too, to time each burst against the wall clock. From the top of the
tree, with the tests' harness on the path:

    PYTHONPATH=tests/harness bench/panel_listen.py [build/panel/zefo-panel] [--seconds 60]
"""

import array
import json
import math
import os
import statistics
import subprocess
import sys
import threading
import time

from zefotest import fake_zefo as fz
from zefotest import osc
from zefotest import panel as pe
from zefotest import processes as pr
from zefotest import sound

RATE = 48000
SINK = "band"
CAPTURE_PERIOD_MS = 256 / RATE * 1000
EVERY = 0.5  # a burst a beat at 120 BPM
# Each burst a little later in its beat than the last, so the bursts fall at every phase of the
# capture's period.
STAGGER = 0.0013
CENTRE = 0.2


def burst_bytes(seconds):
    """Kick-like bursts (60 Hz, held 60 ms, dying over 60 ms) every EVERY + STAGGER s."""
    one = [0.8 * (1 if t < 0.06 else math.exp(-(t - 0.06) / 0.015)) * math.sin(2 * math.pi * 60 * t)
           for t in (i / RATE for i in range(int(0.12 * RATE)))]
    out = array.array("f", bytes(4 * 2 * int(seconds * RATE)))
    at, n = 0.3, 0
    while (at + 0.12) * RATE * 2 < len(out):
        start = int(at * RATE)
        for i, v in enumerate(one):
            out[2 * (start + i)] = out[2 * (start + i) + 1] = v
        n += 1
        at += EVERY + STAGGER * (n % 7)
    return out.tobytes()


class Monitor:
    """The sink's monitor recorded, each read with its arrival time: a sample's time is the
    earliest any read allows (t_read - samples after it / RATE)."""

    def __init__(self, env):
        self.proc = subprocess.Popen(["parec", "-d", SINK + ".monitor", "--raw", "--format=float32le",
                                      "--rate=48000", "--channels=2", "--latency-msec=5"],
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.data, self.reads = bytearray(), []
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                return
            self.data += chunk
            self.reads.append((time.monotonic(), len(self.data) // 8))

    def onsets(self):
        """Wall-clock times of each burst's first sample."""
        a = array.array("f")
        a.frombytes(bytes(self.data[:len(self.data) // 8 * 8]))
        t0 = min(t - n / RATE for t, n in self.reads)
        out, quiet = [], RATE
        for i in range(0, len(a), 2):
            if abs(a[i]) > 1e-3:
                if quiet >= RATE // 10:
                    out.append(t0 + (i // 2) / RATE)
                quiet = 0
            else:
                quiet += 1
        return out

    def stop(self):
        pr.stop(self.proc, 5)


def run(panel_path, seconds, busy):
    with sound.PulseScope() as scope:
        scope.pactl("load-module", "module-null-sink", "sink_name=" + SINK, "format=float32le", "rate=48000",
                    "channels=2")
        scope.pactl("set-default-source", SINK + ".monitor")
        env = sound.scrubbed_env(scope.home, scope.xdg)
        zefo = fz.FakeZefo()
        spinner = subprocess.Popen(["sh", "-c", "while :; do :; done"]) if busy else None
        try:
            with fz.Announcer(zefo), pe.Panel("--listen", env=scope.env_for_program()) as panel:
                os.environ["ZEFO_PANEL"] = panel_path
                if not pr.wait_until(lambda: "4 inputs from" in panel.stdout(), 10):
                    raise RuntimeError(panel.stdout())
                ws = pe.RawWebSocket(key=panel.key)
                for n, band in ((1, "mid"), (2, "low"), (3, "high"), (4, "all")):
                    ws.send(json.dumps({"set": "zefo_param%d" % n, "value": CENTRE if n == 2 else 0.5}))
                    ws.send(json.dumps({"follow": "zefo_param%d" % n, "band": band, "amount": 0.5, "floor": -50,
                                        "ceiling": -10, "attack": 5, "release": 30}))
                time.sleep(0.5)
                monitor = Monitor(env)
                time.sleep(0.3)
                cpu = sound.CpuWatch(panel.proc.pid)
                got = fz.gather(zefo, lambda: subprocess.run(
                    ["pacat", "--playback", "-d", SINK, "--raw", "--format=float32le", "--rate=48000",
                     "--channels=2", "--latency-msec=10"], input=burst_bytes(seconds), env=env, check=True))
                whole, others = cpu.read()
                time.sleep(0.3)
                monitor.stop()
                ws.close()
        finally:
            if spinner:
                spinner.kill()
                spinner.wait()
            zefo.close()
    moved = [t for t, v in fz.values(got, "/zefo/in/zefo_param2") if v > CENTRE + 1e-6]
    delays = []
    for start in monitor.onsets():
        first = next((t for t in moved if t >= start), None)
        if first is not None and first - start < EVERY:
            delays.append((first - start) * 1000)
    if os.environ.get("ZEFO_BENCH_VERBOSE"):
        print(" ".join("%.1f" % d for d in delays))
    return delays, whole, others


def main():
    args = sys.argv[1:]
    seconds = 60
    if "--seconds" in args:
        i = args.index("--seconds")
        seconds = float(args[i + 1])
        del args[i:i + 2]
    panel_path = os.path.abspath(args[0]) if args else pe.panel_path()
    os.environ["ZEFO_PANEL"] = panel_path
    pr.ensure_private_netns()
    print("zefo-panel --listen, %g s of kick-like bursts every %g s; the capture's period %.2f ms"
          % (seconds, EVERY, CAPTURE_PERIOD_MS))
    for busy in (False, True):
        delays, cpu, others = run(panel_path, seconds, busy)
        if not delays:
            print("%s: no burst reached zefo's port" % ("busy" if busy else "quiet"))
            continue
        delays.sort()
        p99 = delays[min(len(delays) - 1, int(math.ceil(0.99 * len(delays))) - 1)]
        med = statistics.median(delays)
        print("%-6s burst to zefo's port over %d bursts: median %.1f ms (%.1f beyond the period), "
              "99th percentile %.1f ms (%.1f beyond), worst %.1f ms; the panel's CPU with four followers %.1f %% of a core, "
              "%.1f %% of it outside the io thread (the capture)"
              % ("busy:" if busy else "quiet:", len(delays), med, med - CAPTURE_PERIOD_MS, p99,
                 p99 - CAPTURE_PERIOD_MS, delays[-1], 100 * cpu, 100 * others))


if __name__ == "__main__":
    main()
