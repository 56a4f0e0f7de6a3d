"""An independent, bit-exact model of the figure signal, to hold a recording
against. The recordable PulseAudio null sink is sound.PulseScope.

The model follows the synthesiser's documented arithmetic: double precision
throughout, rounded to a 32-bit float only at the documented steps, with the
single-precision sine and cosine taken from the system's libm so that the
recorded samples can be compared for exact equality.
"""

import array
import ctypes
import struct

SAMPLE_RATE = 48000
TWO_PI = 6.283185307179586
DEFAULT_PARAMS = (0.1, 0.2, 0.5, 0.5)
CARRIERS = {"zefo50": 50.0, "zefo1000": 1000.0}
# The requested buffer comes first; the others are sizes a device could
# plausibly have settled on instead.
PERIOD_CANDIDATES = (512, 256, 1024, 128, 2048, 480, 960, 441, 500, 1000,
                     1200, 1600, 2400, 4800, 64, 4096)

_libm = ctypes.CDLL("libm.so.6")
_sincosf = _libm.sincosf
_sincosf.argtypes = [ctypes.c_float, ctypes.POINTER(ctypes.c_float),
                     ctypes.POINTER(ctypes.c_float)]
_sincosf.restype = None
_F32 = struct.Struct("f")


def f32(x):
    """Round a double to the nearest 32-bit float."""
    return _F32.unpack(_F32.pack(x))[0]


class FigureModel:
    """Per-call constants of the synthesiser for one parameter set."""

    def __init__(self, carrier, params=DEFAULT_PARAMS):
        p1, p2, p3, p4 = (f32(p) for p in params)
        self.delta = f32((f32(carrier) / SAMPLE_RATE) * TWO_PI)
        b = p1 / 3.0
        if b < 0.05:
            b = f32(0.05)
        self.a = f32(1.0 - b)
        k = ((p2 + 0.1) * 0.0647059 * 20.0 + 0.31) / 3.05
        self.d = f32(b - k)
        self.bf = f32(b)
        self.gl = p3 / 3.0 + 0.1
        self.gr = p4 / 3.0 + 0.1


def phases(carrier, nframes, period):
    """The carrier angle t of each frame, with the wrap between calls only.

    The phase sequence does not depend on the parameters, so one sequence
    serves every parameter set.
    """
    delta = FigureModel(carrier).delta
    out = array.array("f")
    phase = 0.0
    while len(out) < nframes:
        while phase > TWO_PI:
            phase = f32(phase - TWO_PI)
        for _ in range(period):
            phase = f32(phase + delta)
            out.append(phase)
    del out[nframes:]
    return out


def figure(model, ts):
    """Interleaved left/right samples for the carrier angles ts."""
    a, d, bf, gl, gr = model.a, model.d, model.bf, model.gl, model.gr
    # array('f') rounds each double to a 32-bit float, as the steps ask.
    us = array.array("f", [t - t / bf for t in ts])
    s = ctypes.c_float()
    c = ctypes.c_float()
    ps, pc = ctypes.byref(s), ctypes.byref(c)
    vals = []
    for t, u in zip(ts, us):
        _sincosf(t, ps, pc)
        s1, c1 = s.value, c.value
        _sincosf(u, ps, pc)
        s2, c2 = s.value, c.value
        vals.append((a * s1 + d * s2) * gl)
        vals.append((a * c1 + d * c2) * gr)
    return array.array("f", vals)


def reference(carrier, nframes, period=512, params=DEFAULT_PARAMS):
    return figure(FigureModel(carrier, params), phases(carrier, nframes, period))


def frames_of(samples):
    return len(samples) // 2


def sounding_frames(rec, start=0):
    return sum(1 for i in range(2 * start, len(rec) - 1, 2)
               if rec[i] != 0.0 or rec[i + 1] != 0.0)


def first_nonzero_frame(rec):
    for i in range(0, len(rec) - 1, 2):
        if rec[i] != 0.0 or rec[i + 1] != 0.0:
            return i // 2
    return None


class Segment:
    def __init__(self, rec_start, ref_start, length):
        self.rec_start, self.ref_start, self.length = rec_start, ref_start, length

    def __repr__(self):
        return "Segment(rec=%d, ref=%d, frames=%d)" % (
            self.rec_start, self.ref_start, self.length)


