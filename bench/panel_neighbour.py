#!/usr/bin/env python3
"""What an unfriendly neighbour without the key gets from zefo-panel, as
figures: keyed page loads under a keyless crowd, memory under announcements of
fresh names and under a flood, bytes pushed to a viewer for identical
announcements, and stderr lines for refused ones. Runs in a private network
namespace; give the panel binaries to compare. From the top of the tree, with the tests'
harness on the path:

    PYTHONPATH=tests/harness bench/panel_neighbour.py build/panel/zefo-panel [other/zefo-panel ...]
"""

import os
import socket
import sys
import time

from zefotest import fake_zefo as fz
from zefotest import load
from zefotest import panel as pe
from zefotest import processes as pr

NAMES = "zefo_param1,zefo_param2,zefo_param3,zefo_param4"
CROWD = ["127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"]


def started(binary):
    os.environ["ZEFO_PANEL"] = binary
    p = pe.Panel().__enter__()
    zefo = fz.FakeZefo()
    zefo.announce(NAMES)
    pr.wait_until(lambda: "4 inputs" in p.stdout(), 5)
    return p, zefo


def keyed_loads(binary):
    p, zefo = started(binary)
    try:
        with load.KeylessCrowd(CROWD, 100) as crowd:
            pr.wait_until(lambda: crowd.opened >= 400, 20)
            ok = 0
            for _ in range(20):
                try:
                    ok += pe.http_status("/?key=" + p.key) == 200
                except OSError:
                    pass
        return "%d of 20" % ok
    finally:
        p.__exit__()
        zefo.close()


def memory(binary):
    p, zefo = started(binary)
    try:
        pid = p.proc.pid
        start = pr.rss_kib(pid)
        fz.announce_fresh_names()
        time.sleep(1)
        fresh = pr.rss_kib(pid)
        zefo.announce(NAMES)
        time.sleep(0.5)
        real_four = pr.rss_kib(pid)
        flood_from = pr.rss_kib(pid)
        flood = load.udp_flood(fz.announcement(NAMES), 15)
        most = 0
        while any(f.poll() is None for f in flood):
            most = max(most, pr.rss_kib(pid))
            time.sleep(0.1)
        time.sleep(2)
        after = pr.rss_kib(pid)
        return ("RSS %d MiB at start; %d MiB after 5,000 fresh-name announcements (+%d), %d after the real "
                "four again; 15 s flood of one announcement from 2 senders: from %d MiB to a peak of %d MiB, "
                "%d MiB 2 s after"
                % (start // 1024, fresh // 1024, (fresh - start) // 1024, real_four // 1024, flood_from // 1024,
                   most // 1024, after // 1024))
    finally:
        p.__exit__()
        zefo.close()


def pushes_and_lines(binary):
    p, zefo = started(binary)
    try:
        ws = pe.RawWebSocket(cookie_key=p.key, origin="http://127.0.0.1:8080")
        drain = lambda s: sum(len(pl) for pl in receive_for(ws, s))  # noqa: E731
        drain(0.5)
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        datagram = fz.announcement(NAMES)
        sent = load.repeat_on_a_thread(lambda: sock.sendto(datagram, (pe.HOST, pe.OSC_PORT)), 43, 10)
        pushed = drain(10)
        n = sent.join_count()
        ws.close()
        before = p.stderr().count("\n")
        bad = fz.announcement("bad name")
        t0 = time.monotonic()
        for _ in range(2000):
            sock.sendto(bad, (pe.HOST, pe.OSC_PORT))
        spent = time.monotonic() - t0
        time.sleep(2.5)
        lines = p.stderr().count("\n") - before
        sock.close()
        return ("%d identical announcements in 10 s (%.0f B/s in): %d bytes pushed to the viewer (%.0f B/s); "
                "2,000 refused announcements sent in %.2f s: %d stderr lines"
                % (n, n * len(datagram) / 10, pushed, pushed / 10, spent, lines))
    finally:
        p.__exit__()
        zefo.close()


def receive_for(ws, seconds):
    deadline = time.monotonic() + seconds
    ws.sock.settimeout(0.1)
    while time.monotonic() < deadline:
        try:
            yield ws.receive()[1]
        except socket.timeout:
            pass


def main():
    for binary in sys.argv[1:]:
        binary = os.path.abspath(binary)
        print(binary)
        print("  keyed page loads under 4 x 100 keyless sockets:", keyed_loads(binary), flush=True)
        print("  memory:", memory(binary), flush=True)
        print("  pushes and lines:", pushes_and_lines(binary), flush=True)


if __name__ == "__main__":
    pr.ensure_private_netns()
    main()
