"""Shared harness for the end-to-end tests of zefo50 / zefo1000: the programs
under test, their windows, OSC and the screen model. Starting and ending the
processes around them (the private network, Xvfb, sound servers) is
processes.py's. Every test script starts with

    import processes as pr
    import zefo_e2e as z
    pr.ensure_private_netns()         # re-execs under `unshare -n`, lo up

Environment
    ZEFO_BIN_DIR   directory holding zefo50 and zefo1000 (see processes.py)
    ZEFO_WMCLOSE   path of the compiled wmclose helper (default: wmclose found
                   next to the binaries, then on PATH)

Network
    NETNS_WRAPPER
        Prefix for Program(wrapper=...) that runs the program in a fresh
        namespace of its own whose loopback is DOWN (no route anywhere).

Screen
    screenshot(display, window=None) -> Shot  (display: a processes.Display)
        Shot.width, .height, .pixel(x, y) -> (r, g, b); coordinates are
        relative to the window's top-left when a Window is given; window
        pixels off the screen give None (freeglut may place the window at
        -1,-1), .visible(x, y) tells.

Program
    p = Program("zefo50", display, env=None, home=None, xdg=None, wrapper=())
        env: extra variables (a value of None removes the variable);
        home/xdg: directories to use (default: fresh private ones, mode 700,
        with no sound configuration, so the program has no audio device).
        Output goes to files: p.stdout_path, p.stderr_path.
    p.start(); context manager form: `with Program(...) as p:` starts it and
        kills it on exit if still running.
    p.stdout() / p.stderr() -> str (bytes decoded as latin-1)
    p.poll() -> exit status or None;  p.wait(timeout=20) -> status or None
    p.wait_window(timeout=30) -> Window(id, x, y, width, height); also p.window
    p.wait_drawn(timeout=30) -> Window, once the background colour shows
    p.shot() -> Shot of the program's window
    p.window_name() -> str or None (WM_NAME; None when unset)
    p.window_class() -> (instance, class) from WM_CLASS, or None when unset
    p.press_key("Escape"); p.click(1); p.close_window() (WM_DELETE_WINDOW)
    p.kill()

OSC
    osc_message(address, *args) -> bytes. args: int -> i, float -> f,
        str -> s, bytes -> b, True/False -> T/F, None -> N, or a
        (tag, value) tuple for an explicit tag ("i", "f", "s", "b", ...).
    osc_bundle(*elements, timetag=1) -> bytes; elements are encoded bytes.
    send_raw(data, port=7000); send_osc(address, types, *values) (oscsend).
    garbage_datagrams() -> [(label, bytes)] malformed datagrams of many kinds
    udp_port_free(port) -> bool (can it be bound now?)

Screen model (white 8x13 bitmap text on BACKGROUND)
    layout(text, x, y) -> [(char, left, top)] cells of drawn glyphs
    status_texts(mouse=(0, 0), button="", log=()) -> [(text, x, y)]
    check_screen(shot, texts, glyphs=None, area=None) -> problems ([] = good)
        area=(x0, y0, x1, y1) limits the check to part of the window.
    row_ink(shot, y) -> number of white pixels in text row with baseline y
    ink_rows(shot, left, top) -> window rows with white in one glyph cell
    Glyphs: learn(shot, text, x, y) records cell bitmaps; check_screen
        then also requires each expected cell to match its learned bitmap.
    calibrate_glyphs(program, first_row=0) sends two unmatched messages
        (CALIBRATION) holding every PRINTABLE character and learns them from
        log rows first_row, first_row+1; calibration_lines() are those rows.
    Constants: LISTEN_PORT, CONTROLLER_PORT, HOST ("127.0.0.1"), BACKGROUND,
        WHITE, WIDTH, HEIGHT, HEADING (screen), CONSOLE_LINE (stdout).
"""

import os
import random
import shutil
import socket
import struct
import subprocess
import tempfile

import processes as pr

