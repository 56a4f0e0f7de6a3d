#!/usr/bin/env python3
"""End-to-end tests of zefo-panel's OSCQuery side: the GETs an OSCQuery tool
makes, OSC writes from liblo's oscsend relayed to zefo (the real zefo50, its
sound recorded), a LISTEN socket following a slider moved in a real browser,
and the services found by avahi-browse through an avahi-daemon on the
namespace's loopback.

Runs in a network namespace and a mount namespace of its own: the D-Bus
system bus and avahi-daemon get a private /run/dbus and /run/avahi-daemon.
"""

import json
import os
import resource
import signal
import socket
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.request

sys.dont_write_bytecode = True
from zefotest import browser as br  # noqa: E402
from zefotest import display as disp  # noqa: E402
from zefotest import fake_zefo as fz  # noqa: E402
from zefotest import load  # noqa: E402
from zefotest import osc  # noqa: E402
from zefotest import panel as pe  # noqa: E402
from zefotest import processes as pr  # noqa: E402
from zefotest import sound  # noqa: E402
from zefotest import sound_model as zs  # noqa: E402
from zefotest import zefo as z  # noqa: E402

PORT = 8081
NAMES = "zefo_param1,zefo_param2,zefo_param3,zefo_param4"
SERVICE = "zefo on " + socket.gethostname()
PRIVATE_RUN = ("/run/dbus", "/run/avahi-daemon")


def private_namespaces():
    """Re-execs this script in a fresh network and mount namespace, loopback up."""
    if os.environ.get("ZEFO_NETNS") == "1":
        return
    os.environ["ZEFO_NETNS"] = "1"
    flags = ["-n", "-m", "--propagation", "private"] if os.geteuid() == 0 else ["-r", "-n", "-m"]
    argv = ["unshare"] + flags + ["sh", "-c", 'ip link set lo up && exec "$0" "$@"', sys.executable,
                                  os.path.abspath(sys.argv[0])] + sys.argv[1:]
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvp(argv[0], argv)


def get(path, port=PORT):
    """(status, parsed JSON or text) of one GET, as a tool makes it."""
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=5) as r:
            body = r.read()
            kind = r.headers.get("Content-Type", "")
            return r.status, json.loads(body) if kind.startswith("application/json") else body
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def raw_status(request):
    return pe.http_status(None, port=PORT, raw=request)


def first_status(request):
    """The status of the answer's first line, without waiting for the connection to end."""
    with socket.create_connection(("127.0.0.1", PORT), timeout=5) as s:
        s.sendall(request)
        head = b""
        while b"\r\n" not in head:
            chunk = s.recv(4096)
            if not chunk:
                break
            head += chunk
    return int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.1 ") else None


def oscsend(path, types, *values):
    osc.send_osc(path, types, *values, port=PORT)


def received(zefo, want, timeout=10):
    """The messages zefo gets until every one of want has come, or timeout."""
    got = []
    deadline = time.monotonic() + timeout
    while not all(w in got for w in want) and time.monotonic() < deadline:
        got += [osc.parse_osc(d) for _, d in zefo.drain(quiet=0.1)]
    return got


def follower():
    ws = pe.RawWebSocket(port=PORT, path="/")
    assert ws.status == 101, ws.head
    return ws


def frames(ws, seconds):
    """Every (opcode, payload) ws gets for `seconds`."""
    got = []
    deadline = time.monotonic() + seconds
    ws.sock.settimeout(0.1)
    while time.monotonic() < deadline:
        try:
            got.append(ws.receive())
        except socket.timeout:
            pass
    return got


def next_frame(ws, want, timeout=10):
    """The first frame within timeout for which want(opcode, payload) holds, or None."""
    deadline = time.monotonic() + timeout
    ws.sock.settimeout(0.2)
    while time.monotonic() < deadline:
        try:
            frame = ws.receive()
        except socket.timeout:
            continue
        if want(*frame):
            return frame
    return None


def is_value(address):
    return lambda op, payload: op == 2 and osc.parse_osc(payload)[0] == address


