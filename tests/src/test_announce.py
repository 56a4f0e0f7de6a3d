#!/usr/bin/env python3
"""End-to-end tests of the input announcement sent to the controller on
UDP port 8000."""

import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
from zefotest import display as disp  # noqa: E402
from zefotest import osc  # noqa: E402
from zefotest import processes as pr  # noqa: E402
from zefotest import zefo as z  # noqa: E402

NAMES = b"zefo_param1,zefo_param2,zefo_param3,zefo_param4"
ANNOUNCEMENT = (b"#bundle\0"
                + (1).to_bytes(8, "big")           # time tag: immediately
                + (72).to_bytes(4, "big")          # size of the one element
                + b"/zefo/out/inputs\0\0\0\0"
                + b",s\0\0"
                + NAMES + b"\0")
FRAMES_BETWEEN = 101


def controller_socket():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((osc.HOST, osc.CONTROLLER_PORT))
    return s


def receive(sock, timeout):
    """(datagram, source, arrival time) or None once timeout passes."""
    sock.settimeout(timeout)
    try:
        data, src = sock.recvfrom(65536)
    except socket.timeout:
        return None
    return data, src, time.monotonic()


def escape_ends_with_zero(test, p):
    p.wait_window()
    p.press_key("Escape")
    status = p.wait(20)
    test.assertEqual(status, 0, "%s after Escape: status %s; stderr %r"
                     % (p.name, status, p.stderr()[-800:]))


class Announcement(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        assert len(ANNOUNCEMENT) == 92
        cls.display = cls.enterClassContext(disp.Display())

    def test_exact_datagrams_about_every_101_frames(self):
        sock = controller_socket()
        try:
            with z.Program("zefo50", self.display) as p:
                started = time.monotonic()
                got = []
                for _ in range(2):
                    r = receive(sock, 20)
                    self.assertIsNotNone(
                        r, "announcement %d did not arrive within 20 s; "
                        "status %s, stderr %r"
                        % (len(got) + 1, p.poll(), p.stderr()[-500:]))
                    got.append(r)
                for data, src, _ in got:
                    self.assertEqual(data, ANNOUNCEMENT)
                    self.assertEqual(src[0], osc.HOST)
                    self.assertNotEqual(src[1], osc.LISTEN_PORT,
                                        "announced from the listening port")
                first = got[0][2] - started
                interval = got[1][2] - got[0][2]
                print("first announcement %.2f s after start; next %.3f s "
                      "later (%.1f frames per second over %d frames)"
                      % (first, interval, FRAMES_BETWEEN / interval,
                         FRAMES_BETWEEN), file=sys.stderr)
                self.assertTrue(3 <= first <= 15,
                                "first announcement after %.2f s" % first)
                self.assertTrue(3 <= interval <= 12,
                                "announcements %.2f s apart" % interval)
                escape_ends_with_zero(self, p)
        finally:
            sock.close()

    def test_real_peer_decodes_announcement(self):
        out = tempfile.NamedTemporaryFile(prefix="zefo-oscdump-", delete=False)
        dump = subprocess.Popen(["oscdump", "-L", str(osc.CONTROLLER_PORT)],
                                stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)
        out.close()
        try:
            self.assertTrue(pr.wait_until(
                lambda: not osc.udp_port_free(osc.CONTROLLER_PORT), 10),
                "oscdump never bound the controller port")
            def printed():
                with open(out.name, "rb") as f:
                    return f.read().decode("latin-1")

            with z.Program("zefo1000", self.display) as p:
                def decoded():
                    return re.search(r"^\S* ?/zefo/out/inputs s "
                                     r'"zefo_param1,zefo_param2,zefo_param3,'
                                     r'zefo_param4"$', printed(), re.M)
                self.assertTrue(pr.wait_until(decoded, 20, 0.2),
                                "oscdump printed %r" % printed()[-500:])
                escape_ends_with_zero(self, p)
        finally:
            pr.stop(dump, 5)
            os.unlink(out.name)

    def test_keeps_running_and_announcing_with_no_controller(self):
        with z.Program("zefo50", self.display) as p:
            started = time.monotonic()
            p.wait_drawn()
            time.sleep(2)
            out, err = p.stdout(), p.stderr()
            # Two announcements to a closed port: the second send meets
            # the refusal reported for the first.
            time.sleep(max(0.0, started + 14 - time.monotonic()))
            self.assertIsNone(p.poll(), "ended with status %s; stderr %r"
                              % (p.status, p.stderr()[-800:]))
            self.assertEqual(p.stdout(), out, "new lines on stdout")
            self.assertEqual(p.stderr(), err, "new lines on stderr")
            sock = controller_socket()
            try:
                r = receive(sock, 12)
            finally:
                sock.close()
            self.assertIsNotNone(r, "announcements stopped after going "
                                    "unanswered")
            self.assertEqual(r[0], ANNOUNCEMENT)
            escape_ends_with_zero(self, p)


if __name__ == "__main__":
    pr.ensure_private_netns()
    unittest.main()
