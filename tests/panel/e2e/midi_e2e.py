"""A MIDI port of the test's own on a processes.Jack server, for the
end-to-end tests and the benchmark of zefo-panel --midi."""

import os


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