def bound(port, table):
    """The local addresses sockets of /proc/net/TABLE and TABLE6 are bound to on port."""
    found = []
    for t in (table, table + "6"):
        if not os.path.exists("/proc/net/" + t):
            continue
        with open("/proc/net/" + t) as f:
            for line in list(f)[1:]:
                fields = line.split()
                addr, p = fields[1].split(":")
                listening = table == "udp" or fields[3] == "0A"
                if int(p, 16) == port and listening:
                    raw = b"".join(bytes.fromhex(addr[i:i + 8])[::-1] for i in range(0, len(addr), 8))
                    found.append(socket.inet_ntop(socket.AF_INET if len(raw) == 4 else socket.AF_INET6, raw))
    return found


class WithAFakeZefo(unittest.TestCase):
    """A tool against the panel, zefo's ports played by a socket."""

    def setUp(self):
        self.dir = self.enterContext(pr.temp_dir("zefo-oscquery-"))
        self.score = os.path.join(self.dir, "show.score")
        self.zefo = fz.FakeZefo()
        self.addCleanup(self.zefo.close)
        self.panel = self.enterContext(pe.Panel("--record", self.score))

    def announce(self, names=NAMES):
        self.zefo.announce(names)
        n = len(names.split(","))
        self.assertTrue(pr.wait_until(lambda: get("/zefo/in")[1]["CONTENTS"].keys() == set(names.split(","))
                                     if n else True, 5), get("/zefo/in"))

    def viewer(self):
        ws = pe.RawWebSocket(cookie_key=self.panel.key, origin="http://127.0.0.1:8080")
        self.assertEqual(ws.status, 101, ws.head)
        self.addCleanup(ws.close)
        return ws

    def test_the_gets_a_tool_makes(self):
        status, before = get("/zefo/in")
        self.assertEqual((status, before["CONTENTS"]), (200, {}), "inputs before zefo was heard")
        self.announce()
        status, info = get("/?HOST_INFO")
        self.assertEqual(status, 200)
        self.assertEqual((info["NAME"], info["OSC_PORT"], info["OSC_TRANSPORT"]), (SERVICE, PORT, "UDP"))
        served = sorted(k for k, v in info["EXTENSIONS"].items() if v)
        print("\nHOST_INFO extensions served: %s" % ", ".join(served), file=sys.stderr)
        self.assertTrue({"ACCESS", "VALUE", "RANGE", "DESCRIPTION", "CLIPMODE", "LISTEN", "PATH_ADDED",
                         "PATH_REMOVED"} <= set(served), served)

        status, tree = get("/")
        self.assertEqual(status, 200)
        inputs = tree["CONTENTS"]["zefo"]["CONTENTS"]["in"]["CONTENTS"]
        self.assertEqual(list(inputs), NAMES.split(","))
        self.assertEqual(get("/zefo/in/zefo_param1"), (200, {
            "FULL_PATH": "/zefo/in/zefo_param1", "TYPE": "f", "VALUE": [0.1],
            "RANGE": [{"MIN": 0.1, "MAX": 1.5}], "CLIPMODE": ["both"], "ACCESS": 3, "DESCRIPTION": "lobes"}))
        self.assertEqual(inputs["zefo_param2"], get("/zefo/in/zefo_param2")[1])
        for attribute, want in (("VALUE", [0.2]), ("RANGE", [{"MIN": -2.5, "MAX": 2.5}]), ("TYPE", "f"),
                                ("ACCESS", 3), ("DESCRIPTION", "pen offset"), ("CLIPMODE", ["both"])):
            self.assertEqual(get("/zefo/in/zefo_param2?" + attribute), (200, {attribute: want}), attribute)
        self.assertEqual(get("/zefo/in/nope")[0], 404)
        self.assertEqual(get("/zefo/in?VALUE")[0], 204)
        # zefo stops announcing a name: its node goes.
        self.announce("zefo_param1")
        self.assertEqual(get("/zefo/in/zefo_param2")[0], 404)

    def test_bad_requests_get_400_and_change_nothing(self):
        self.announce()
        self.zefo.drain()
        bad = [b"GET /zefo/in/zefo_param1?VALUE=2.5 HTTP/1.1\r\nHost: 127.0.0.1:8081\r\n\r\n",
               b"PUT /zefo/in/zefo_param1 HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nContent-Length: 5\r\n\r\n[2.5]",
               b"POST /zefo/in/zefo_param1?VALUE HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nContent-Length: 3\r\n\r\n2.5",
               b"GET /zefo/in/zefo%zz HTTP/1.1\r\nHost: 127.0.0.1:8081\r\n\r\n",
               b"GET /zefo/in/zefo_param1?value HTTP/1.1\r\nHost: 127.0.0.1:8081\r\n\r\n",
               b"NONSENSE\r\n\r\n",
               b"GET / HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nX: " + b"a" * 9000 + b"\r\n\r\n"]
        self.assertEqual([raw_status(r) for r in bad], [400] * len(bad))
        self.assertEqual(self.zefo.drain(), [], "a bad request reached zefo")
        self.assertEqual(get("/zefo/in/zefo_param1?VALUE"), (200, {"VALUE": [0.1]}))
        # A web page elsewhere cannot open the tools' socket through a browser.
        ws = pe.RawWebSocket(port=PORT, path="/", origin="http://evil.example")
        self.assertEqual(ws.status, 403)
        ws.close()
        self.assertIsNone(self.panel.poll())

    def test_only_a_host_that_names_this_machine_is_answered(self):
        """A page elsewhere that points its own name here (DNS rebinding) reads nothing, follows nothing."""
        self.announce()
        machine = socket.gethostname().split(".")[0]
        for host, want in (("evil.example:%d" % PORT, 421), ("evil.example", 421), ("localhost:%d" % PORT, 200),
                           # A name its owner points here that only starts like the machine's.
                           (machine + ".evil.example:%d" % PORT, 421), (machine + ".evil.example", 421),
                           ("localhost.:%d" % PORT, 200), ("127.0.0.1:%d" % PORT, 200),
                           (machine + ".local:%d" % PORT, 200), (machine + ":%d" % PORT, 200)):
            self.assertEqual(first_status(b"GET /zefo/in HTTP/1.1\r\nHost: %s\r\n\r\n" % host.encode()), want, host)
            # Rebinding makes the Origin agree with the Host.
            upgrade = ("GET / HTTP/1.1\r\nHost: %s\r\nOrigin: http://%s\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n\r\n" % (host, host))
            self.assertEqual(first_status(upgrade.encode()), 101 if want == 200 else 421, host)
        self.assertIsNone(self.panel.poll())

    def test_an_osc_write_moves_zefo_like_a_slider(self):
        self.announce()
        viewer = self.viewer()
        self.zefo.drain()
        # Clipped to the range, as a slider cannot go further; an int is a number too.
        oscsend("/zefo/in/zefo_param2", "f", 9)
        oscsend("/zefo/in/zefo_param3", "i", 2)
        want = [("/zefo/in/zefo_param2", ",f", [2.5]), ("/zefo/in/zefo_param3", ",f", [2.0])]
        got = received(self.zefo, want)
        self.assertEqual([w for w in want if w in got], want, got)
        self.assertEqual(get("/zefo/in/zefo_param2?VALUE"), (200, {"VALUE": [2.5]}))
        shown = next_frame(viewer, lambda op, p: op == 1 and json.loads(p).get("values", [])[1:3] == [2.5, 2.0])
        self.assertIsNotNone(shown, "the page did not show the write")
        def score():
            with open(self.score) as f:
                return f.read()
        self.assertTrue(pr.wait_until(lambda: " /zefo/in/zefo_param2 f 2.5\n" in score(), 5), score())
        # Not a number, not a finite one, not announced: nothing moves, a line says why.
        oscsend("/zefo/in/zefo_param1", "s", "1")
        oscsend("/zefo/in/zefo_param1", "f", "inf")
        oscsend("/zefo/in/zefo_param9", "f", 1)
        oscsend("/zefo/out/inputs", "s", "evil")
        self.assertEqual(self.zefo.drain(), [])
        self.assertTrue(pr.wait_until(lambda: "refused" in self.panel.stderr() and "OSC write" in self.panel.stderr(),
                                     5), self.panel.stderr())
        self.assertEqual(get("/zefo/in")[1]["CONTENTS"].keys(), set(NAMES.split(",")))

    def test_past_a_file_size_limit_the_recording_stops_and_the_panel_goes_on(self):
        # A panel of its own, under `ulimit -f` as a shell sets it, SIGXFSZ at its default.
        self.panel.__exit__()
        # Above what the panel prints to stdout, a file too, so only the score passes it.
        limit = 16384
        score = os.path.join(self.dir, "limited.score")

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        self.panel = self.enterContext(pe.Panel("--record", score, preexec_fn=limited))
        self.announce()
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(sender.close)
        names = NAMES.split(",")
        moves = iter(range(1, 10 ** 6))

        def past_the_limit():
            # Values in every input's range, never one twice, so each is sent and written down.
            n = next(moves)
            for name in names:
                sender.sendto(osc.osc_message("/zefo/in/" + name, ("f", 0.2 + (n % 1000) / 1000)), (pe.HOST, PORT))
            return "stopped recording" in self.panel.stderr() or self.panel.poll() is not None
        self.assertTrue(pr.wait_until(past_the_limit, 30, interval=0.02), os.path.getsize(score))
        self.assertIsNone(self.panel.poll(), "the panel ended: %s" % self.panel.stderr()[-500:])
        with open(score) as f:
            written = f.read()
        self.assertLessEqual(len(written), limit)
        self.assertTrue(written.endswith("\n"), "a cut line left: %r" % written[-80:])
        # Still steering zefo, and the recording's end said once, with its reason.
        self.zefo.drain()
        oscsend("/zefo/in/zefo_param2", "f", 1.75)
        want = ("/zefo/in/zefo_param2", ",f", [1.75])
        self.assertIn(want, received(self.zefo, [want]))
        said = [line for line in self.panel.stderr().splitlines() if "stopped recording" in line]
        self.assertEqual(said, ["zefo-panel: stopped recording to %s: File too large" % score])

    def test_a_flood_of_writes_is_paced_and_the_last_value_goes_out(self):
        self.announce()
        self.zefo.drain()
        write = osc.osc_message("/zefo/in/zefo_param4", ("f", 1.25))
        flood = load.udp_flood(write, 3, port=PORT)
        got = self.zefo.drain_while(lambda: [f.wait() for f in flood], quiet=0.5)
        times = [t for t, d in got if osc.parse_osc(d)[0] == "/zefo/in/zefo_param4"]
        self.assertTrue(times, "no write got through")
        # At most 60 a second per input reach zefo, whatever arrives.
        span = max(times[-1] - times[0], 1e-3)
        self.assertLess(len(times), 60 * span + 10, "%d writes in %.2f s" % (len(times), span))
        self.assertLess(self.panel.stderr().count("\n"), 20, self.panel.stderr()[-800:])
        # Once it calms, a write goes through at once.
        time.sleep(1.5)
        oscsend("/zefo/in/zefo_param4", "f", 2.75)
        self.assertIn(("/zefo/in/zefo_param4", ",f", [2.75]), received(self.zefo, [("/zefo/in/zefo_param4", ",f", [2.75])]))
        self.assertIsNone(self.panel.poll())

    def test_the_pads_two_values_reach_a_listener_across_and_up(self):
        self.announce()
        tool = follower()
        self.addCleanup(tool.close)
        viewer = self.viewer()
        for name in ("zefo_param1", "zefo_param3"):
            tool.send(json.dumps({"COMMAND": "LISTEN", "DATA": "/zefo/in/" + name}))
        # A LISTEN has no answer: the pad moves until the tool has heard both.
        got = {}
        for _ in range(10):
            viewer.send(json.dumps({"xy": [1.25, 0.75]}))
            got.update({a: v for a, _, v in (osc.parse_osc(p) for op, p in frames(tool, 0.5) if op == 2)})
            if len(got) == 2:
                break
        self.assertEqual(got, {"/zefo/in/zefo_param1": [1.25], "/zefo/in/zefo_param3": [0.75]})
        self.assertEqual((get("/zefo/in/zefo_param1?VALUE")[1], get("/zefo/in/zefo_param3?VALUE")[1]),
                         ({"VALUE": [1.25]}, {"VALUE": [0.75]}))

    def test_listen_follows_inputs_and_their_paths(self):
        self.announce()
        tool = follower()
        self.addCleanup(tool.close)
        viewer = self.viewer()

        def heard(name, values):
            """Moves name on the page through values, one a try, until the tool gets one; the
            frames it got until then. The tool's commands before it are then taken too."""
            got = []
            for v in values:
                viewer.send(json.dumps({"set": name, "value": v}))
                want = is_value("/zefo/in/" + name)
                frame = next_frame(tool, lambda op, p: got.append((op, p)) or want(op, p), 1)
                if frame:
                    return [osc.parse_osc(p) for op, p in got if op == 2]
            self.fail("the tool never got %s" % name)

        tool.send(json.dumps({"COMMAND": "LISTEN", "DATA": "/zefo/in/zefo_param1"}))
        as_float = pe.struct.unpack(">f", pe.struct.pack(">f", 0.9))[0]
        self.assertEqual(heard("zefo_param1", [0.9] * 10)[-1], ("/zefo/in/zefo_param1", ",f", [as_float]))
        # Not followed: not sent. Ignored: no longer sent. A socket's commands are taken in
        # order, so once zefo_param3 is heard, the IGNORE before it was taken.
        tool.send(json.dumps({"COMMAND": "IGNORE", "DATA": "/zefo/in/zefo_param1"}))
        tool.send(json.dumps({"COMMAND": "LISTEN", "DATA": "/zefo/in/zefo_param3"}))
        heard("zefo_param3", [1.0 + i / 10 for i in range(10)])
        viewer.send(json.dumps({"set": "zefo_param2", "value": 1.0}))
        viewer.send(json.dumps({"set": "zefo_param1", "value": 1.1}))
        self.assertEqual(heard("zefo_param3", [2.5] * 10), [("/zefo/in/zefo_param3", ",f", [2.5])])
        # zefo announces other names: the tool hears which paths went and came.
        self.zefo.announce("zefo_param1,zefo_param2,zefo_param3,other")
        texts = []
        self.assertTrue(pr.wait_until(lambda: texts.extend(json.loads(p) for op, p in frames(tool, 0.3) if op == 1)
                                     or len(texts) >= 2, 10), texts)
        self.assertEqual(texts, [{"COMMAND": "PATH_REMOVED", "DATA": "/zefo/in/zefo_param4"},
                                 {"COMMAND": "PATH_ADDED", "DATA": "/zefo/in/other"}])