def _index(ref):
    idx = {}
    for i in range(0, len(ref) - 1, 2):
        idx.setdefault((ref[i], ref[i + 1]), []).append(i // 2)
    return idx


def _run(rec, r, ref, j):
    n = 0
    nr, nf = frames_of(rec), frames_of(ref)
    while r + n < nr and j + n < nf and \
            rec[2 * (r + n)] == ref[2 * (j + n)] and \
            rec[2 * (r + n) + 1] == ref[2 * (j + n) + 1]:
        n += 1
    return n


def match_segments(rec, ref, start=0):
    """Split the recording into stretches that equal the reference exactly.

    A stretch starts at a recorded frame found somewhere in the reference at
    or after the previous stretch's end (silence the sound server inserts
    is skipped), and runs while consecutive frames stay equal.
    """
    idx = _index(ref)
    segments = []
    r, floor = start, 0
    nr = frames_of(rec)
    while r < nr:
        key = (rec[2 * r], rec[2 * r + 1])
        if key == (0.0, 0.0):
            r += 1
            continue
        best = None
        for j in idx.get(key, ()):
            if j < floor:
                continue
            n = _run(rec, r, ref, j)
            if best is None or n > best.length:
                best = Segment(r, j, n)
        if best is None:
            r += 1
            continue
        segments.append(best)
        r += best.length
        floor = best.ref_start + best.length
    return segments


class Alignment:
    """How a recording lines up with the model for one period size."""

    def __init__(self, period, first, segments, heard=0):
        self.period, self.first, self.segments = period, first, segments
        self.heard = heard  # sounding frames from the first on

    @property
    def covered(self):
        return sum(s.length for s in self.segments)

    @property
    def explains_all(self):
        """Every sounding frame is the model's, in order: silence a sound
        server short of time put in may split it anywhere."""
        return self.aligned_at_first and self.covered == self.heard

    @property
    def longest(self):
        return max((s.length for s in self.segments), default=0)

    @property
    def aligned_at_first(self):
        s = self.segments
        return bool(s) and s[0].rec_start == self.first

    def describe(self):
        return "period %d: first non-zero frame %s, segments %s" % (
            self.period, self.first, self.segments[:8])


def align(rec, carrier, need_frames, params=DEFAULT_PARAMS,
          margin=2 * SAMPLE_RATE, periods=PERIOD_CANDIDATES):
    """Find the period size under which the recording matches the model.

    Returns the first alignment whose longest exact stretch reaches
    need_frames; failing that, the one for the first period tried, which
    the failure message then describes.
    """
    first = first_nonzero_frame(rec)
    if first is None:
        return None
    n = frames_of(rec) - first + margin
    heard = sounding_frames(rec, first)
    tried = []
    for period in periods:
        ref = reference(carrier, n, period, params)
        al = Alignment(period, first, match_segments(rec, ref, first), heard)
        if al.aligned_at_first and (al.longest >= need_frames or (
                al.explains_all and al.covered >= need_frames)):
            return al
        tried.append(al)
    return tried[0]


def mismatch_report(rec, carrier, al, params=DEFAULT_PARAMS, limit=5):
    """Readable detail of where the recording leaves the model."""
    lines = [al.describe()]
    if not al.segments:
        r = al.first
        lines.append("first non-zero recorded frame %d = (%r, %r) is no frame of the "
                     "model's first %d frames" % (r, rec[2 * r], rec[2 * r + 1],
                                                  frames_of(rec) + 2 * SAMPLE_RATE))
        ref = reference(carrier, 8, al.period, params)
        lines.append("model frames 0..3: %s" % (list(ref[:8]),))
        return "\n".join(lines)
    s = al.segments[0]
    end = s.rec_start + s.length
    if end < frames_of(rec):
        ref = reference(carrier, s.ref_start + s.length + limit, al.period, params)
        for i in range(limit):
            r, j = end + i, s.ref_start + s.length + i
            if r >= frames_of(rec):
                break
            lines.append("recorded frame %d (model frame %d): (%r, %r) expected (%r, %r)"
                         % (r, j, rec[2 * r], rec[2 * r + 1], ref[2 * j], ref[2 * j + 1]))
    return "\n".join(lines)


def peaks(rec, start_frame, end_frame):
    left = max(abs(rec[2 * i]) for i in range(start_frame, end_frame))
    right = max(abs(rec[2 * i + 1]) for i in range(start_frame, end_frame))
    return left, right
