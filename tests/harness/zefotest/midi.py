"""MIDI on a JACK server of the test's own: the server, and a port of the
test's own on it, for the end-to-end tests and the benchmark of zefo-panel --midi.

    with Jack() as jack:                # jackd -d dummy under a private name
        knobs = Knobs(jack)             # the panel sees it as jack:knobs:out
        knobs.cc(21, 64)
"""

import os
import shutil
import subprocess
import tempfile
import time

from zefotest import processes as pr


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
        self.last_words = None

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
        if not pr.wait_until(lambda: self.proc.poll() is None and self._answers(), 90, 0.2):
            said = self.text()[-800:]
            self.__exit__()
            raise RuntimeError("jackd did not start (status %s): %s" % (self.proc.poll(), said))
        pr.report_on_failure(self)
        return self

    def said(self):
        """Its status and log, for a failure's report: a client it dropped is said there."""
        if self.last_words is None:
            status = self.proc.poll()
            self.last_words = "jackd -n %s: %s\nlog: %s" % (
                self.name, "running" if status is None else "exit status %s" % status, pr.tail_of(self.text()))
        return self.last_words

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
        return pr.read_text(self.log)

    def __exit__(self, *exc):
        self.said()  # read before the folder goes
        pr.stop(self.proc)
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

    def pair(self, controller, high, low, channel=1):
        """A 14-bit controller's two halves, as a device sends them: back to
        back, with no other thread of the test let in between."""
        import sys
        was = sys.getswitchinterval()
        sys.setswitchinterval(10)
        try:
            self.cc(controller, high, channel)
            self.cc(controller + 32, low, channel)
        finally:
            sys.setswitchinterval(was)

    def program(self, program, channel=1):
        self.out.send_message([0xC0 | (channel - 1), program])

    def raw(self, data):
        self.out.send_message(list(data))

    def close(self):
        """On a thread of its own, waited for a while: libjack's client close has been seen to
        deadlock on a busy machine, and a test must go on (the client goes with its server)."""
        import threading
        t = threading.Thread(target=self._close, daemon=True)
        t.start()
        t.join(10)

    def _close(self):
        self.out.close_port()
        self.out.delete()