class Ports(unittest.TestCase):

    def test_a_taken_port_says_one_line_and_the_page_still_works(self):
        for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
            holder = socket.socket(socket.AF_INET, kind)
            if kind == socket.SOCK_STREAM:
                holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # past tests' TIME_WAIT
            holder.bind(("0.0.0.0", PORT))
            if kind == socket.SOCK_STREAM:
                holder.listen()
            try:
                with pe.Panel() as p:
                    self.assertTrue(pr.wait_until(lambda: "OSCQuery" in p.stderr(), 5), p.stderr())
                    lines = [l for l in p.stderr().splitlines() if "OSCQuery" in l]
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn(str(PORT), lines[0])
                    self.assertEqual(pe.http_status("/?key=" + p.key), 200)
                    self.assertIsNone(p.poll())
            finally:
                holder.close()

    def test_zero_turns_it_off(self):
        with pe.Panel("--oscquery-port", "0") as p:
            self.assertEqual(pe.http_status("/?key=" + p.key), 200)
            self.assertEqual((bound(PORT, "tcp"), bound(PORT, "udp")), ([], []))
            self.assertNotIn("OSCQuery", p.stdout() + p.stderr())

    def test_a_loopback_bind_keeps_both_on_loopback(self):
        with pe.Panel("--bind", "127.0.0.1", "--oscquery-port", "9123"):
            self.assertEqual((bound(9123, "tcp"), bound(9123, "udp")), (["127.0.0.1"], ["127.0.0.1"]))

    def test_with_no_bind_both_families_are_served(self):
        """mDNS advertises both, so a tool that resolves over IPv6 must be answered."""
        with pe.Panel() as p:
            self.assertEqual((bound(PORT, "tcp"), bound(PORT, "udp")), (["::"], ["::"]))
            fake = fz.FakeZefo()
            self.addCleanup(fake.close)
            fake.announce(NAMES)
            self.assertTrue(pr.wait_until(lambda: len(get("/zefo/in")[1]["CONTENTS"]) == 4, 10))
            for host in ("127.0.0.1", "[::1]"):
                with urllib.request.urlopen("http://%s:%d/zefo/in/zefo_param2?VALUE" % (host, PORT), timeout=5) as r:
                    self.assertEqual(r.status, 200, host)
            for value, (family, address) in ((0.7, (socket.AF_INET6, "::1")), (-0.3, (socket.AF_INET, "127.0.0.1"))):
                with socket.socket(family, socket.SOCK_DGRAM) as s:
                    s.sendto(osc.osc_message("/zefo/in/zefo_param2", ("f", value)), (address, PORT))
                self.assertTrue(pr.wait_until(lambda: get("/zefo/in/zefo_param2?VALUE")[1] == {"VALUE": [value]}, 5),
                                address)
            self.assertNotIn("::ffff:", p.stdout() + p.stderr())

    def test_read_only_refuses_every_write_and_still_answers(self):
        """A performer on a network they do not trust: tools read and follow, and move nothing."""
        with pe.Panel("--oscquery-read-only") as p:
            fake = fz.FakeZefo()
            self.addCleanup(fake.close)
            fake.announce(NAMES)
            self.assertTrue(pr.wait_until(lambda: len(get("/zefo/in")[1]["CONTENTS"]) == 4, 10))
            tool = follower()
            self.addCleanup(tool.close)
            tool.send(json.dumps({"COMMAND": "LISTEN", "DATA": "/zefo/in/zefo_param2"}))
            fake.drain()
            oscsend("/zefo/in/zefo_param2", "f", 1.5)
            oscsend("/zefo/tempo", "f", 90)
            oscsend("/zefo/lfo/zefo_param2/depth", "f", 0.5)
            self.assertTrue(pr.wait_until(lambda: "--oscquery-read-only" in p.stderr(), 5), p.stderr())
            self.assertEqual(fake.drain(quiet=0.5), [], "a write reached zefo")
            self.assertEqual(get("/zefo/in/zefo_param2?VALUE"), (200, {"VALUE": [0.2]}))
            self.assertEqual(get("/zefo/tempo?VALUE"), (200, {"VALUE": [120]}))
            self.assertEqual(get("/zefo/lfo/zefo_param2/depth?VALUE"), (200, {"VALUE": [0]}))
            # The nodes say so, and a move on the page still reaches the tool that follows.
            for path in ("/zefo/in/zefo_param2", "/zefo/tempo", "/zefo/lfo/zefo_param2/depth"):
                self.assertEqual(get(path + "?ACCESS"), (200, {"ACCESS": 1}), path)
            viewer = pe.RawWebSocket(cookie_key=p.key, origin="http://127.0.0.1:8080")
            self.addCleanup(viewer.close)
            self.assertEqual(viewer.status, 101)
            viewer.send(json.dumps({"set": "zefo_param2", "value": -1.0}))
            frame = next_frame(tool, is_value("/zefo/in/zefo_param2"))
            self.assertIsNotNone(frame, "the tool no longer follows")
            self.assertEqual(osc.parse_osc(frame[1]), ("/zefo/in/zefo_param2", ",f", [-1.0]))
            self.assertIsNone(p.poll())

    def test_without_an_avahi_daemon_one_line_and_everything_else_works(self):
        with pe.Panel() as p:
            self.assertTrue(pr.wait_until(lambda: "no Avahi daemon answers" in p.stdout() + p.stderr(), 10),
                            p.stdout() + p.stderr())
            self.assertEqual((p.stdout() + p.stderr()).count("Avahi"), 1, p.stdout() + p.stderr())
            self.assertEqual(get("/?HOST_INFO")[0], 200)


