"""A JACK server on its dummy driver and a MIDI port of the test's own, for
the end-to-end tests and the benchmark of zefo-panel --midi.

Each server gets a name of its own, so tests can run side by side: JACK's
sockets live in the file system, which network namespaces do not part.
"""

import os
import shutil
import subprocess
import tempfile
import time

import zefo_e2e as z


class Jack:
    """jackd -d dummy under a private name; clients started with env() find it."""

    def __init__(self, period=64):
        self.name = "zefo-e2e-%d-%d" % (os.getpid(), int(time.monotonic() * 1000) % 100000)
        self.period = period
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
            self.proc = subprocess.Popen(["jackd", "-n", self.name, "-r", "-t", "10000", "-d", "dummy", "-r", "48000",
                                          "-p", str(self.period)],
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                         env=self.env())
        # A loaded test box can take long to bring the server up.
        if not z.wait_until(lambda: self.proc.poll() is None and self._answers(), 90, 0.2):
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
        with open(self.log, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Knobs:
    """A MIDI output port on the JACK server, as a knob box shows up: the
    panel sees it as jack:<client>:out."""

    def __init__(self, jack, client="knobs"):
        import rtmidi
        os.environ["JACK_DEFAULT_SERVER"] = jack.name
        self.out = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name=client)
        self.out.open_virtual_port("out")
        self.label = "jack:%s:out" % client

    def cc(self, controller, value, channel=1):
        self.out.send_message([0xB0 | (channel - 1), controller, value])

    def program(self, program, channel=1):
        self.out.send_message([0xC0 | (channel - 1), program])

    def raw(self, data):
        self.out.send_message(list(data))

    def close(self):
        self.out.close_port()
        self.out.delete()
