"""OSC as the tests speak it: datagrams packed byte for byte, sent raw or by
liblo's oscsend as a real peer would, read back, and malformed on purpose.

    osc_message(address, *args) -> bytes. args: int -> i, float -> f,
        str -> s, bytes -> b, True/False -> T/F, None -> N, or a
        (tag, value) tuple for an explicit tag ("i", "f", "s", "b", ...).
    osc_bundle(*elements, timetag=1) -> bytes; elements are encoded bytes.
    send_raw(data, port=7000); send_osc(address, types, *values) (oscsend).
    parse_osc(datagram) -> (address, type tags, [args]) of a message or a
        bundle's one message
    garbage_datagrams() -> [(label, bytes)] malformed datagrams of many kinds
    udp_port_free(port) -> bool (can it be bound now?)

Constants: LISTEN_PORT (zefo's input), CONTROLLER_PORT (where zefo answers),
HOST ("127.0.0.1").
"""

import random
import socket
import struct

from zefotest import processes as pr

LISTEN_PORT = 7000
CONTROLLER_PORT = 8000
HOST = "127.0.0.1"


def udp_port_free(port, host="0.0.0.0"):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((host, port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def osc_string(s):
    if isinstance(s, str):
        s = s.encode("latin-1")
    s += b"\0"
    return s + b"\0" * (-len(s) % 4)


def osc_blob(b):
    return struct.pack(">i", len(b)) + b + b"\0" * (-len(b) % 4)


def _osc_arg(a):
    if isinstance(a, tuple):
        return a
    if a is True:
        return ("T", None)
    if a is False:
        return ("F", None)
    if a is None:
        return ("N", None)
    if isinstance(a, int):
        return ("i", a)
    if isinstance(a, float):
        return ("f", a)
    if isinstance(a, str):
        return ("s", a)
    if isinstance(a, (bytes, bytearray)):
        return ("b", bytes(a))
    raise TypeError("cannot encode %r" % (a,))


def osc_message(address, *args):
    tags, payload = ",", b""
    for a in args:
        tag, v = _osc_arg(a)
        tags += tag
        if tag == "i":
            payload += struct.pack(">i", v)
        elif tag == "f":
            payload += struct.pack(">f", v)
        elif tag in "sS":
            payload += osc_string(v)
        elif tag == "b":
            payload += osc_blob(v)
        elif tag in "htd":
            payload += struct.pack(">q" if tag != "d" else ">d", v)
        elif tag in "crm":
            payload += struct.pack(">I", v)
    return osc_string(address) + osc_string(tags) + payload


def osc_bundle(*elements, timetag=1):
    out = osc_string("#bundle") + struct.pack(">Q", timetag)
    for e in elements:
        out += struct.pack(">i", len(e)) + e
    return out


def send_raw(data, port=LISTEN_PORT):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.sendto(data, (HOST, port))
    finally:
        s.close()


def send_osc(address, types="", *values, port=LISTEN_PORT):
    """Send one message with liblo's oscsend, as a real peer would."""
    argv = ["oscsend", HOST, str(port), address]
    if types:
        argv.append(types)
    argv += [str(v) for v in values]
    r = pr.run(argv)
    if r.returncode != 0:
        raise RuntimeError("oscsend failed: " + r.stderr)


def garbage_datagrams(seed=1):
    """Malformed datagrams of several kinds, each (label, bytes)."""
    rnd = random.Random(seed)
    msg = osc_message("/mouse/position", 1, 2)
    out = []
    for n in (1, 3, 4, 7, 64, 301):
        out.append(("random %d bytes" % n,
                    bytes(rnd.randrange(256) for _ in range(n))))
    full = osc_bundle(msg, osc_message("/x", "abc"))
    for cut in (8, 12, 16, 19, 20, len(full) - 3):
        out.append(("bundle cut at %d" % cut, full[:cut]))
    out.append(("element size 0xFFFFFFFC",
                osc_string("#bundle") + struct.pack(">Q", 1) +
                b"\xff\xff\xff\xfc" + msg))
    out.append(("element size past end",
                osc_string("#bundle") + struct.pack(">Q", 1) +
                struct.pack(">i", 1000) + msg))
    out.append(("blob tag without size",
                osc_string("/g") + osc_string(",b")))
    out.append(("string without terminator",
                osc_string("/g") + osc_string(",s") + b"abcd"))
    out.append(("int past end", osc_string("/g") + osc_string(",i") +
                b"\0\0"))
    out.append(("undefined type tag", osc_string("/g") + osc_string(",Q")))
    out.append(("no type tag string", osc_string("/g")))
    out.append(("length not multiple of 4", msg + b"\0\0"))
    out.append(("empty datagram", b""))
    out.append(("5000 random bytes",
                bytes(rnd.randrange(256) for _ in range(5000))))
    out.append(("5000-byte message", osc_message("/big", "x" * 4980)))
    out.append(("5000-byte bundle",
                osc_bundle(osc_message("/mouse/button", "y" * 4970))))
    return out


def parse_osc(datagram):
    """(address, type tags, [args]) of a message or of a bundle's one message."""
    if datagram.startswith(b"#bundle\0"):
        size = struct.unpack(">i", datagram[16:20])[0]
        datagram = datagram[20:20 + size]

    def string(data, i):
        end = data.index(b"\0", i)
        return data[i:end].decode("latin-1"), (end + 4) & ~3
    address, i = string(datagram, 0)
    tags, i = string(datagram, i)
    args = []
    for t in tags[1:]:
        if t == "f":
            args.append(struct.unpack(">f", datagram[i:i + 4])[0])
            i += 4
        elif t == "i":
            args.append(struct.unpack(">i", datagram[i:i + 4])[0])
            i += 4
        else:
            raise ValueError("unexpected tag %r" % t)
    return address, tags, args
