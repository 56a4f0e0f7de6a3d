"""The processes every end-to-end test starts and ends: the programs' paths,
a private network, private folders, Xvfb, a recordable PulseAudio server and
a JACK server, each stopped however its test ends.

Python 3 standard library only. A script outside tests/e2e puts this folder
on sys.path before `import processes as pr`.

Environment
    ZEFO_BIN_DIR    directory holding zefo50 and zefo1000, and the companions in
                    folders of their own (default: ../../build from here)
    ZEFO_KEEP_TMP   1 keeps a PulseScope's recording and the sound server's log
"""

import array
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def wait_until(predicate, timeout, interval=0.1):
    """Poll predicate until it returns a true value or timeout passes."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def ensure_private_netns(lo_up=True, private_shm=False):
    """Re-exec this script inside a fresh network namespace; with private_shm, also a mount
    namespace with a /dev/shm of its own, so JACK's server registry there is this script's
    (JACK allows a few servers a machine, and one killed leaves its entry behind)."""
    if os.environ.get("ZEFO_NETNS") == "1":
        return
    # A config folder of the run's own: tests side by side (and the machine's user) must not share
    # zefo-panel's default cues file, which one panel at a time may hold.
    env = dict(os.environ, ZEFO_NETNS="1", XDG_CONFIG_HOME=tempfile.mkdtemp(prefix="zefo-e2e-config-"))
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    setup = "ip link set lo up && " if lo_up else ""
    if private_shm:
        unshare += ["-m", "--propagation", "private"]
        setup += "mount -t tmpfs -o mode=1777 tmpfs /dev/shm && "
    script = setup + 'exec "$0" "$@"'
    argv = unshare + ["sh", "-c", script, sys.executable,
                      os.path.abspath(sys.argv[0])] + sys.argv[1:]
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvpe(argv[0], argv, env)


def bin_path(name):
    d = os.environ.get("ZEFO_BIN_DIR") or os.path.join(HERE, "..", "..", "build")
    return os.path.abspath(os.path.join(d, name))


def program_path(name, variable):
    """The program the variable names, else name under the build folder."""
    return os.environ.get(variable) or bin_path(name)


def run(argv, env=None, timeout=20, **kw):
    """argv run to its end with its output as text; one that hangs gives
    status -1."""
    try:
        return subprocess.run(argv, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout,
                              text=True, errors="replace", **kw)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(argv, -1, "", "timed out")


def stop(proc, timeout=10):
    """SIGTERM, then SIGKILL for one that does not end in time."""
    if proc is not None and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def kill(proc):
    if proc is not None and proc.poll() is None:
        proc.kill()
        proc.wait()


def read_text(path, encoding="utf-8"):
    with open(path, "rb") as f:
        return f.read().decode(encoding, "replace")


@contextlib.contextmanager
def temp_dir(prefix="zefo-e2e-"):
    path = tempfile.mkdtemp(prefix=prefix)
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


def private_dirs(base, mode=0o700):
    """home/ and xdg/ under base, private as XDG_RUNTIME_DIR must be."""
    home, xdg = os.path.join(base, "home"), os.path.join(base, "xdg")
    for d in (home, xdg):
        os.makedirs(d, mode=mode, exist_ok=True)
        os.chmod(d, mode)
    return home, xdg


def cpu_seconds(stat_path):
    """User and system CPU seconds from a /proc stat file."""
    with open(stat_path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# ------------------------------------------------------------------ display

class Display:
    """A private Xvfb; the display number comes from -displayfd."""

    def __init__(self, size="640x480x24"):
        self.size = size
        self.proc = None
        self.name = None

    def __enter__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            # -noreset: a reset after each short-lived client (xdpyinfo,
            # xwininfo) would refuse connections for a moment.
            ["Xvfb", "-displayfd", str(w), "-screen", "0", self.size,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            num = f.readline().strip()
        if not num:
            self.proc.kill()
            raise RuntimeError("Xvfb did not report a display number")
        self.name = ":" + num
        ok = wait_until(lambda: run(["xdpyinfo"], env=self.env_full()
                                    ).returncode == 0, 20, 0.2)
        if not ok:
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb %s does not answer" % self.name)
        return self

    @property
    def env(self):
        return {"DISPLAY": self.name}

    def env_full(self):
        return dict(os.environ, DISPLAY=self.name)

    def __exit__(self, *exc):
        stop(self.proc)


# -------------------------------------------------------------------- sound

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
        private_dirs(self.root)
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
        if not wait_until(lambda: self.pactl("info") is not None or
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
        if not wait_until(lambda: (self.pactl("list", "short",
                                              "source-outputs") or "").strip(), 15):
            raise RuntimeError("parec did not attach to scope.monitor")

    def pactl(self, *args):
        """pactl's output against this server, or None when it fails."""
        r = run(["pactl", *args], env=scrubbed_env(self.home, self.xdg), timeout=5)
        return r.stdout if r.returncode == 0 else None

    def kill_server(self):
        """The sound server dies as a crash would: SIGKILL, no goodbye.
        The recorder goes with it."""
        for p in (self._pa, self._rec):
            kill(p)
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
            stop(p, 5)
        if self._own_root and not os.environ.get("ZEFO_KEEP_TMP"):
            shutil.rmtree(self.root, ignore_errors=True)
        return False


# --------------------------------------------------------------------- JACK

class Jack:
    """jackd -d dummy under a private name; clients started with env() find it.

    Each server gets a name of its own, so tests can run side by side: JACK's
    sockets live in the file system, which network namespaces do not part.
    """

    def __init__(self, period=64, realtime=False):
        self.name = "zefo-e2e-%d-%d" % (os.getpid(), int(time.monotonic() * 1000) % 100000)
        self.period = period
        # Real-time scheduling where the box grants it, as JACK runs on stage: its clients' cycles
        # then come on time however busy the machine, so none is missed with its MIDI.
        self.realtime = realtime
        self.dir = tempfile.mkdtemp(prefix="zefo-jack-")
        self.log = os.path.join(self.dir, "jackd.log")
        self.proc = None

    def env(self, base=None):
        e = dict(os.environ if base is None else base)
        e["JACK_DEFAULT_SERVER"] = self.name
        e["JACK_NO_AUDIO_RESERVATION"] = "1"
        return e

    def __enter__(self):
        with open(self.log, "wb") as log:
            # -r: no real-time scheduling, which a test box need not grant.
            # -t: a busy test box may hold a client's cycle long; the default half second would
            # have the server drop it, and its port with it.
            self.proc = subprocess.Popen(["jackd", "-n", self.name, "-R" if self.realtime else "-r", "-t", "10000",
                                          "-d", "dummy", "-r", "48000",
                                          "-p", str(self.period)],
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                         env=self.env())
        # A loaded test box can take long to bring the server up.
        if not wait_until(lambda: self.proc.poll() is None and self._answers(), 90, 0.2):
            said = self.text()[-800:]
            self.__exit__()
            raise RuntimeError("jackd did not start (status %s): %s" % (self.proc.poll(), said))
        return self

    def _answers(self):
        import rtmidi
        os.environ["JACK_DEFAULT_SERVER"] = self.name
        try:
            probe = rtmidi.MidiIn(rtmidi.API_UNIX_JACK, name="zefo-e2e-probe")
            probe.get_ports()
            probe.delete()
            return True
        except Exception:  # noqa: BLE001 - not up yet
            return False

    def text(self):
        return read_text(self.log)

    def __exit__(self, *exc):
        stop(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)
