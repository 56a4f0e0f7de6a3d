"""A stand-in for zefo on its OSC ports, for the panel's tests: it announces
its inputs as zefo does and keeps every datagram the panel sends it.

    zefo = FakeZefo()                   # binds zefo's input port
    zefo.announce("zefo_param1,zefo_param2")
    zefo.drain() -> [(arrival, datagram)]
    with Announcer(zefo): ...           # announces NAMES every half second
    values(gather(zefo, action), PARAM2) -> [(arrival, value)] sent while action ran
"""

import socket
import threading
import time

from zefotest.osc import HOST, osc_bundle, osc_message, parse_osc
from zefotest.panel import OSC_PORT, ZEFO_PORT

# The inputs zefo50 announces, and the addresses of three.
NAMES = ["zefo_param1", "zefo_param2", "zefo_param3", "zefo_param4"]
PARAM2 = "/zefo/in/zefo_param2"
PARAM1 = "/zefo/in/zefo_param1"
PARAM3 = "/zefo/in/zefo_param3"


class FakeZefo:
    """zefo's OSC ports without zefo: announces from the input port and keeps
    every datagram that arrives there."""

    def __init__(self, port=ZEFO_PORT, host=HOST):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, port))
        self.sock.settimeout(0.05)

    def announce(self, names, to=OSC_PORT):
        if isinstance(names, str):
            names = names.encode("latin-1")
        msg = osc_message("/zefo/out/inputs", ("s", names))
        self.sock.sendto(osc_bundle(msg), (HOST, to))

    def drain(self, quiet=0.3):
        """Every datagram until none came for `quiet` seconds, as (time, bytes)."""
        return self.drain_while(lambda: None, quiet)

    def drain_while(self, action, quiet=0.3):
        """Like drain, receiving on a thread of its own while action runs, so
        arrival times are true."""
        import threading
        got = []
        done = threading.Event()

        def receive():
            last = time.monotonic()
            while not done.is_set() or time.monotonic() - last < quiet:
                try:
                    data, _ = self.sock.recvfrom(65536)
                except socket.timeout:
                    continue
                last = time.monotonic()
                got.append((last, data))
        t = threading.Thread(target=receive)
        t.start()
        try:
            action()
        finally:
            done.set()
            t.join()
        return got

    def close(self):
        self.sock.close()


def announcement(names):
    if isinstance(names, str):
        names = names.encode("latin-1")
    return osc_bundle(osc_message("/zefo/out/inputs", ("s", names)))


def announce_fresh_names(count=5000, per=62):
    """`count` announcements of `per` names never announced before, paced so that the panel
    takes them rather than the kernel dropping them."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for i in range(count):
        names = ",".join("n%d_%d_%s" % (i, k, "x" * 40) for k in range(per))
        sock.sendto(announcement(names), (HOST, OSC_PORT))
        if i % 200 == 0:
            time.sleep(0.02)
    sock.close()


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
        addr, _, args = parse_osc(data)
        if addr == address:
            out.append((at, args[0]))
    return out
