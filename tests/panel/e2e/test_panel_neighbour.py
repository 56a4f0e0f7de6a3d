#!/usr/bin/env python3
"""End-to-end tests of zefo-panel against an unfriendly neighbour without the
key: a crowd of idle connections from several addresses, announcements from
strangers and floods of them, and WebSocket frames cut or packed unusually.
No browser: raw sockets from several 127.0.0.x source addresses."""

import json
import os
import socket
import sys
import time
import unittest

sys.dont_write_bytecode = True
from zefotest import fake_zefo as fz  # noqa: E402
from zefotest import load  # noqa: E402
from zefotest import osc  # noqa: E402
from zefotest import panel as pe  # noqa: E402
from zefotest import processes as pr  # noqa: E402

NAMES = "zefo_param1,zefo_param2,zefo_param3,zefo_param4"
CROWD = ["127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"]
FIGURE_BYTES = 3840 // 2 * 2 * 4  # every second frame's x and y as 32-bit floats


def pushed_bytes(ws, seconds):
    """Every payload byte the panel pushes to ws for `seconds`."""
    total = 0
    deadline = time.monotonic() + seconds
    ws.sock.settimeout(0.1)
    while time.monotonic() < deadline:
        try:
            _, payload = ws.receive()
            total += len(payload)
        except socket.timeout:
            pass
    return total


def udp_bound(port):
    """The local addresses UDP sockets are bound to on port, from /proc."""
    found = []
    with open("/proc/net/udp") as f:
        for line in list(f)[1:]:
            local = line.split()[1]
            addr, p = local.split(":")
            if int(p, 16) == port:
                found.append(socket.inet_ntoa(bytes.fromhex(addr)[::-1]))
    return found


class Neighbour(unittest.TestCase):

    def setUp(self):
        self.zefo = fz.FakeZefo()
        # Cleanups run even when a set-up fails, which frees zefo's port for the next test.
        self.addCleanup(self.zefo.close)
        self.panel = self.enterContext(pe.Panel())
        self.zefo.announce(NAMES)
        self.assertTrue(pr.wait_until(lambda: "4 inputs from 127.0.0.1" in self.panel.stdout(), 5),
                        self.panel.stdout())

    def socket(self, **kw):
        ws = pe.RawWebSocket(cookie_key=self.panel.key, origin="http://127.0.0.1:8080", **kw)
        self.assertEqual(ws.status, 101, ws.head)
        return ws

    def test_keyed_page_loads_get_in_while_four_addresses_hold_a_hundred_idle_sockets_each(self):
        with load.KeylessCrowd(CROWD, 100) as crowd:
            self.assertTrue(pr.wait_until(lambda: crowd.opened >= 400, 20), crowd.opened)
            loads = [pe.http_status("/?key=" + self.panel.key) for _ in range(20)]
            try:
                ws = pe.RawWebSocket(cookie_key=self.panel.key, origin="http://127.0.0.1:8080")
                upgrade = ws.status
                ws.close()
            except OSError as e:
                upgrade = e
            reopened = crowd.opened
        self.assertGreater(reopened, 400 + 100, "the crowd did not reopen what the panel ended")
        self.assertEqual(loads.count(200), 20, loads)
        self.assertEqual(upgrade, 101, "a page's WebSocket did not get in")
        # Told, but not a line for every connection refused.
        self.assertIn("refused", self.panel.stderr())
        self.assertLess(self.panel.stderr().count("\n"), 40, self.panel.stderr()[-500:])

    def test_an_idle_keyless_connection_is_ended_within_seconds(self):
        s = socket.create_connection((pe.HOST, pe.HTTP_PORT))
        s.settimeout(20)  # well under the 30 s a keyed connection may stay idle
        try:
            self.assertEqual(s.recv(1), b"", "an idle keyless connection was kept")
        except socket.timeout:
            self.fail("an idle keyless connection was kept 20 s")
        finally:
            s.close()

    def test_identical_announcements_push_nothing_new_and_refusals_take_few_lines(self):
        ws = self.socket()
        # What a viewer gets on joining: the state, and the figure in frames of its own.
        ws.sock.settimeout(10)
        state, figure = 0, 0
        while not state or figure < FIGURE_BYTES:
            op, payload = ws.receive()
            state += op == 1
            figure += len(payload) if op != 1 else 0
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(sock.close)
        # 43 a second for 3 s, as zefo's own one every five seconds never would.
        sent = load.repeat_on_a_thread(lambda: sock.sendto(fz.announcement(NAMES), (pe.HOST, pe.OSC_PORT)), 43, 3)
        total = pushed_bytes(ws, 3)
        self.assertGreater(sent.join_count(), 100)
        # At most the small state once a second to keep "heard" true; no figure.
        self.assertLess(total, 4 * 1000, "%d bytes pushed for identical announcements" % total)
        ws.close()

        before = self.panel.stderr().count("\n")
        bad = fz.announcement("bad name")
        for _ in range(2000):
            sock.sendto(bad, (pe.HOST, pe.OSC_PORT))
        # The first line at once, the rest as a count.
        self.assertTrue(pr.wait_until(lambda: "more announcements in the last second" in self.panel.stderr(), 5),
                        self.panel.stderr()[-500:])
        time.sleep(1.5)
        lines = self.panel.stderr().count("\n") - before
        self.assertLessEqual(lines, 3, self.panel.stderr()[-800:])

    def test_announcements_from_two_hosts_in_turn_and_tags_to_skip_take_few_lines(self):
        before = self.panel.stdout().count("\n")
        socks = []
        for host in ("127.0.0.1", "127.0.0.2", "127.0.0.5"):
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.bind((host, 0))
            self.addCleanup(sock.close)
            socks.append(sock)
        for i in range(2000):
            socks[i % 2].sendto(fz.announcement(NAMES), (pe.HOST, pe.OSC_PORT))
        # 4,000 arguments of a kind the panel skips, each once a line on stdout before.
        pad = lambda b: b + b"\0" * (4 - len(b) % 4)  # noqa: E731
        for _ in range(20):
            socks[2].sendto(pad(b"/x") + pad(b"," + b"T" * 4000), (pe.HOST, pe.OSC_PORT))
        self.assertTrue(pr.wait_until(lambda: "more changes of the inputs" in self.panel.stdout(), 5),
                        self.panel.stdout()[-500:])
        time.sleep(1.5)
        lines = self.panel.stdout().count("\n") - before
        self.assertLessEqual(lines, 4, self.panel.stdout()[-800:])
        self.assertNotIn("not an int", self.panel.stdout())
        self.assertIsNone(self.panel.poll())

    def test_a_frame_right_behind_the_upgrade_is_read(self):
        request, _ = pe.ws_upgrade_request(self.panel.key)
        s = socket.create_connection((pe.HOST, pe.HTTP_PORT), timeout=5)
        s.sendall(request + pe.RawWebSocket.frame('{"set":"zefo_param2","value":1.25}'))
        got = [osc.parse_osc(d) for _, d in self.zefo.drain()]
        s.close()
        self.assertIn(("/zefo/in/zefo_param2", ",f", [1.25]), got)

    def test_a_message_cut_into_many_frames_costs_as_many(self):
        ws = self.socket()
        text = b'{"set":"zefo_param1","value":1}'
        message = b"".join(pe.RawWebSocket.frame(text[i:i + 1], opcode=0 if i else 1, fin=i == len(text) - 1)
                           for i in range(len(text)))
        try:
            ws.send_raw(message * 100)  # 3,100 frames, 100 messages
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.assertTrue(ws.closed_by_server(), "still connected after 3,100 frames at once")
        self.assertIn("floods", self.panel.stderr())
        ws.close()

    def test_memory_stays_bounded_under_fresh_names_and_a_flood(self):
        pid = self.panel.proc.pid
        start = pr.rss_kib(pid)
        fz.announce_fresh_names()
        self.assertTrue(pr.wait_until(lambda: "62 inputs" in self.panel.stdout(), 5))
        time.sleep(0.5)
        fresh = pr.rss_kib(pid) - start
        self.assertLess(fresh, 16 * 1024, "RSS grew %d KiB for 5,000 announcements of fresh names" % fresh)

        flood = load.udp_flood(fz.announcement(NAMES), 4)
        most = 0
        while any(f.poll() is None for f in flood):
            most = max(most, pr.rss_kib(pid) - start)
            time.sleep(0.1)
        self.assertLess(most, 48 * 1024, "RSS grew %d KiB under a flood of one announcement" % most)
        self.assertIsNone(self.panel.poll())