class Advertised(unittest.TestCase):
    """avahi-daemon on the namespace's loopback, on a private system bus."""

    @classmethod
    def setUpClass(cls):
        cls.daemons = []
        for d in PRIVATE_RUN:
            os.makedirs(d, exist_ok=True)
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", d], check=True)
        try:
            cls.daemons.append(subprocess.Popen(["dbus-daemon", "--system", "--nofork", "--nopidfile"],
                                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
            if not pr.wait_until(lambda: os.path.exists("/run/dbus/system_bus_socket"), 10):
                raise unittest.SkipTest("no private D-Bus system bus: %s" % cls.daemons[0].stderr.read1(2000))
            cls.daemons.append(subprocess.Popen(["avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits"],
                                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
            if not pr.wait_until(lambda: pr.run(["avahi-browse", "-at"], timeout=10).returncode == 0, 15):
                raise unittest.SkipTest("avahi-daemon did not come up on the private bus")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for d in reversed(cls.daemons):
            pr.stop(d)
        for d in PRIVATE_RUN:
            subprocess.run(["umount", d], check=False)

    def browse(self, service):
        out = pr.run(["avahi-browse", "-rpt", service], timeout=20).stdout
        return [l for l in out.splitlines() if l.startswith("=")]

    def resolved(self, service, port):
        """The resolved lines for the panel's service name, once they carry port."""
        def found():
            lines = [l for l in self.browse(service) if l.split(";")[3].replace("\\032", " ") == SERVICE]
            return lines if lines and all(l.split(";")[8] == str(port) for l in lines) else None
        return pr.wait_until(found, 20, 0.5)

    def test_tools_find_zefo_by_name_with_its_port(self):
        for port in (PORT, 9124):
            with pe.Panel("--oscquery-port", str(port)) as p:
                for service in ("_oscjson._tcp", "_osc._udp"):
                    lines = self.resolved(service, port)
                    self.assertTrue(lines, "%s not found: %r\n%s" % (service, self.browse(service), p.stdout()))
                    print("\navahi-browse -rpt %s:\n%s" % (service, "\n".join(lines)), file=sys.stderr)
                    self.assertEqual(lines[0].split(";")[7], "127.0.0.1")
                self.assertIn('advertised as "%s"' % SERVICE, p.stdout())
            # Gone with the panel.
            self.assertTrue(pr.wait_until(lambda: not [l for l in self.browse("_oscjson._tcp") if "zefo\\032on" in l],
                                         20), "still advertised once the panel ended")

    def test_what_is_found_answers(self):
        with pe.Panel():
            lines = self.resolved("_oscjson._tcp", PORT)
            self.assertTrue(lines)
            host, port = lines[0].split(";")[7], int(lines[0].split(";")[8])
            status, info = get("/?HOST_INFO", port=port)
            self.assertEqual((host, status, info["NAME"]), ("127.0.0.1", 200, SERVICE))
            # Every address it is found at answers, in either family.
            print("\nfound at: %s" % ", ".join(l.split(";")[7] for l in lines), file=sys.stderr)
            for line in lines:
                host, port = line.split(";")[7], int(line.split(";")[8])
                url = "http://%s:%d/?HOST_INFO" % ("[%s]" % host if ":" in host else host, port)
                with urllib.request.urlopen(url, timeout=5) as r:
                    self.assertEqual((r.status, json.loads(r.read())["NAME"]), (200, SERVICE), host)


class WithZefo50(unittest.TestCase):
    """The real zefo50, its sound recorded; a slider moved in a real browser."""

    @classmethod
    def setUpClass(cls):
        import test_panel as tp
        cls.display = cls.enterClassContext(disp.Display())
        cls.scope = cls.enterClassContext(sound.PulseScope())
        cls.panel = cls.enterClassContext(pe.Panel())
        cls.zefo = cls.enterClassContext(z.Program("zefo50", cls.display, home=cls.scope.home, xdg=cls.scope.xdg))
        if not pr.wait_until(lambda: len(get("/zefo/in")[1]["CONTENTS"]) == 4, 20):
            raise AssertionError("zefo50's inputs not in the tree: %r" % (get("/zefo/in"),))
        cls.clock = tp.SoundClock(cls.scope)

    def test_1_an_osc_write_is_heard(self):
        self.clock.find_period(zs.DEFAULT_PARAMS)
        n_before = self.clock.frames()
        loudest = max(abs(v) for v in self.clock.tail(n_before - zs.SAMPLE_RATE // 5)[0::2])
        oscsend("/zefo/in/zefo_param3", "f", 2.0)
        heard = pr.wait_until(lambda: self.clock.first_louder(n_before, loudest * 1.02), 10, 0.01)
        self.assertIsNotNone(heard, "the write was not heard within 10 s\n%s" % self.panel.stderr()[-800:])
        self.assertTrue(self.clock.settles_on((0.1, 0.2, 2.0, 0.5), n_before),
                        "no half second of sound equals the model with param3 2.0")

    def test_2_a_listener_hears_a_move_on_the_page(self):
        tool = follower()
        self.addCleanup(tool.close)
        tool.send(json.dumps({"COMMAND": "LISTEN", "DATA": "/zefo/in/zefo_param4"}))
        browser = br.Browser()
        self.addCleanup(browser.close)
        browser.driver.get(self.panel.url)
        self.assertTrue(pr.wait_until(lambda: len(browser.sliders()) == 4, 10), browser.sliders())
        browser.set_slider("zefo_param4", 1.5)
        frame = next_frame(tool, is_value("/zefo/in/zefo_param4"))
        self.assertIsNotNone(frame, "no value on the LISTEN socket")
        self.assertEqual(osc.parse_osc(frame[1]), ("/zefo/in/zefo_param4", ",f", [1.5]))
        self.assertEqual(get("/zefo/in/zefo_param4?VALUE"), (200, {"VALUE": [1.5]}))


if __name__ == "__main__":
    private_namespaces()
    unittest.main(verbosity=2)
