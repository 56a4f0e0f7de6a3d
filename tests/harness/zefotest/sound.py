"""A sound server the programs play into and the test records, and the CPU
the sound takes.

    with PulseScope() as scope:         # a private PulseAudio, a null sink recorded
        program env: scope.env_for_program() (or scope.home, scope.xdg)
        scope.samples() -> interleaved floats recorded so far
    CpuWatch(pid).read() -> (whole process, threads but the main one), in cores

Environment
    ZEFO_KEEP_TMP   1 keeps a PulseScope's recording and the sound server's log
"""

import array
import os
import shutil
import subprocess
import sys
import tempfile
import time

from zefotest import processes as pr


def scrubbed_env(home, xdg, base=None):
    """An environment that finds no sound server, bus or display but the
    ones under home and xdg."""
    env = dict(os.environ if base is None else base)
    for var in ("PULSE_SERVER", "PULSE_COOKIE", "PULSE_RUNTIME_PATH",
                "PULSE_STATE_PATH", "PULSE_CLIENTCONFIG", "PULSE_SINK",
                "DBUS_SESSION_BUS_ADDRESS", "ALSA_CONFIG_PATH", "DISPLAY"):
        env.pop(var, None)
    env["HOME"] = home
    env["XDG_RUNTIME_DIR"] = xdg
    return env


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
        pr.private_dirs(self.root)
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
        env = scrubbed_env(self.home, self.xdg)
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
        if not pr.wait_until(lambda: self.pactl("info") is not None or
                          self._pa.poll() is not None, 30):
            raise RuntimeError("pulseaudio did not answer")
        if self._pa.poll() is not None:
            raise RuntimeError("pulseaudio ended: " + self.log_tail())

    def _start_recorder(self, path):
        env = scrubbed_env(self.home, self.xdg)
        raw = open(path, "wb")
        self._rec = subprocess.Popen(
            ["parec", "-d", "scope.monitor", "--format=float32le",
             "--rate=48000", "--channels=2", "--latency-msec=20"],
            env=env, stdin=subprocess.DEVNULL, stdout=raw,
            stderr=subprocess.DEVNULL)
        raw.close()
        # The recorder must be attached before the program may start.
        if not pr.wait_until(lambda: (self.pactl("list", "short",
                                              "source-outputs") or "").strip(), 15):
            raise RuntimeError("parec did not attach to scope.monitor")

    def pactl(self, *args):
        """pactl's output against this server, or None when it fails."""
        r = pr.run(["pactl", *args], env=scrubbed_env(self.home, self.xdg), timeout=5)
        return r.stdout if r.returncode == 0 else None

    def kill_server(self):
        """The sound server dies as a crash would: SIGKILL, no goodbye.
        The recorder goes with it."""
        for p in (self._pa, self._rec):
            pr.kill(p)
        self._pa = self._rec = None

    def restart_server(self):
        """The same server again, same sockets and null sink; recording
        starts over from an empty file."""
        self._start_server()
        self._start_recorder(self.raw)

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
            pr.stop(p, 5)
        if self._own_root and not os.environ.get("ZEFO_KEEP_TMP"):
            shutil.rmtree(self.root, ignore_errors=True)
        return False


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
                    out[int(tid)] = pr.cpu_seconds(task + tid + "/stat")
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
        self.c0 = pr.cpu_seconds("/proc/%d/stat" % self.pid)
        self.threads0 = program_thread_cpu(self.pid)

    def read(self):
        dt = time.monotonic() - self.t0
        whole = (pr.cpu_seconds("/proc/%d/stat" % self.pid) - self.c0) / dt
        others = sum(c - self.threads0.get(tid, 0.0)
                     for tid, c in program_thread_cpu(self.pid).items()
                     if tid != self.pid)
        return whole, max(0.0, others) / dt


def cpu_with_server_gone(program, seconds=3):
    """The program's CPU use over a few seconds with no sound server, as
    CpuWatch.read() gives it; printed, for the log."""
    cpu = CpuWatch(program.proc.pid)
    time.sleep(seconds)
    whole, others = cpu.read()
    print("%s with the server gone: %.1f %% of a core, %.1f %% outside the main thread"
          % (program.name, 100 * whole, 100 * others), file=sys.stderr)
    return whole, others