class OnlyZefosNames(unittest.TestCase):

    def test_with_a_target_another_address_cannot_replace_the_names(self):
        zefo = fz.FakeZefo(7001)
        stranger = fz.FakeZefo(7000, host="127.0.0.2")
        try:
            with pe.Panel("--target", "127.0.0.1:7001", "--bind", "127.0.0.1") as p:
                # Nothing from the network reaches the OSC port when the page is on loopback.
                self.assertEqual(udp_bound(pe.OSC_PORT), ["127.0.0.1"])
                zefo.announce(NAMES)
                self.assertTrue(pr.wait_until(lambda: "4 inputs from 127.0.0.1" in p.stdout(), 5), p.stdout())
                stranger.announce("evil_a,evil_b")
                self.assertTrue(pr.wait_until(lambda: "127.0.0.2" in p.stderr(), 5), p.stderr())
                self.assertIn("refused an announcement from 127.0.0.2", p.stderr())
                ws = pe.RawWebSocket(cookie_key=p.key)
                _, state = ws.receive()
                self.assertEqual(json.loads(state)["names"], NAMES.split(","))
                ws.send('{"set":"zefo_param1","value":1}')
                self.assertEqual([osc.parse_osc(d) for _, d in zefo.drain()],
                                 [("/zefo/in/zefo_param1", ",f", [1.0])])
                self.assertEqual(stranger.drain(), [])
                ws.close()
        finally:
            zefo.close()
            stranger.close()

    def test_without_bind_the_osc_port_listens_everywhere(self):
        with pe.Panel():
            self.assertEqual(udp_bound(pe.OSC_PORT), ["0.0.0.0"])



class ClosedStdout(unittest.TestCase):

    def test_a_stdout_nobody_reads_any_more_ends_nothing(self):
        # `zefo-panel | head -3`: the reader is gone by the time zefo is heard and the address is
        # printed again.
        import signal
        import subprocess
        read_end, write_end = os.pipe()
        proc = subprocess.Popen([pe.panel_path()], stdin=subprocess.DEVNULL, stdout=write_end,
                                stderr=subprocess.DEVNULL)
        os.close(write_end)
        zefo = fz.FakeZefo()
        try:
            seen = b""
            deadline = time.monotonic() + 15
            while not pe.URL_LINE.search(seen.decode("utf-8", "replace")) and time.monotonic() < deadline:
                seen += os.read(read_end, 4096)
            self.assertRegex(seen.decode("utf-8", "replace"), pe.URL_LINE)
            os.close(read_end)
            read_end = None
            zefo.announce(NAMES)
            time.sleep(1)
            self.assertIsNone(proc.poll(), "zefo-panel ended when its stdout closed")
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(10), 0)
        finally:
            pr.kill(proc)
            if read_end is not None:
                os.close(read_end)
            zefo.close()

if __name__ == "__main__":
    pr.ensure_private_netns()
    unittest.main(verbosity=2)
