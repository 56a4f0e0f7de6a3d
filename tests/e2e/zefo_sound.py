"""Sound helpers for the end-to-end tests: a recordable PulseAudio null sink
and an independent, bit-exact model of the figure signal.

The model follows the synthesiser's documented arithmetic: double precision
throughout, rounded to a 32-bit float only at the documented steps, with the
single-precision sine and cosine taken from the system's libm so that the
recorded samples can be compared for exact equality.

ZEFO_KEEP_TMP=1 keeps the recording and the sound server's log.
"""

import array
import ctypes
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SAMPLE_RATE = 48000
TWO_PI = 6.283185307179586
DEFAULT_PARAMS = (0.1, 0.2, 0.5, 0.5)
CARRIERS = {"zefo50": 50.0, "zefo1000": 1000.0}
# The requested buffer comes first; the others are sizes a device could
# plausibly have settled on instead.
PERIOD_CANDIDATES = (512, 256, 1024, 128, 2048, 480, 960, 441, 500, 1000,
                     1200, 1600, 2400, 4800, 64, 4096)

_libm = ctypes.CDLL("libm.so.6")
_sincosf = _libm.sincosf
_sincosf.argtypes = [ctypes.c_float, ctypes.POINTER(ctypes.c_float),
                     ctypes.POINTER(ctypes.c_float)]
_sincosf.restype = None
_F32 = struct.Struct("f")


def f32(x):
    """Round a double to the nearest 32-bit float."""
    return _F32.unpack(_F32.pack(x))[0]


class FigureModel:
    """Per-call constants of the synthesiser for one parameter set."""

    def __init__(self, carrier, params=DEFAULT_PARAMS):
        p1, p2, p3, p4 = (f32(p) for p in params)
        self.delta = f32((f32(carrier) / SAMPLE_RATE) * TWO_PI)
        b = p1 / 3.0
        if b < 0.05:
            b = f32(0.05)
        self.a = f32(1.0 - b)
        k = ((p2 + 0.1) * 0.0647059 * 20.0 + 0.31) / 3.05
        self.d = f32(b - k)
        self.bf = f32(b)
        self.gl = p3 / 3.0 + 0.1
        self.gr = p4 / 3.0 + 0.1


def phases(carrier, nframes, period):
    """The carrier angle t of each frame, with the wrap between calls only.

    The phase sequence does not depend on the parameters, so one sequence
    serves every parameter set.
    """
    delta = FigureModel(carrier).delta
    out = array.array("f")
    phase = 0.0
    while len(out) < nframes:
        while phase > TWO_PI:
            phase = f32(phase - TWO_PI)
        for _ in range(period):
            phase = f32(phase + delta)
            out.append(phase)
    del out[nframes:]
    return out


def figure(model, ts):
    """Interleaved left/right samples for the carrier angles ts."""
    a, d, bf, gl, gr = model.a, model.d, model.bf, model.gl, model.gr
    # array('f') rounds each double to a 32-bit float, as the steps ask.
    us = array.array("f", [t - t / bf for t in ts])
    s = ctypes.c_float()
    c = ctypes.c_float()
    ps, pc = ctypes.byref(s), ctypes.byref(c)
    vals = []
    for t, u in zip(ts, us):
        _sincosf(t, ps, pc)
        s1, c1 = s.value, c.value
        _sincosf(u, ps, pc)
        s2, c2 = s.value, c.value
        vals.append((a * s1 + d * s2) * gl)
        vals.append((a * c1 + d * c2) * gr)
    return array.array("f", vals)


def reference(carrier, nframes, period=512, params=DEFAULT_PARAMS):
    return figure(FigureModel(carrier, params), phases(carrier, nframes, period))


def frames_of(samples):
    return len(samples) // 2


def sounding_frames(rec, start=0):
    return sum(1 for i in range(2 * start, len(rec) - 1, 2)
               if rec[i] != 0.0 or rec[i + 1] != 0.0)


