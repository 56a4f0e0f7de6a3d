"""Load on the panel's ports, as hostile or careless neighbours make it: a
crowd of keyless connections, a UDP flood, an action repeated at a rate."""

import socket
import subprocess
import sys
import time

from zefotest.panel import HOST, HTTP_PORT, OSC_PORT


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
