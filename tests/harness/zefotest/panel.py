"""zefo-panel under test: the program with its output in files, and peers of
its page and WebSocket that can also send what a browser never would.

    with Panel("--cues", path) as panel:  # waits for the address line it prints
        panel.url, panel.key, panel.page("/")
    RawWebSocket(key) .send(payload) .receive() -> (opcode, payload)
    http_status(path, cookie_key=None) -> status code or None
    ws_upgrade_request(key) -> (request bytes, nonce)
    tempo_told(ws) -> the next tempo row the panel tells its viewers

Environment
    ZEFO_PANEL     path of the zefo-panel binary (default: panel/zefo-panel in the build)
"""

import base64
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

from zefotest import processes as pr
from zefotest.osc import CONTROLLER_PORT, HOST, LISTEN_PORT

HTTP_PORT = 8080
# The panel listens where zefo sends its announcements, and sends to zefo's input.
OSC_PORT = CONTROLLER_PORT
ZEFO_PORT = LISTEN_PORT
# One send period at 60 messages a second.
PERIOD_MS = 1000 / 60
URL_LINE = re.compile(r"^zefo-panel: open (http://[0-9.]+:(\d+)/\?key=([0-9a-f]+))$", re.M)


def panel_path():
    return pr.program_path("panel/zefo-panel", "ZEFO_PANEL")


class Panel:
    """zefo-panel with its output in files; the key and address come from
    the line it prints."""

    def __init__(self, *args, env=None, preexec_fn=None):
        self.args = list(args)
        # Run in the child before the program: limits, say.
        self.preexec_fn = preexec_fn
        self.dir = tempfile.mkdtemp(prefix="zefo-panel-e2e-")
        # Its cues file in its own folder, never the user's; env adds to the environment.
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.dir, "config"))
        self.env.update(env or {})
        self.out_path = os.path.join(self.dir, "stdout")
        self.err_path = os.path.join(self.dir, "stderr")
        self.proc = None
        self.url = self.key = None
        self.last_words = None

    def __enter__(self):
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([panel_path()] + self.args, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err, cwd=self.dir, env=self.env,
                                         preexec_fn=self.preexec_fn)
        pr.report_on_failure(self)
        m = pr.wait_until(lambda: self.poll() is None and URL_LINE.search(self.stdout()), 15)
        if not m:
            # Read before the folder goes.
            why = ("zefo-panel printed no address; status %s\nstdout %r\nstderr %r"
                   % (self.poll(), self.stdout()[-500:], self.stderr()[-500:]))
            self.__exit__()
            raise RuntimeError(why)
        self.url, self.key = m.group(1), m.group(3)
        return self

    def __exit__(self, *exc):
        # Read before the folder goes: a failure is reported after the test's with block.
        self.last_words = self.said()
        pr.kill(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)

    def said(self):
        """Its status, stdout and stderr, for a failure's report."""
        if self.last_words is not None:
            return self.last_words
        status = self.proc.poll()
        state = "still running (pid %d)" % self.proc.pid if status is None else "exit status %s" % status
        return "%s: %s\nstdout: %s\nstderr: %s" % (
            " ".join(["zefo-panel"] + self.args), state, pr.tail_of(self.stdout()), pr.tail_of(self.stderr()))

    def stdout(self):
        return pr.read_text(self.out_path)

    def stderr(self):
        return pr.read_text(self.err_path)

    def poll(self):
        return self.proc.poll()

    def stop(self, sig=signal.SIGTERM, timeout=10):
        self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def page(self, path="/", key=True):
        return "http://%s:%d%s%s" % (HOST, HTTP_PORT, path, "?key=" + self.key if key else "")


