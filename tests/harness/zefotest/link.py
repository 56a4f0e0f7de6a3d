"""Ableton Link in the end-to-end tests: multicast on the namespace's loopback,
and link_peer (a Link peer of the tests' own) driven from Python.

    pr.ensure_private_netns()
    multicast_on_lo()
    with LinkPeer(128) as peer:
        peer.wait(lambda b: b.peers == 1)
        peer.tempo(140)
        peer.beats -> [Beat(n, seconds, bpm, peers), ...]   # seconds: CLOCK_MONOTONIC
    lags_ms(samples, beats) -> how late each value of a one-beat sine is, in ms

Environment
    ZEFO_LINK_PEER   path of link_peer
"""

import bisect
import collections
import math
import os
import subprocess
import threading
import time

Beat = collections.namedtuple("Beat", "n seconds bpm peers")


def multicast_on_lo():
    """Link finds its peers by multicast: loopback carries it once allowed to, with a route."""
    subprocess.run(["ip", "link", "set", "lo", "multicast", "on"], check=True)
    subprocess.run(["ip", "route", "add", "224.0.0.0/4", "dev", "lo"], check=True)


def peer_path():
    return os.environ["ZEFO_LINK_PEER"]


class LinkPeer:
    """link_peer at a tempo; every beat it prints is read as it comes."""

    def __init__(self, bpm):
        self.bpm = bpm
        self.proc = None
        self.beats = []
        self.lock = threading.Lock()
        self.reader = None

    def __enter__(self):
        self.proc = subprocess.Popen([peer_path(), str(self.bpm)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        return self

    def _read(self):
        for line in self.proc.stdout:
            word, n, seconds, bpm, peers = line.split()
            if word == "beat":
                with self.lock:
                    self.beats.append(Beat(int(n), float(seconds), float(bpm), int(peers)))

    def tempo(self, bpm):
        self.proc.stdin.write("tempo %s\n" % bpm)
        self.proc.stdin.flush()

    def seen(self):
        with self.lock:
            return list(self.beats)

    def wait(self, predicate, timeout=20):
        """The first beat from now on that satisfies predicate, or None."""
        start = len(self.seen())
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for b in self.seen()[start:]:
                if predicate(b):
                    return b
            time.sleep(0.05)
        return None

    def close(self):
        """Asks the peer to leave; its exit status."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
            except BrokenPipeError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(5)
        return self.proc.returncode

    def __exit__(self, *exc):
        self.close()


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
