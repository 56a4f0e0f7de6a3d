"""An Ether Dream laser DAC of the tests' own, from its published protocol: it
announces itself once a second by UDP broadcast on port 7654, takes one host
at a time on TCP port 7765, plays the points it is sent at its point rate from
a buffer of its size, answers every command with its status, counts its
underruns and records every point it plays.

Python 3 standard library only. Start one on its own 127.0.0.x address inside
the test's network namespace:

    with EtherDream("127.0.0.2") as dac:
        ...
        points = dac.played()   # a list of Point, in the order played
"""

import collections
import os
import socket
import struct
import threading
import time

BROADCAST_PORT = 7654
PORT = 7765
STATUS = struct.Struct("<BBBBHHHHII")
RESPONSE = struct.Struct("<BB")
POINT = struct.Struct("<HhhHHHHHH")
BROADCAST_HEAD = struct.Struct("<6sHHHI")

IDLE, PREPARED, PLAYING = 0, 1, 2
READY, ESTOP = 0, 3
UNDERFLOW = 0x0002
# What the stream marks in a point's u1 (laser/pacing.h): blanked points that
# are not the path's, and the first point after points of the path skipped.
MARK_FILL, MARK_SKIPPED = 1, 2

Point = collections.namedtuple("Point", "control x y r g b i u1 u2")


def command_size(data):
    """Bytes of the command at the start of data; 0 while it is incomplete."""
    if not data:
        return 0
    c = data[0]
    if c in b"psc?" or c in (0x00, 0xFF):
        return 1
    if c == ord("b"):
        return 7
    if c == ord("q"):
        return 5
    if c == ord("d"):
        if len(data) < 3:
            return 0
        return 3 + struct.unpack_from("<H", data, 1)[0] * POINT.size
    return 1  # an unknown byte is a command of its own, refused