class RawWebSocket:
    """A WebSocket client that can also send what a browser never would."""

    def __init__(self, key=None, cookie_key=None, origin=None, port=HTTP_PORT, path="/ws"):
        self.sock = socket.create_connection((HOST, port), timeout=5)
        nonce = base64.b64encode(os.urandom(16)).decode()
        target = path + ("?key=" + key if key else "")
        lines = ["GET %s HTTP/1.1" % target, "Host: %s:%d" % (HOST, port),
                 "Upgrade: websocket", "Connection: Upgrade",
                 "Sec-WebSocket-Key: " + nonce, "Sec-WebSocket-Version: 13"]
        if cookie_key:
            lines.append("Cookie: zefo_key=" + cookie_key)
        if origin:
            lines.append("Origin: " + origin)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            head += chunk
        self.head, _, self.pending = head.partition(b"\r\n\r\n")
        self.status = int(self.head.split(b" ")[1]) if self.head.startswith(b"HTTP/1.1 ") else None
        if self.status == 101:
            want = base64.b64encode(hashlib.sha1(
                (nonce + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
            assert want in self.head, self.head

    @staticmethod
    def frame(payload, opcode=1, mask=True, fin=True, length=None):
        if isinstance(payload, str):
            payload = payload.encode()
        n = len(payload) if length is None else length
        head = bytes([(0x80 if fin else 0) | opcode])
        mbit = 0x80 if mask else 0
        if n < 126:
            head += bytes([mbit | n])
        elif n < 65536:
            head += bytes([mbit | 126]) + struct.pack(">H", n)
        else:
            head += bytes([mbit | 127]) + struct.pack(">Q", n)
        if not mask:
            return head + payload
        m = os.urandom(4)
        return head + m + bytes(b ^ m[i % 4] for i, b in enumerate(payload))

    def send(self, payload, **kw):
        self.sock.sendall(self.frame(payload, **kw))

    def send_raw(self, data):
        self.sock.sendall(data)

    def _read(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.pending += chunk
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def receive(self):
        """(opcode, payload) of the next frame; EOFError once the server closed."""
        b0, b1 = self._read(2)
        n = b1 & 0x7f
        if n == 126:
            n = struct.unpack(">H", self._read(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self._read(8))[0]
        return b0 & 0x0f, self._read(n)

    def closed_by_server(self, timeout=5):
        """True once the server ends the connection (a close frame or EOF)."""
        deadline = time.monotonic() + timeout
        self.sock.settimeout(0.5)
        while time.monotonic() < deadline:
            try:
                op, _ = self.receive()
                if op == 8:
                    return True
            except EOFError:
                return True
            except ConnectionResetError:
                return True
            except socket.timeout:
                pass
        return False

    def close(self):
        self.sock.close()


def http_status(path, cookie_key=None, host=HOST, port=HTTP_PORT, raw=None):
    """The status code of one request, or None when the server answered nothing."""
    s = socket.create_connection((host, port), timeout=5)
    try:
        if raw is None:
            raw = "GET %s HTTP/1.1\r\nHost: %s:%d\r\n%sConnection: close\r\n\r\n" % (
                path, host, port, "Cookie: zefo_key=%s\r\n" % cookie_key if cookie_key else "")
            raw = raw.encode()
        s.sendall(raw)
        data = b""
        while True:
            try:
                chunk = s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            data += chunk
        m = re.match(rb"HTTP/1\.[01] (\d{3}) ", data)
        return int(m.group(1)) if m else None
    finally:
        s.close()


def ws_upgrade_request(key, path="/ws", port=HTTP_PORT):
    """A browser's upgrade request with the key in its cookie, and its nonce."""
    nonce = base64.b64encode(os.urandom(16)).decode()
    lines = ["GET %s HTTP/1.1" % path, "Host: %s:%d" % (HOST, port), "Upgrade: websocket",
             "Connection: Upgrade", "Sec-WebSocket-Key: " + nonce, "Sec-WebSocket-Version: 13",
             "Cookie: zefo_key=" + key, "Origin: http://%s:%d" % (HOST, port)]
    return ("\r\n".join(lines) + "\r\n\r\n").encode(), nonce


def tempo_told(ws):
    """The next tempo row the panel tells its viewers."""
    while True:
        op, payload = ws.receive()
        if op == 1 and b'"type":"tempo"' in payload:
            return json.loads(payload)
