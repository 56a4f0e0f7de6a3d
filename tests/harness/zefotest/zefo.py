"""The live programs under test, zefo50 and zefo1000: each started with
private folders and its output in files, its window found, looked at, typed
into and closed. Every test script starts with

    from zefotest import processes as pr
    from zefotest import zefo as z
    pr.ensure_private_netns()         # re-execs under `unshare -n`, lo up

Environment
    ZEFO_BIN_DIR   directory holding zefo50 and zefo1000 (see processes.py)
    ZEFO_WMCLOSE   the window manager's close (see display.py)

Network
    NETNS_WRAPPER
        Prefix for Program(wrapper=...) that runs the program in a fresh
        namespace of its own whose loopback is DOWN (no route anywhere).

Program
    p = Program("zefo50", display, env=None, home=None, xdg=None, wrapper=())
        display: a display.Display, or None;
        env: extra variables (a value of None removes the variable);
        home/xdg: directories to use (default: fresh private ones, mode 700,
        with no sound configuration, so the program has no audio device).
        Output goes to files: p.stdout_path, p.stderr_path.
    p.start(); context manager form: `with Program(...) as p:` starts it and
        kills it on exit if still running.
    p.stdout() / p.stderr() -> str (bytes decoded as latin-1)
    p.poll() -> exit status or None;  p.wait(timeout=20) -> status or None;
        both raise RuntimeError when a wrapper ended without starting the
        program (its complaint: p.wrapper_stderr())
    p.said() -> the status, stdout and stderr of the program and its wrapper;
        every failure or error of the test that started p ends with it
    p.wait_window(timeout=30) -> Window(id, x, y, width, height); also p.window
    p.wait_drawn(timeout=30) -> Window, once the background colour shows
    p.shot() -> Shot of the program's window
    p.window_name() -> str or None (WM_NAME; None when unset)
    p.window_class() -> (instance, class) from WM_CLASS, or None when unset
    p.press_key("Escape"); p.click(1); p.close_window() (WM_DELETE_WINDOW)
    p.kill()

Constants: CONSOLE_LINE (what it prints on stdout once it listens).
"""

import os
import shlex
import shutil
import subprocess
import tempfile

from zefotest import processes as pr
from zefotest.display import _window_info, screenshot, top_windows, wmclose_path
from zefotest.screen import BACKGROUND

CONSOLE_LINE = "listening for osc messages on port 7000"
NETNS_WRAPPER = ("unshare", "-n")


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
        self.wrapper_stderr_path = os.path.join(self.base, "wrapper-stderr")
        self.extra_env = env or {}
        self.wrapper = list(wrapper)
        self.proc = None
        self.window = None
        self.status = None
        self.last_words = None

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
        argv, err_path = [self.path], self.stderr_path
        if self.wrapper:
            # The wrapper's own complaints go to a file of their own, and the program's stderr is
            # opened only once the wrapper has done its part: a wrapper that fails is not taken
            # for the program. The wrapper runs the handover as it would the program.
            handover = os.path.join(self.base, "handover")
            with open(handover, "w") as f:
                f.write('#!/bin/sh\nexec 2>%s && exec %s "$@"\n' % (
                    shlex.quote(self.stderr_path), shlex.quote(self.path)))
            os.chmod(handover, 0o755)
            argv, err_path = self.wrapper + [handover], self.wrapper_stderr_path
        with open(self.stdout_path, "wb") as out, open(err_path, "wb") as err:
            self.proc = subprocess.Popen(
                argv, env=self.environment(),
                stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                cwd=self.base)
        pr.report_on_failure(self)
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        if self.proc is not None:
            if self.status is None:
                self.status = self.proc.poll()
            self.last_words = self.said()
            self.kill()
        shutil.rmtree(self.base, ignore_errors=True)

    def stdout(self):
        return pr.read_text(self.stdout_path, "latin-1")

    def stderr(self):
        """The program's stderr; empty when a wrapper never started it."""
        if not os.path.exists(self.stderr_path):
            return ""
        return pr.read_text(self.stderr_path, "latin-1")

    def wrapper_stderr(self):
        if not os.path.exists(self.wrapper_stderr_path):
            return ""
        return pr.read_text(self.wrapper_stderr_path, "latin-1")

    def started(self):
        """False once a wrapper has ended without starting the program."""
        return not self.wrapper or os.path.exists(self.stderr_path)

    def _ended(self, status):
        if status is not None and not self.started():
            # What it said ends the report (processes.ResultWithWhatRan).
            raise RuntimeError("%s ended without starting %s" % (" ".join(self.wrapper), self.name))
        return status

    def poll(self):
        if self.status is None and self.proc is not None:
            self.status = self.proc.poll()
        return self._ended(self.status)

    def wait(self, timeout=20):
        try:
            self.status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        return self._ended(self.status)

    def said(self):
        """What the program and its wrapper said, for a failure's report."""
        if self.last_words is not None:
            return self.last_words
        if self.status is None:
            state = "still running (pid %d)" % self.proc.pid
        else:
            state = "exit status %s" % self.status
        lines = ["%s: %s" % (" ".join(self.wrapper + [self.name]), state)]
        if self.wrapper:
            lines.append("wrapper: %s; its stderr: %s" % (
                "started the program" if self.started() else "did NOT start the program",
                pr.tail_of(self.wrapper_stderr())))
        lines += ["stdout: " + pr.tail_of(self.stdout()), "stderr: " + pr.tail_of(self.stderr())]
        return "\n".join(lines)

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