LISTEN_PORT = 7000
CONTROLLER_PORT = 8000
HOST = "127.0.0.1"
BACKGROUND = (30, 30, 130)
WHITE = (255, 255, 255)
WIDTH, HEIGHT = 640, 480
HEADING = "listening for osc messages on port7000"
CONSOLE_LINE = "listening for osc messages on port 7000"
NETNS_WRAPPER = ("unshare", "-n")


def wmclose_path():
    p = os.environ.get("ZEFO_WMCLOSE")
    if p:
        return p
    cand = pr.bin_path("wmclose")
    if os.path.exists(cand):
        return cand
    return shutil.which("wmclose") or cand


def udp_port_free(port, host="0.0.0.0"):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((host, port))
        return True
    except OSError:
        return False
    finally:
        s.close()


# ------------------------------------------------------------------ display

class Window:
    def __init__(self, wid, x, y, width, height, mapped):
        self.id, self.x, self.y = wid, x, y
        self.width, self.height, self.mapped = width, height, mapped

    def __repr__(self):
        return "Window(%s %dx%d+%d+%d%s)" % (
            self.id, self.width, self.height, self.x, self.y,
            "" if self.mapped else " unmapped")


def _window_info(display, wid):
    r = pr.run(["xwininfo", "-id", wid], env=display.env_full())
    if r.returncode != 0:
        return None
    vals = {}
    for line in r.stdout.splitlines():
        if ":" in line:
            k, _, v = line.strip().partition(":")
            vals[k.strip()] = v.strip()
    try:
        return Window(wid, int(vals["Absolute upper-left X"]),
                      int(vals["Absolute upper-left Y"]),
                      int(vals["Width"]), int(vals["Height"]),
                      vals.get("Map State") == "IsViewable")
    except (KeyError, ValueError):
        return None


def top_windows(display):
    """Ids of the root window's children."""
    r = pr.run(["xwininfo", "-root", "-children"], env=display.env_full())
    ids = []
    for line in r.stdout.splitlines():
        tok = line.strip().split(" ", 1)[0]
        if tok.startswith("0x") and "child" not in line:
            ids.append(tok)
    return ids


# --------------------------------------------------------------- screenshot

class Shot:
    """An RGB screenshot seen relative to a window's top-left corner.

    Window pixels that lie off the screen are not visible: pixel() gives
    None for them and the checks skip them.
    """

    def __init__(self, data, width, height, ox=0, oy=0, ww=None, wh=None):
        self.data, self.full_w, self.full_h = data, width, height
        self.ox, self.oy = ox, oy
        self.width = ww if ww is not None else width
        self.height = wh if wh is not None else height
        self.x0, self.y0 = max(0, -ox), max(0, -oy)
        self.x1 = min(self.width, width - ox)
        self.y1 = min(self.height, height - oy)

    def visible(self, x, y):
        return self.x0 <= x < self.x1 and self.y0 <= y < self.y1

    def pixel(self, x, y):
        if not self.visible(x, y):
            return None
        i = ((y + self.oy) * self.full_w + (x + self.ox)) * 3
        return (self.data[i], self.data[i + 1], self.data[i + 2])

    def is_white(self, x, y):
        if not self.visible(x, y):
            return False
        i = ((y + self.oy) * self.full_w + (x + self.ox)) * 3
        return self.data[i:i + 3] == b"\xff\xff\xff"

    def save_ppm(self, path):
        """The visible part of the window, for a person to look at."""
        w, h = self.x1 - self.x0, self.y1 - self.y0
        with open(path, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (w, h))
            for y in range(self.y0, self.y1):
                i = ((y + self.oy) * self.full_w + self.x0 + self.ox) * 3
                f.write(self.data[i:i + w * 3])


def screenshot(display, window=None):
    fd, path = tempfile.mkstemp(suffix=".rgb", prefix="zefo-shot-")
    os.close(fd)
    try:
        r = pr.run(["import", "-window", "root", "-depth", "8",
                  "rgb:" + path], env=display.env_full(), timeout=30)
        if r.returncode != 0:
            raise RuntimeError("import failed: " + r.stderr)
        with open(path, "rb") as f:
            data = f.read()
    finally:
        os.unlink(path)
    w, h = _screen_size(display)
    if len(data) != w * h * 3:
        raise RuntimeError("screenshot has %d bytes, want %d" %
                           (len(data), w * h * 3))
    if window is None:
        return Shot(data, w, h)
    return Shot(data, w, h, window.x, window.y, window.width, window.height)