def first_nonzero_frame(rec):
    for i in range(0, len(rec) - 1, 2):
        if rec[i] != 0.0 or rec[i + 1] != 0.0:
            return i // 2
    return None


class Segment:
    def __init__(self, rec_start, ref_start, length):
        self.rec_start, self.ref_start, self.length = rec_start, ref_start, length

    def __repr__(self):
        return "Segment(rec=%d, ref=%d, frames=%d)" % (
            self.rec_start, self.ref_start, self.length)


def _index(ref):
    idx = {}
    for i in range(0, len(ref) - 1, 2):
        idx.setdefault((ref[i], ref[i + 1]), []).append(i // 2)
    return idx


def _run(rec, r, ref, j):
    n = 0
    nr, nf = frames_of(rec), frames_of(ref)
    while r + n < nr and j + n < nf and \
            rec[2 * (r + n)] == ref[2 * (j + n)] and \
            rec[2 * (r + n) + 1] == ref[2 * (j + n) + 1]:
        n += 1
    return n


def match_segments(rec, ref, start=0):
    """Split the recording into stretches that equal the reference exactly.

    A stretch starts at a recorded frame found somewhere in the reference at
    or after the previous stretch's end (silence the sound server inserts
    is skipped), and runs while consecutive frames stay equal.
    """
    idx = _index(ref)
    segments = []
    r, floor = start, 0
    nr = frames_of(rec)
    while r < nr:
        key = (rec[2 * r], rec[2 * r + 1])
        if key == (0.0, 0.0):
            r += 1
            continue
        best = None
        for j in idx.get(key, ()):
            if j < floor:
                continue
            n = _run(rec, r, ref, j)
            if best is None or n > best.length:
                best = Segment(r, j, n)
        if best is None:
            r += 1
            continue
        segments.append(best)
        r += best.length
        floor = best.ref_start + best.length
    return segments


class Alignment:
    """How a recording lines up with the model for one period size."""

    def __init__(self, period, first, segments, heard=0):
        self.period, self.first, self.segments = period, first, segments
        self.heard = heard  # sounding frames from the first on

    @property
    def covered(self):
        return sum(s.length for s in self.segments)

    @property
    def explains_all(self):
        """Every sounding frame is the model's, in order: silence a sound
        server short of time put in may split it anywhere."""
        return self.aligned_at_first and self.covered == self.heard

    @property
    def longest(self):
        return max((s.length for s in self.segments), default=0)

    @property
    def aligned_at_first(self):
        s = self.segments
        return bool(s) and s[0].rec_start == self.first

    def describe(self):
        return "period %d: first non-zero frame %s, segments %s" % (
            self.period, self.first, self.segments[:8])


def align(rec, carrier, need_frames, params=DEFAULT_PARAMS,
          margin=2 * SAMPLE_RATE, periods=PERIOD_CANDIDATES):
    """Find the period size under which the recording matches the model.

    Returns the first alignment whose longest exact stretch reaches
    need_frames; failing that, the one for the first period tried, which
    the failure message then describes.
    """
    first = first_nonzero_frame(rec)
    if first is None:
        return None
    n = frames_of(rec) - first + margin
    heard = sounding_frames(rec, first)
    tried = []
    for period in periods:
        ref = reference(carrier, n, period, params)
        al = Alignment(period, first, match_segments(rec, ref, first), heard)
        if al.aligned_at_first and (al.longest >= need_frames or (
                al.explains_all and al.covered >= need_frames)):
            return al
        tried.append(al)
    return tried[0]


def mismatch_report(rec, carrier, al, params=DEFAULT_PARAMS, limit=5):
    """Readable detail of where the recording leaves the model."""
    lines = [al.describe()]
    if not al.segments:
        r = al.first
        lines.append("first non-zero recorded frame %d = (%r, %r) is no frame of the "
                     "model's first %d frames" % (r, rec[2 * r], rec[2 * r + 1],
                                                  frames_of(rec) + 2 * SAMPLE_RATE))
        ref = reference(carrier, 8, al.period, params)
        lines.append("model frames 0..3: %s" % (list(ref[:8]),))
        return "\n".join(lines)
    s = al.segments[0]
    end = s.rec_start + s.length
    if end < frames_of(rec):
        ref = reference(carrier, s.ref_start + s.length + limit, al.period, params)
        for i in range(limit):
            r, j = end + i, s.ref_start + s.length + i
            if r >= frames_of(rec):
                break
            lines.append("recorded frame %d (model frame %d): (%r, %r) expected (%r, %r)"
                         % (r, j, rec[2 * r], rec[2 * r + 1], ref[2 * j], ref[2 * j + 1]))
    return "\n".join(lines)


def peaks(rec, start_frame, end_frame):
    left = max(abs(rec[2 * i]) for i in range(start_frame, end_frame))
    right = max(abs(rec[2 * i + 1]) for i in range(start_frame, end_frame))
    return left, right


def _cpu_of(stat_path):
    with open(stat_path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def program_thread_cpu(pid):
    """CPU seconds so far of each thread the program started itself (named
    as the process is, unlike the GL driver's), by thread id."""
    out = {}
    task = "/proc/%d/task/" % pid
    with open(task + "%d/comm" % pid) as f:
        name = f.read()
    for tid in os.listdir(task):
        try:
            with open(task + tid + "/comm") as f:
                if f.read() == name:
                    out[int(tid)] = _cpu_of(task + tid + "/stat")
        except (OSError, IndexError, ValueError):
            pass  # the thread ended while being read
    return out


class CpuWatch:
    """CPU use of a process, and of the threads it started but the main one
    (where an audio thread would spin), as fractions of one core since
    start()."""

    def __init__(self, pid):
        self.pid = pid
        self.start()

    def start(self):
        self.t0 = time.monotonic()
        self.c0 = _cpu_of("/proc/%d/stat" % self.pid)
        self.threads0 = program_thread_cpu(self.pid)

    def read(self):
        dt = time.monotonic() - self.t0
        whole = (_cpu_of("/proc/%d/stat" % self.pid) - self.c0) / dt
        others = sum(c - self.threads0.get(tid, 0.0)
                     for tid, c in program_thread_cpu(self.pid).items()
                     if tid != self.pid)
        return whole, max(0.0, others) / dt


def _scrubbed_env(home, xdg):
    env = dict(os.environ)
    for var in ("PULSE_SERVER", "PULSE_COOKIE", "PULSE_RUNTIME_PATH",
                "PULSE_STATE_PATH", "PULSE_CLIENTCONFIG", "PULSE_SINK",
                "DBUS_SESSION_BUS_ADDRESS", "ALSA_CONFIG_PATH", "DISPLAY"):
        env.pop(var, None)
    env["HOME"] = home
    env["XDG_RUNTIME_DIR"] = xdg
    return env


def _poll(pred, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        v = pred()
        if v or time.monotonic() > deadline:
            return v
        time.sleep(step)


class PulseScope:
    """A private PulseAudio server playing into a null sink whose monitor is
    recorded to a file, with ALSA's default device pointed at it.

    Use as a context manager; pass env_for_program() (or home/xdg) to the
    program so it finds the server. The recorder runs before the program
    starts, so the recording begins no later than the program's first frame.
    """

    def __init__(self, root=None):
        self._own_root = root is None
        self.root = root or tempfile.mkdtemp(prefix="zefo-sound-")
        self.home = os.path.join(self.root, "home")
        self.xdg = os.path.join(self.root, "xdg")
        self.raw = os.path.join(self.root, "scope.raw")
        self.pa_log = os.path.join(self.root, "pulseaudio.log")
        self._pa = self._rec = None

    def env_for_program(self, base=None):
        env = dict(base if base is not None else os.environ)
        for var in ("PULSE_SERVER", "PULSE_COOKIE", "PULSE_RUNTIME_PATH",
                    "ALSA_CONFIG_PATH"):
            env.pop(var, None)
        env["HOME"] = self.home
        env["XDG_RUNTIME_DIR"] = self.xdg
        return env

    def __enter__(self):
        for d in (self.home, self.xdg):
            os.makedirs(d, mode=0o700, exist_ok=True)
            os.chmod(d, 0o700)
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
        try:
            self._start_server()
            self._start_recorder(self.raw)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start_server(self):
        env = _scrubbed_env(self.home, self.xdg)
        with open(self.pa_log, "ab") as log:
            # No shared memory: with it this server now and then aborts
            # while passing a player's memfd blocks on to the monitor's
            # recorder ("Cannot send block reference with non-registered
            # memfd ID", then a failed assertion in memblock.c), and every
            # later test of the class finds no device. Over the socket the
            # samples are the same, copied.
            self._pa = subprocess.Popen(
                ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                 "--use-pid-file=no", "--log-target=stderr",
                 "--disable-shm=yes",
                 "-L", "module-native-protocol-unix",
                 "-L", "module-null-sink sink_name=scope format=float32le "
                       "rate=48000 channels=2"],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        if not _poll(lambda: self._pactl(env, "info") is not None or
                     self._pa.poll() is not None, 30):
            raise RuntimeError("pulseaudio did not answer")
        if self._pa.poll() is not None:
            raise RuntimeError("pulseaudio ended: " + self.log_tail())

    def _start_recorder(self, path):
        env = _scrubbed_env(self.home, self.xdg)
        raw = open(path, "wb")
        self._rec = subprocess.Popen(
            ["parec", "-d", "scope.monitor", "--format=float32le",
             "--rate=48000", "--channels=2", "--latency-msec=20"],
            env=env, stdin=subprocess.DEVNULL, stdout=raw,
            stderr=subprocess.DEVNULL)
        raw.close()
        # The recorder must be attached before the program may start.
        if not _poll(lambda: (self._pactl(env, "list", "short",
                                          "source-outputs") or "").strip(), 15):
            raise RuntimeError("parec did not attach to scope.monitor")

    def pactl(self, *args):
        """pactl's output against this server, or None when it fails."""
        return self._pactl(_scrubbed_env(self.home, self.xdg), *args)

    def kill_server(self):
        """The sound server dies as a crash would: SIGKILL, no goodbye.
        The recorder goes with it."""
        for p in (self._pa, self._rec):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()
        self._pa = self._rec = None

    def restart_server(self):
        """The same server again, same sockets and null sink; recording
        starts over from an empty file."""
        self._start_server()
        self._start_recorder(self.raw)

    @staticmethod
    def _pactl(env, *args):
        try:
            p = subprocess.run(["pactl", *args], env=env, capture_output=True,
                               timeout=5, text=True)
        except subprocess.TimeoutExpired:
            return None
        return p.stdout if p.returncode == 0 else None

    def state(self):
        """One line on the server for a failure message, and its log's end."""
        if self._pa is None or self._pa.poll() is not None:
            alive = "not running (status %s)" % (
                None if self._pa is None else self._pa.returncode)
        else:
            alive = "running, pid %d" % self._pa.pid
        answers = self.pactl("info") is not None
        return "%s; pactl info %s\n%s" % (
            alive, "answers" if answers else "does not answer",
            self.log_tail(1500))

    def log_tail(self, n=2000):
        try:
            with open(self.pa_log, "rb") as f:
                return f.read()[-n:].decode(errors="replace")
        except OSError:
            return ""

    def samples(self):
        """Everything recorded so far, as interleaved floats."""
        with open(self.raw, "rb") as f:
            data = f.read()
        a = array.array("f")
        a.frombytes(data[:len(data) // 8 * 8])
        if sys.byteorder != "little":
            a.byteswap()
        return a

    def __exit__(self, *exc):
        for p in (self._rec, self._pa):
            if p is not None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if self._own_root and not os.environ.get("ZEFO_KEEP_TMP"):
            shutil.rmtree(self.root, ignore_errors=True)
        return False
