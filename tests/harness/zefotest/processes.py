"""The processes every end-to-end test starts and ends: the programs' paths,
a private network, private folders, waiting, running a command to its end,
stopping one however its test ends, and what /proc tells of a process.

Python 3 standard library only.

Environment
    ZEFO_BIN_DIR    directory holding zefo50 and zefo1000, and the companions in
                    folders of their own (default: build/ at the top of the tree)
"""

import atexit
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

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
        # The run that made the config folder takes it away when it ends; the programs it starts
        # do not inherit the task.
        made = os.environ.pop("ZEFO_E2E_CONFIG", None)
        if made:
            atexit.register(shutil.rmtree, made, True)
        return
    # A config folder of the run's own: tests side by side (and the machine's user) must not share
    # zefo-panel's default cues file, which one panel at a time may hold.
    config = tempfile.mkdtemp(prefix="zefo-e2e-config-")
    env = dict(os.environ, ZEFO_NETNS="1", XDG_CONFIG_HOME=config, ZEFO_E2E_CONFIG=config)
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
    d = os.environ.get("ZEFO_BIN_DIR") or os.path.join(HERE, "..", "..", "..", "build")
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


def rss_kib(pid):
    """The process's resident memory, in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)


# ---------------------------------------------------------- failure reports

_heard = []  # what the running test started that can tell what it said


def tail_of(text, n=3000):
    """The end of a program's output, quoted, for a failure's report."""
    if len(text) <= n:
        return repr(text)
    return "(%d characters before) %r" % (len(text) - n, text[-n:])


def report_on_failure(thing):
    """thing.said() -> text is added to every failure and error of the running test."""
    _heard.append(thing)


def said_by_all():
    parts = []
    for thing in _heard:
        try:
            parts.append(thing.said())
        except Exception as e:  # noqa: BLE001 - a report must not hide the failure
            parts.append("%r could not tell what it said: %r" % (thing, e))
    return "".join("\n" + p.rstrip("\n") + "\n" for p in parts)


class ResultWithWhatRan(unittest.TextTestResult):
    """A failure whose assertion shows one value also shows what each program of the test said
    (status, stdout, stderr, and its wrapper's), so that it explains itself the first time."""

    def startTest(self, test):
        del _heard[:]
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        del _heard[:]

    def _told(self, add, *args):
        before = len(self.failures), len(self.errors)
        add(*args)
        for kept, n in zip((self.failures, self.errors), before):
            if len(kept) > n and _heard:
                case, text = kept[-1]
                kept[-1] = (case, text + said_by_all())

    def addFailure(self, test, err):
        self._told(super().addFailure, test, err)

    def addError(self, test, err):
        self._told(super().addError, test, err)

    def addSubTest(self, test, subtest, err):
        self._told(super().addSubTest, test, subtest, err)


# Every script's unittest.main() runs its tests through it.
unittest.TextTestRunner.resultclass = ResultWithWhatRan