_sizes = {}


def _screen_size(display):
    if display.name not in _sizes:
        r = pr.run(["xdpyinfo"], env=display.env_full())
        for line in r.stdout.splitlines():
            if "dimensions:" in line:
                w, h = line.split()[1].split("x")
                _sizes[display.name] = (int(w), int(h))
    return _sizes[display.name]


# ------------------------------------------------------------------ program

def make_private_dirs():
    """A fresh temp dir with home/ and xdg/ (mode 700) inside."""
    base = tempfile.mkdtemp(prefix="zefo-e2e-")
    home, xdg = pr.private_dirs(base)
    # No PulseAudio daemon may be started behind the tests' back.
    with open(os.path.join(home, "pulse-client.conf"), "w") as f:
        f.write("autospawn = no\n")
    return base, home, xdg


class Program:
    def __init__(self, name, display, env=None, home=None, xdg=None,
                 wrapper=()):
        self.name = name
        self.path = pr.bin_path(name)
        self.display = display
        self.base, dhome, dxdg = make_private_dirs()
        self.home = home or dhome
        self.xdg = xdg or dxdg
        self.stdout_path = os.path.join(self.base, "stdout")
        self.stderr_path = os.path.join(self.base, "stderr")
        self.extra_env = env or {}
        self.wrapper = list(wrapper)
        self.proc = None
        self.window = None
        self.status = None

    def environment(self):
        env = dict(os.environ)
        for k in ("DISPLAY", "PULSE_SERVER", "ALSA_CONFIG_PATH"):
            env.pop(k, None)
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.xdg,
                   PULSE_CLIENTCONFIG=os.path.join(self.base, "home",
                                                   "pulse-client.conf"))
        if self.display is not None:
            env["DISPLAY"] = self.display.name
        for k, v in self.extra_env.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def start(self):
        if not os.path.exists(self.path):
            raise RuntimeError("program not found: " + self.path)
        self._before = set(top_windows(self.display)) if self.display \
            else set()
        with open(self.stdout_path, "wb") as out, \
                open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(
                self.wrapper + [self.path], env=self.environment(),
                stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                cwd=self.base)
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.kill()
        shutil.rmtree(self.base, ignore_errors=True)

    def stdout(self):
        return pr.read_text(self.stdout_path, "latin-1")

    def stderr(self):
        return pr.read_text(self.stderr_path, "latin-1")

    def poll(self):
        if self.status is None and self.proc is not None:
            self.status = self.proc.poll()
        return self.status

    def wait(self, timeout=20):
        try:
            self.status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        return self.status

    def kill(self):
        pr.kill(self.proc)

    def _find_window(self):
        for wid in top_windows(self.display):
            if wid in self._before:
                continue
            info = _window_info(self.display, wid)
            if info and info.mapped:
                return info
        return None

    def wait_window(self, timeout=30):
        """The program's mapped top-level window (fails if it exits)."""
        def found():
            if self.poll() is not None:
                raise RuntimeError(
                    "%s exited with status %s before showing a window;"
                    " stderr: %r" % (self.name, self.status,
                                     self.stderr()[-500:]))
            return self._find_window()
        self.window = pr.wait_until(found, timeout, 0.2)
        if self.window is None:
            raise RuntimeError("no window of %s within %ss" %
                               (self.name, timeout))
        return self.window

    def shot(self):
        return screenshot(self.display, self.window)

    def wait_drawn(self, timeout=30):
        """Wait until a frame cleared to the background colour shows."""
        win = self.window or self.wait_window(timeout)

        def drawn():
            if self.poll() is not None:
                raise RuntimeError("%s exited with status %s" %
                                   (self.name, self.status))
            s = self.shot()
            return s.pixel(win.width - 1, win.height - 1) == BACKGROUND
        if not pr.wait_until(drawn, timeout, 0.2):
            raise RuntimeError("window of %s never showed the background"
                               % self.name)
        return win

    def window_name(self):
        """WM_NAME as text, or None when the property is not set."""
        r = pr.run(["xprop", "-id", self.window.id, "WM_NAME"],
                 env=self.display.env_full())
        line = r.stdout.strip()
        if "=" not in line:
            return None
        val = line.split("=", 1)[1].strip()
        if len(val) >= 2 and val[0] == '"' and val[-1] == '"':
            return val[1:-1]
        return val

    def window_class(self):
        """WM_CLASS as its two strings, or None when the property is not
        set."""
        r = pr.run(["xprop", "-id", self.window.id, "WM_CLASS"],
                 env=self.display.env_full())
        line = r.stdout.strip()
        if "=" not in line:
            return None
        return tuple(v.strip().strip('"')
                     for v in line.split("=", 1)[1].split(","))

    def pointer_into_window(self):
        w = self.window
        pr.run(["xdotool", "mousemove", str(w.x + w.width // 2),
              str(w.y + w.height // 2)], env=self.display.env_full())

    def press_key(self, key="Escape"):
        self.pointer_into_window()
        r = pr.run(["xdotool", "key", key], env=self.display.env_full())
        if r.returncode != 0:
            raise RuntimeError("xdotool failed: " + r.stderr)

    def click(self, button=1):
        self.pointer_into_window()
        pr.run(["xdotool", "click", str(button)], env=self.display.env_full())

    def close_window(self):
        r = pr.run([wmclose_path(), self.window.id],
                 env=self.display.env_full())
        if r.returncode != 0:
            raise RuntimeError("wmclose failed: %s %s" % (r.returncode,
                                                          r.stderr))


# ---------------------------------------------------------------------- OSC

def osc_string(s):
    if isinstance(s, str):
        s = s.encode("latin-1")
    s += b"\0"
    return s + b"\0" * (-len(s) % 4)


def osc_blob(b):
    return struct.pack(">i", len(b)) + b + b"\0" * (-len(b) % 4)


def _osc_arg(a):
    if isinstance(a, tuple):
        return a
    if a is True:
        return ("T", None)
    if a is False:
        return ("F", None)
    if a is None:
        return ("N", None)
    if isinstance(a, int):
        return ("i", a)
    if isinstance(a, float):
        return ("f", a)
    if isinstance(a, str):
        return ("s", a)
    if isinstance(a, (bytes, bytearray)):
        return ("b", bytes(a))
    raise TypeError("cannot encode %r" % (a,))


def osc_message(address, *args):
    tags, payload = ",", b""
    for a in args:
        tag, v = _osc_arg(a)
        tags += tag
        if tag == "i":
            payload += struct.pack(">i", v)
        elif tag == "f":
            payload += struct.pack(">f", v)
        elif tag in "sS":
            payload += osc_string(v)
        elif tag == "b":
            payload += osc_blob(v)
        elif tag in "htd":
            payload += struct.pack(">q" if tag != "d" else ">d", v)
        elif tag in "crm":
            payload += struct.pack(">I", v)
    return osc_string(address) + osc_string(tags) + payload


def osc_bundle(*elements, timetag=1):
    out = osc_string("#bundle") + struct.pack(">Q", timetag)
    for e in elements:
        out += struct.pack(">i", len(e)) + e
    return out


def send_raw(data, port=LISTEN_PORT):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.sendto(data, (HOST, port))
    finally:
        s.close()


def send_osc(address, types="", *values, port=LISTEN_PORT):
    """Send one message with liblo's oscsend, as a real peer would."""
    argv = ["oscsend", HOST, str(port), address]
    if types:
        argv.append(types)
    argv += [str(v) for v in values]
    r = pr.run(argv)
    if r.returncode != 0:
        raise RuntimeError("oscsend failed: " + r.stderr)


def garbage_datagrams(seed=1):
    """Malformed datagrams of several kinds, each (label, bytes)."""
    rnd = random.Random(seed)
    msg = osc_message("/mouse/position", 1, 2)
    out = []
    for n in (1, 3, 4, 7, 64, 301):
        out.append(("random %d bytes" % n,
                    bytes(rnd.randrange(256) for _ in range(n))))
    full = osc_bundle(msg, osc_message("/x", "abc"))
    for cut in (8, 12, 16, 19, 20, len(full) - 3):
        out.append(("bundle cut at %d" % cut, full[:cut]))
    out.append(("element size 0xFFFFFFFC",
                osc_string("#bundle") + struct.pack(">Q", 1) +
                b"\xff\xff\xff\xfc" + msg))
    out.append(("element size past end",
                osc_string("#bundle") + struct.pack(">Q", 1) +
                struct.pack(">i", 1000) + msg))
    out.append(("blob tag without size",
                osc_string("/g") + osc_string(",b")))
    out.append(("string without terminator",
                osc_string("/g") + osc_string(",s") + b"abcd"))
    out.append(("int past end", osc_string("/g") + osc_string(",i") +
                b"\0\0"))
    out.append(("undefined type tag", osc_string("/g") + osc_string(",Q")))
    out.append(("no type tag string", osc_string("/g")))
    out.append(("length not multiple of 4", msg + b"\0\0"))
    out.append(("empty datagram", b""))
    out.append(("5000 random bytes",
                bytes(rnd.randrange(256) for _ in range(5000))))
    out.append(("5000-byte message", osc_message("/big", "x" * 4980)))
    out.append(("5000-byte bundle",
                osc_bundle(osc_message("/mouse/button", "y" * 4970))))
    return out


# ------------------------------------------------------------- screen model

def layout(text, x, y):
    """Cells (char, left, top) that the bitmap text rules draw."""
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    cells = []
    px, py = float(x), float(y - 8)
    for ch in text:
        c = ord(ch)
        if c == 10:
            px = float(x)
            py = float(struct.unpack("f", struct.pack("f", py + 13.6))[0])
        elif 32 <= c <= 126:
            cells.append((ch, int(px), int(py) - 3))
            px += 8
        elif c == 127:
            px += 8
    return cells


def status_texts(mouse=(0, 0), button="", log=()):
    texts = [(HEADING, 10, 20), ("mouse: %d %d" % tuple(mouse), 430, 20)]
    if button:
        texts.append((button, 580, 20))
    for i, line in enumerate(log):
        if line:
            texts.append((line, 10, 40 + 15 * i))
    return texts


CELL_W, CELL_H = 8, 14


class Glyphs:
    """Bitmaps of glyphs seen on screen, keyed by character."""

    def __init__(self):
        self.table = {}

    @staticmethod
    def cell_bits(shot, left, top):
        bits = []
        for dy in range(CELL_H):
            for dx in range(CELL_W):
                x, y = left + dx, top + dy
                bits.append(1 if shot.is_white(x, y) else 0)
        return tuple(bits)

    def learn(self, shot, text, x, y):
        for ch, left, top in layout(text, x, y):
            if ch != " " and left + CELL_W <= shot.x1:
                self.table[ch] = self.cell_bits(shot, left, top)

    def __len__(self):
        return len(self.table)


def check_screen(shot, texts, glyphs=None, area=None, max_report=8):
    """Problems found comparing shot with the expected texts ([] if none).

    Every pixel must be background or white; white only inside cells of
    expected non-space characters; each such cell holds some white; with
    glyphs, each cell must equal the learned bitmap of its character.
    area=(x0, y0, x1, y1) limits the check to that part of the window.
    """
    problems = []
    ax0, ay0, ax1, ay1 = area or (0, 0, shot.width, shot.height)
    ax0, ay0 = max(ax0, shot.x0), max(ay0, shot.y0)
    ax1, ay1 = min(ax1, shot.x1), min(ay1, shot.y1)
    allowed = bytearray(shot.width * shot.height)
    expected = []
    for text, x, y in texts:
        for ch, left, top in layout(text, x, y):
            if ch == " ":
                continue
            expected.append((ch, left, top, text))
            for dy in range(CELL_H):
                yy = top + dy
                if not 0 <= yy < shot.height:
                    continue
                for dx in range(CELL_W):
                    xx = left + dx
                    if 0 <= xx < shot.width:
                        allowed[yy * shot.width + xx] = 1
    bad_colour, stray = [], []
    bg_row = bytes(BACKGROUND) * (ax1 - ax0)
    for yy in range(ay0, ay1):
        i = ((yy + shot.oy) * shot.full_w + ax0 + shot.ox) * 3
        if shot.data[i:i + len(bg_row)] == bg_row:
            continue
        for xx in range(ax0, ax1):
            p = shot.pixel(xx, yy)
            if p == BACKGROUND:
                continue
            if p != WHITE:
                bad_colour.append((xx, yy, p))
            elif not allowed[yy * shot.width + xx]:
                stray.append((xx, yy))
    if bad_colour:
        problems.append("%d pixels neither background nor white, e.g. %s"
                        % (len(bad_colour), bad_colour[:max_report]))
    if stray:
        problems.append("%d white pixels outside expected text cells, "
                        "e.g. %s (bounding box x %d..%d, y %d..%d)" % (
                            len(stray), stray[:max_report],
                            min(p[0] for p in stray),
                            max(p[0] for p in stray),
                            min(p[1] for p in stray),
                            max(p[1] for p in stray)))
    empty, mismatch = [], []
    for ch, left, top, text in expected:
        if not (ax0 <= left and left + CELL_W <= ax1 and
                ay0 <= top and top + CELL_H <= ay1):
            continue
        bits = Glyphs.cell_bits(shot, left, top)
        if not any(bits):
            empty.append((ch, left, top + 11))
        elif glyphs is not None and ch in glyphs.table \
                and glyphs.table[ch] != bits:
            mismatch.append((ch, left, top + 11))
    if empty:
        problems.append("%d expected character cells are blank, e.g. "
                        "(char, x, baseline) %s" % (len(empty),
                                                    empty[:max_report]))
    if mismatch:
        problems.append("%d cells differ from the glyph of their expected "
                        "character, e.g. (char, x, baseline) %s" %
                        (len(mismatch), mismatch[:max_report]))
    return problems


def row_ink(shot, y, x0=0, x1=None):
    """White pixels in the cell rows of a text line with baseline y."""
    x1 = shot.width if x1 is None else x1
    n = 0
    for yy in range(y - 11, y + 3):
        for xx in range(x0, x1):
            if shot.is_white(xx, yy):
                n += 1
    return n


def ink_rows(shot, left, top):
    """Rows (window y) of a cell that hold white pixels."""
    return [top + dy for dy in range(CELL_H)
            if any(shot.is_white(left + dx, top + dy)
                   for dx in range(CELL_W))]


PRINTABLE = "".join(chr(c) for c in range(33, 127))
CALIBRATION = ("/glyphs1", PRINTABLE[:47]), ("/glyphs2", PRINTABLE[47:])


def calibration_lines():
    return ["%s: string:%s" % (a, s) for a, s in CALIBRATION]


def calibrate_glyphs(program, first_row=0, timeout=20):
    """Learn every printable glyph from two unmatched log messages.

    The messages land in log rows first_row and first_row+1 (the caller
    knows the log's write index); returns (Glyphs, shot).
    """
    for addr, s in CALIBRATION:
        send_raw(osc_message(addr, s))
    lines = calibration_lines()
    texts = [(l, 10, 40 + 15 * (first_row + i)) for i, l in enumerate(lines)]

    def shown():
        s = program.shot()
        ok = all(row_ink(s, y) > 0 for _, _, y in texts)
        return s if ok else None
    shot = pr.wait_until(shown, timeout, 0.2)
    if shot is None:
        raise RuntimeError("calibration lines never appeared in the log")
    g = Glyphs()
    for t in texts:
        g.learn(shot, *t)
    return g, shot