class EtherDream:
    def __init__(self, host="127.0.0.2", capacity=1800, max_rate=100000,
                 mac=b"\x00\x04\xa3\x00\x00\x02", broadcast=True, realtime=False, turn_away="close",
                 record=True):
        self.host = host
        self.capacity = capacity
        self.max_rate = max_rate
        self.mac = mac
        self.broadcast = broadcast
        # How a second host is turned away while one holds it: "close" takes its connection and
        # closes it at once, "refuse" stops listening, so its attempt is refused outright.
        self.turn_away = turn_away
        # A benchmark on a loaded machine runs its threads in real time: the DAC is hardware,
        # whose clock no other process can hold up.
        self.realtime = realtime
        self.lock = threading.Lock()
        self.light = READY
        self.playback_state = IDLE
        self.flags = 0
        self.rate = 0
        self.buffer = bytearray()
        self.count = 0           # points played since the stream began
        self.begun = 0.0
        self.underruns = 0
        # Every point played, 18 bytes each; a benchmark's minutes of them would be copied as the
        # record grows, holding the DAC up, so it only counts them.
        self.recording = record
        self.record = bytearray()
        self.played_points = 0
        self.hosts = 0           # connections taken
        self.refused = 0         # connections turned away: one host at a time
        self.client = None
        self.server = None
        self.running = False
        self.threads = []

    # --- life ---------------------------------------------------------------

    def start(self):
        self.running = True
        self._listen()
        for target in (self._accept, self._play) + ((self._announce,) if self.broadcast else ()):
            t = threading.Thread(target=self._niced, args=(target,), daemon=True)
            t.start()
            self.threads.append(t)
        return self

    def stop(self):
        """As a power cut: the connection and the announcements end."""
        if not self.threads:
            return
        self.running = False
        for t in self.threads:
            t.join(2)
        self.threads = []
        if self.server:
            self.server.close()
        with self.lock:
            if self.client:
                self.client.close()
                self.client = None
            self.playback_state = IDLE
            self.buffer = bytearray()

    def _listen(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind((self.host, PORT))
        self.server.listen(4)
        self.server.settimeout(0.1)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- what it played -----------------------------------------------------

    def played(self, start=0):
        """The points played, from the start-th on."""
        with self.lock:
            data = bytes(self.record[start * POINT.size:])
        return [Point(*p) for p in POINT.iter_unpack(data)]

    def lit_since(self, start):
        """Whether a point from the start-th on was lit (cheap: no points made)."""
        with self.lock:
            data = bytes(self.record[start * POINT.size:])
        return any(c != 0 for p in POINT.iter_unpack(data) for c in p[3:7])

    def played_count(self):
        with self.lock:
            return self.played_points

    def playback(self):
        with self.lock:
            return self.playback_state

    # --- the wire -----------------------------------------------------------

    def _niced(self, target, *args):
        if self.realtime:
            # This thread's alone, on Linux; above the stream's own (laser/pacing.h).
            os.sched_setscheduler(0, os.SCHED_RR, os.sched_param(10))
        target(*args)

    def _status(self):
        return STATUS.pack(0, self.light, self.playback_state, 0, 0, self.flags, 0,
                           len(self.buffer) // POINT.size, self.rate,
                           self.count & 0xFFFFFFFF)

    def _announce(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.bind((self.host, 0))
        try:
            while self.running:
                with self.lock:
                    status = self._status()
                s.sendto(BROADCAST_HEAD.pack(self.mac, 2, 2, self.capacity,
                                             self.max_rate) + status,
                         ("127.255.255.255", BROADCAST_PORT))
                for _ in range(10):
                    if not self.running:
                        break
                    time.sleep(0.1)
        finally:
            s.close()

    def _accept(self):
        while self.running:
            if self.turn_away == "refuse":
                with self.lock:
                    held = self.client is not None
                if held and self.server:
                    self.server.close()
                    self.server = None
                elif not held and not self.server:
                    self._listen()
                if not self.server:
                    time.sleep(0.02)
                    continue
            try:
                conn, _ = self.server.accept()
            except (socket.timeout, OSError):
                continue
            with self.lock:
                busy = self.client is not None
                if not busy:
                    self.client = conn
                    self.hosts += 1
            if busy:
                # Another host holds it: the attempt is turned away.
                self.refused += 1
                conn.close()
                continue
            t = threading.Thread(target=self._niced, args=(self._serve, conn), daemon=True)
            t.start()

    def _serve(self, conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.settimeout(0.1)
        data = bytearray()
        try:
            with self.lock:
                first = RESPONSE.pack(ord("a"), ord("?")) + self._status()
            conn.sendall(first)
            while self.running:
                size = command_size(data)
                if size == 0 or len(data) < size:
                    try:
                        got = conn.recv(65536)
                    except socket.timeout:
                        continue
                    if not got:
                        break
                    data += got
                    continue
                command, data = bytes(data[:size]), data[size:]
                conn.sendall(self._answer(command))
        except OSError:
            pass
        finally:
            with self.lock:
                if self.client is conn:
                    self.client = None
                    # The host gone, the stream stops.
                    self.playback_state = IDLE
                    self.buffer = bytearray()
            conn.close()

    def _answer(self, command):
        c = command[0]
        with self.lock:
            # The buffer as it stands when the command comes, whenever the player last ran.
            self._advance()
            response = ord("a")
            if c == ord("p"):
                if self.light == READY and self.playback_state == IDLE:
                    self.playback_state, self.flags, self.count = PREPARED, 0, 0
                    self.buffer = bytearray()
                else:
                    response = ord("I")
            elif c == ord("b"):
                _, rate = struct.unpack_from("<HI", command, 1)
                if self.playback_state == PREPARED and self.buffer and 0 < rate <= self.max_rate:
                    self.playback_state, self.rate = PLAYING, rate
                    self.begun, self.count = time.monotonic(), 0
                else:
                    response = ord("I")
            elif c == ord("d"):
                points = command[3:]
                room = self.capacity - len(self.buffer) // POINT.size
                if self.playback_state not in (PREPARED, PLAYING):
                    response = ord("I")
                elif len(points) // POINT.size > room:
                    response = ord("F")
                else:
                    self.buffer += points
            elif c == ord("s"):
                self.playback_state = IDLE
                self.buffer = bytearray()
            elif c in (0x00, 0xFF):
                self.light, self.playback_state = ESTOP, IDLE
                self.buffer = bytearray()
            elif c == ord("c"):
                self.light = READY
            elif c not in (ord("q"), ord("?")):
                response = ord("I")
            return RESPONSE.pack(response, c) + self._status()

    def _advance(self):
        """Plays what is due by now: the points from the buffer, in order, at the rate since the
        stream began; a buffer found short of them has run dry."""
        if self.playback_state != PLAYING:
            return
        due = int((time.monotonic() - self.begun) * self.rate) - self.count
        have = len(self.buffer) // POINT.size
        n = min(due, have)
        if n > 0:
            if self.recording:
                self.record += self.buffer[:n * POINT.size]
            del self.buffer[:n * POINT.size]
            self.count += n
            self.played_points += n
        if due > have:
            # Ran dry: it stops, as the DAC does, until prepared again.
            self.underruns += 1
            self.playback_state = IDLE
            self.flags |= UNDERFLOW

    def _play(self):
        while self.running:
            time.sleep(0.001)
            with self.lock:
                self._advance()
