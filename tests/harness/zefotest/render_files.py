"""Readers for what zefo-render writes, on the standard library alone, so the
tests check the files as any other reader would see them.

ZEFO_RENDER   path of the zefo-render binary (default: render/zefo-render in the build)
"""

import array
import os
import struct
import subprocess
import sys
import time
import zlib

from zefotest import processes as pr


def render_path():
    return pr.program_path("render/zefo-render", "ZEFO_RENDER")


def run_render(*args, cwd=None, timeout=120):
    return pr.run([render_path(), *args], cwd=cwd, timeout=timeout)


def stopped_render(workdir, sig, settle, *args):
    """zefo-render in workdir, sent sig once its temporary files exist (it is
    rendering) and settle seconds more; its status and stderr."""
    p = subprocess.Popen([render_path(), *args], cwd=workdir.path, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    pr.wait_until(lambda: len(workdir.listing()) >= 2, 20, 0.05)
    time.sleep(settle)
    p.send_signal(sig)
    _, err = p.communicate(timeout=20)
    return p.returncode, err


class Workdir:
    """A private directory for one case; its listing shows what was left."""

    def __enter__(self):
        self._dir = pr.temp_dir("zefo-render-e2e-")
        self.path = self._dir.__enter__()
        return self

    def __exit__(self, *exc):
        self._dir.__exit__(*exc)

    def file(self, name):
        return os.path.join(self.path, name)

    def write(self, name, text):
        with open(self.file(name), "w") as f:
            f.write(text)

    def listing(self):
        out = []
        for root, dirs, files in os.walk(self.path):
            rel = os.path.relpath(root, self.path)
            out += [os.path.normpath(os.path.join(rel, n)) for n in dirs + files]
        return sorted(out)


class Wav:
    """The format fields and the samples of a float WAV file."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
            raise ValueError("not a RIFF WAVE file")
        if struct.unpack_from("<I", data, 4)[0] != len(data) - 8:
            raise ValueError("RIFF size is not the file's")
        chunks, pos = {}, 12
        while pos + 8 <= len(data):
            cid, size = struct.unpack_from("<4sI", data, pos)
            chunks[cid] = data[pos + 8:pos + 8 + size]
            pos += 8 + size + (size & 1)
        fmt = chunks[b"fmt "]
        (self.format, self.channels, self.rate, self.byte_rate,
         self.block_align, self.bits) = struct.unpack_from("<HHIIHH", fmt)
        if self.format == 0xFFFE:  # extensible: the sub-format says what it is
            self.format = struct.unpack_from("<H", fmt, 24)[0]
        self.samples = array.array("f")
        self.samples.frombytes(chunks[b"data"])
        if sys.byteorder != "little":
            self.samples.byteswap()

    @property
    def frames(self):
        return len(self.samples) // self.channels


def read_png(path):
    """(width, height, colour type, rows of bytes) of an 8-bit PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, head = 8, b"", None
    while pos < len(data):
        size, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + size]
        if zlib.crc32(kind + body) != struct.unpack_from(">I", data, pos + 8 + size)[0]:
            raise ValueError("bad CRC in %r" % kind)
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + size
    width, height, depth, colour, _, _, interlace = head
    if depth != 8 or interlace != 0:
        raise ValueError("only 8-bit, non-interlaced")
    bpp = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, colour, rows


class IldaSection:
    """One header of an ILDA file and the points after it: (x, y, status, colour), colour a
    palette index for format 1 and (red, green, blue) for format 5."""

    def __init__(self, head):
        (magic, reserved, self.format, name, company, self.records, self.number, self.total,
         self.projector, last) = struct.unpack(">4s3sB8s8sHHHBB", head)
        if magic != b"ILDA" or reserved != b"\0\0\0" or last != 0:
            raise ValueError("not an ILDA header: %r" % head)
        self.name = name.split(b"\0")[0].decode("ascii")
        self.company = company.split(b"\0")[0].decode("ascii")
        self.points = []


def read_ilda(path):
    """Every section of a 2D ILDA file up to its end header, which is the last."""
    with open(path, "rb") as f:
        data = f.read()
    sections, pos = [], 0
    while True:
        s = IldaSection(data[pos:pos + 32])
        pos += 32
        sections.append(s)
        if s.records == 0:
            break
        if s.format == 5:
            for i in range(s.records):
                x, y, status, b, g, r = struct.unpack_from(">hhBBBB", data, pos + 8 * i)
                s.points.append((x, y, status, (r, g, b)))
            pos += 8 * s.records
        elif s.format == 1:
            s.points = list(struct.iter_unpack(">hhBB", data[pos:pos + 6 * s.records]))
            pos += 6 * s.records
        else:
            raise ValueError("format %d" % s.format)
    if pos != len(data):
        raise ValueError("%d bytes after the end header" % (len(data) - pos))
    return sections
