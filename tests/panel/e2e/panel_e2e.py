"""Harness for the end-to-end tests of zefo-panel: the program, a headless
browser, a raw WebSocket peer and a stand-in for zefo's OSC ports.

Environment
    ZEFO_PANEL     path of the zefo-panel binary (default: panel/zefo-panel in the build)
    ZEFO_BIN_DIR   where zefo50 is (see tests/e2e/zefo_e2e.py)
"""

import base64
import hashlib
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
import processes as pr  # noqa: E402
import zefo_e2e as z  # noqa: E402

HTTP_PORT = 8080
OSC_PORT = 8000
ZEFO_PORT = 7000
HOST = "127.0.0.1"
URL_LINE = re.compile(r"^zefo-panel: open (http://[0-9.]+:(\d+)/\?key=([0-9a-f]+))$", re.M)
CHROMIUM_FLAGS = ("--headless=new", "--no-sandbox", "--disable-gpu",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--no-first-run")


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

    def __enter__(self):
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([panel_path()] + self.args, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err, cwd=self.dir, env=self.env,
                                         preexec_fn=self.preexec_fn)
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
        pr.kill(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)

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


# ------------------------------------------------------------------ browser

class Browser:
    """Headless Chromium through WebDriver, with a private profile."""

    def __init__(self, width=900, height=1000, phone=False):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.profile = tempfile.mkdtemp(prefix="zefo-panel-chromium-")
        opts = webdriver.ChromeOptions()
        for o in CHROMIUM_FLAGS + ("--user-data-dir=" + self.profile,
                                   "--window-size=%d,%d" % (width, height)):
            opts.add_argument(o)
        if phone:
            opts.add_experimental_option("mobileEmulation", {
                "deviceMetrics": {"width": width, "height": height, "pixelRatio": 2, "touch": True}})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def sliders(self):
        return self.js("return [...document.querySelectorAll('input[type=range]')].map("
                       "e => [e.getAttribute('aria-label'), e.value])") or []

    def slider_texts(self):
        """Each control's shown name and number, as the viewer reads them."""
        return self.js("return [...document.querySelectorAll('.control')].map("
                       "r => [r.querySelector('.name').textContent, r.querySelector('output').textContent])")

    def set_slider(self, name, value):
        """As a finger does: a value, then an input event."""
        done = self.js("const e = [...document.querySelectorAll('input[type=range]')]"
                       ".find(x => x.getAttribute('aria-label') === arguments[0]);"
                       "if (!e) return false; e.value = arguments[1];"
                       "e.dispatchEvent(new Event('input', {bubbles: true})); return true;",
                       name, str(value))
        if not done:
            raise AssertionError("no slider labelled %r" % name)

    def text(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]); return e && e.textContent;",
                       element_id)

    def live_regions(self):
        """The ids of the elements the accessibility tree holds as live
        regions, which a screen reader speaks when they change."""
        ids = []
        for n in self.driver.execute_cdp_cmd("Accessibility.getFullAXTree", {})["nodes"]:
            live = [p["value"].get("value") for p in n.get("properties", []) if p["name"] == "live"]
            if n.get("ignored") or not live or live[0] == "off":
                continue
            node = self.driver.execute_cdp_cmd("DOM.describeNode", {"backendNodeId": n["backendDOMNodeId"]})["node"]
            attrs = node.get("attributes", [])
            ids.append(dict(zip(attrs[::2], attrs[1::2])).get("id"))
        return ids

    def trace_pixels(self):
        """The canvas's pixels drawn in the trace's colour, as a set of (x, y),
        and the canvas size."""
        w, data = self.js(
            "const c = document.getElementById('figure'); const g = c.getContext('2d');"
            "const d = g.getImageData(0, 0, c.width, c.height).data; const on = [];"
            "for (let i = 0; i < d.length; i += 4) if (d[i + 1] > 160 && d[i] < 200) on.push(i / 4);"
            "return [c.width, on];")
        return {(i % w, i // w) for i in data}, w


# ------------------------------------------------------------------- websocket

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


# ----------------------------------------------------------------------- OSC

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
        msg = z.osc_message("/zefo/out/inputs", ("s", names))
        self.sock.sendto(z.osc_bundle(msg), (HOST, to))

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


def parse_osc(datagram):
    """(address, type tags, [args]) of a message or of a bundle's one message."""
    if datagram.startswith(b"#bundle\0"):
        size = struct.unpack(">i", datagram[16:20])[0]
        datagram = datagram[20:20 + size]

    def string(data, i):
        end = data.index(b"\0", i)
        return data[i:end].decode("latin-1"), (end + 4) & ~3
    address, i = string(datagram, 0)
    tags, i = string(datagram, i)
    args = []
    for t in tags[1:]:
        if t == "f":
            args.append(struct.unpack(">f", datagram[i:i + 4])[0])
            i += 4
        elif t == "i":
            args.append(struct.unpack(">i", datagram[i:i + 4])[0])
            i += 4
        else:
            raise ValueError("unexpected tag %r" % t)
    return address, tags, args


# ----------------------------------------------------------------- neighbours

class KeylessCrowd:
    """A neighbour without the key: from each source address, `per_address`
    TCP connections that never send a byte, each reopened as soon as the
    panel ends it. Runs on threads until stop()."""

    def __init__(self, addresses, per_address=100, port=HTTP_PORT):
        import threading
        self.addresses, self.per_address, self.port = addresses, per_address, port
        self.done = threading.Event()
        self.opened = 0
        self.threads = [threading.Thread(target=self._hold, args=(a,), daemon=True) for a in addresses]

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self.done.set()
        for t in self.threads:
            t.join()

    def _open(self, address):
        s = socket.socket()
        s.bind((address, 0))
        s.settimeout(1)
        try:
            s.connect((HOST, self.port))
        except OSError:
            s.close()
            return None
        s.setblocking(False)
        self.opened += 1
        return s

    def _hold(self, address):
        import selectors
        sel = selectors.DefaultSelector()
        held = 0
        while not self.done.is_set():
            while held < self.per_address and not self.done.is_set():
                s = self._open(address)
                if s is None:
                    break
                sel.register(s, selectors.EVENT_READ)
                held += 1
            for key, _ in sel.select(0.05):
                try:
                    ended = key.fileobj.recv(4096) == b""
                except OSError:
                    ended = True
                if ended:
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
                    held -= 1
        for key in list(sel.get_map().values()):
            key.fileobj.close()
        sel.close()


def rss_kib(pid):
    """The process's resident memory, in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)


def announcement(names):
    if isinstance(names, str):
        names = names.encode("latin-1")
    return z.osc_bundle(z.osc_message("/zefo/out/inputs", ("s", names)))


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


def udp_flood(datagram, seconds, senders=2, source=HOST, port=OSC_PORT):
    """Sends one datagram as fast as `senders` processes can for `seconds`;
    returns the Popen objects, already running."""
    code = ("import socket,sys,time\n"
            "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
            "s.bind((sys.argv[1],0)); s.connect(('%s',%d))\n"
            "d=bytes.fromhex(sys.argv[2]); end=time.monotonic()+float(sys.argv[3]); n=0\n"
            "while True:\n"
            " for _ in range(1000):\n"
            "  try: s.send(d)\n"
            "  except OSError: pass\n"
            " if time.monotonic()>end: break\n" % (HOST, port))
    return [subprocess.Popen([sys.executable, "-c", code, source, datagram.hex(), str(seconds)])
            for _ in range(senders)]


def ws_upgrade_request(key, path="/ws", port=HTTP_PORT):
    """A browser's upgrade request with the key in its cookie, and its nonce."""
    nonce = base64.b64encode(os.urandom(16)).decode()
    lines = ["GET %s HTTP/1.1" % path, "Host: %s:%d" % (HOST, port), "Upgrade: websocket",
             "Connection: Upgrade", "Sec-WebSocket-Key: " + nonce, "Sec-WebSocket-Version: 13",
             "Cookie: zefo_key=" + key, "Origin: http://%s:%d" % (HOST, port)]
    return ("\r\n".join(lines) + "\r\n\r\n").encode(), nonce


class repeat_on_a_thread:
    """Calls action `per_second` times a second for `seconds` on a thread of
    its own; join_count() waits for the end and says how many calls were made."""

    def __init__(self, action, per_second, seconds):
        import threading
        self.count = 0

        def run():
            start = time.monotonic()
            while time.monotonic() - start < seconds:
                action()
                self.count += 1
                time.sleep(max(0.0, start + self.count / per_second - time.monotonic()))
        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def join_count(self):
        self.thread.join()
        return self.count


# ------------------------------------------------------------------ terminal

class OnPty:
    """zefo-panel with its output on a pseudo-terminal, as a user's shell
    runs it; everything it wrote is in .out."""

    def __init__(self, *args):
        import pty
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(panel_path(), [panel_path()] + list(args))
        self.out = b""

    def read_until(self, predicate, timeout=10):
        import select
        deadline = time.monotonic() + timeout
        while not predicate(self.text()) and time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    self.out += os.read(self.fd, 65536)
                except OSError:
                    break
        return predicate(self.text())

    def text(self):
        return self.out.decode("utf-8", "replace")

    def close(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
            os.waitpid(self.pid, 0)
        except ProcessLookupError:
            pass
        os.close(self.fd)


# Two terminal themes: default ink and background, and the eight basic colours.
DARK_THEME = {"fg": (204, 204, 204), "bg": (30, 30, 30),
              "basic": [(0, 0, 0), (205, 49, 49), (13, 188, 121), (229, 229, 16),
                        (36, 114, 200), (188, 63, 188), (17, 168, 205), (229, 229, 229)]}
# A light theme swaps black and white as its defaults, as Solarized Light and others do.
LIGHT_THEME = {"fg": (40, 40, 40), "bg": (253, 246, 227),
               "basic": [(238, 232, 213), (220, 50, 47), (133, 153, 0), (181, 137, 0),
                         (38, 139, 210), (211, 54, 130), (42, 161, 152), (7, 54, 66)]}


def _colour_256(n, theme):
    if n < 8:
        return theme["basic"][n]
    if n < 16:
        return theme["basic"][n - 8]
    if n < 232:
        n -= 16
        steps = (0, 95, 135, 175, 215, 255)
        return steps[n // 36], steps[n // 6 % 6], steps[n % 6]
    v = 8 + 10 * (n - 232)
    return v, v, v


def draw_terminal(text, theme, cell=(8, 16)):
    """The text as a terminal with the theme draws it, in grey levels, one
    row of pixels a list: half blocks and blanks in their colours, any other
    character as an empty cell (only the code matters here)."""
    import numpy as np
    lines = text.replace("\r\n", "\n").split("\n")
    cw, ch = cell
    width = max(1, max(len(l) for l in lines))
    img = np.zeros((len(lines) * ch, width * cw, 3), dtype=np.uint8)
    img[:, :] = theme["bg"]
    sgr = re.compile(r"\x1b\[([0-9;]*)m")
    fg, bg = theme["fg"], theme["bg"]
    for row, line in enumerate(lines):
        col, i = 0, 0
        while i < len(line):
            m = sgr.match(line, i)
            if m:
                codes = [int(c) if c else 0 for c in m.group(1).split(";")]
                j = 0
                while j < len(codes):
                    c = codes[j]
                    if c == 0:
                        fg, bg = theme["fg"], theme["bg"]
                    elif c in (38, 48) and j + 2 < len(codes) and codes[j + 1] == 5:
                        colour = _colour_256(codes[j + 2], theme)
                        fg, bg = (colour, bg) if c == 38 else (fg, colour)
                        j += 2
                    elif 30 <= c <= 37:
                        fg = theme["basic"][c - 30]
                    elif 40 <= c <= 47:
                        bg = theme["basic"][c - 40]
                    elif c == 39:
                        fg = theme["fg"]
                    elif c == 49:
                        bg = theme["bg"]
                    j += 1
                i = m.end()
                continue
            top, bottom = {"\u2588": (fg, fg), "\u2580": (fg, bg), "\u2584": (bg, fg)}.get(line[i], (bg, bg))
            y, x = row * ch, col * cw
            img[y:y + ch // 2, x:x + cw] = top
            img[y + ch // 2:y + ch, x:x + cw] = bottom
            col += 1
            i += 1
    return img


def zbar_read(img, path):
    """What zbarimg reads in the picture, or None."""
    import numpy as np
    grey = (img.astype(np.float32) @ np.array([0.299, 0.587, 0.114], dtype=np.float32)).astype(np.uint8)
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (grey.shape[1], grey.shape[0]))
        f.write(grey.tobytes())
    r = pr.run(["zbarimg", "--raw", "-q", path], timeout=30)
    return r.stdout.strip() if r.returncode == 0 else None
