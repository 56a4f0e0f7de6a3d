"""What zefo's window shows: white 8x13 bitmap text on BACKGROUND, modelled
cell by cell and checked against a screenshot (a display.Shot).

    layout(text, x, y) -> [(char, left, top)] cells of drawn glyphs
    status_texts(mouse=(0, 0), button="", log=()) -> [(text, x, y)]
    check_screen(shot, texts, glyphs=None, area=None) -> problems ([] = good)
        area=(x0, y0, x1, y1) limits the check to part of the window.
    row_ink(shot, y) -> number of white pixels in text row with baseline y
    ink_rows(shot, left, top) -> window rows with white in one glyph cell
    Glyphs: learn(shot, text, x, y) records cell bitmaps; check_screen
        then also requires each expected cell to match its learned bitmap.
    calibrate_glyphs(program, first_row=0) sends two unmatched messages
        (CALIBRATION) holding every PRINTABLE character and learns them from
        log rows first_row, first_row+1; calibration_lines() are those rows.
    Constants: BACKGROUND, WHITE, WIDTH, HEIGHT (the window), HEADING.
"""

import struct

from zefotest import processes as pr
from zefotest.osc import osc_message, send_raw

BACKGROUND = (30, 30, 130)
WHITE = (255, 255, 255)
WIDTH, HEIGHT = 640, 480
HEADING = "listening for osc messages on port7000"


def layout(text, x, y):
    """Cells (char, left, top) that the bitmap text rules draw."""
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    cells = []
    px, py = float(x), float(y - 8)
    for ch in text:
        c = ord(ch)
        if c == 10:
            px = float(x)
            py = float(struct.unpack("f", struct.pack("f", py + 13.6))[0])
        elif 32 <= c <= 126:
            cells.append((ch, int(px), int(py) - 3))
            px += 8
        elif c == 127:
            px += 8
    return cells


def status_texts(mouse=(0, 0), button="", log=()):
    texts = [(HEADING, 10, 20), ("mouse: %d %d" % tuple(mouse), 430, 20)]
    if button:
        texts.append((button, 580, 20))
    for i, line in enumerate(log):
        if line:
            texts.append((line, 10, 40 + 15 * i))
    return texts


CELL_W, CELL_H = 8, 14


class Glyphs:
    """Bitmaps of glyphs seen on screen, keyed by character."""

    def __init__(self):
        self.table = {}

    @staticmethod
    def cell_bits(shot, left, top):
        bits = []
        for dy in range(CELL_H):
            for dx in range(CELL_W):
                x, y = left + dx, top + dy
                bits.append(1 if shot.is_white(x, y) else 0)
        return tuple(bits)

    def learn(self, shot, text, x, y):
        for ch, left, top in layout(text, x, y):
            if ch != " " and left + CELL_W <= shot.x1:
                self.table[ch] = self.cell_bits(shot, left, top)

    def __len__(self):
        return len(self.table)


def check_screen(shot, texts, glyphs=None, area=None, max_report=8):
    """Problems found comparing shot with the expected texts ([] if none).

    Every pixel must be background or white; white only inside cells of
    expected non-space characters; each such cell holds some white; with
    glyphs, each cell must equal the learned bitmap of its character.
    area=(x0, y0, x1, y1) limits the check to that part of the window.
    """
    problems = []
    ax0, ay0, ax1, ay1 = area or (0, 0, shot.width, shot.height)
    ax0, ay0 = max(ax0, shot.x0), max(ay0, shot.y0)
    ax1, ay1 = min(ax1, shot.x1), min(ay1, shot.y1)
    allowed = bytearray(shot.width * shot.height)
    expected = []
    for text, x, y in texts:
        for ch, left, top in layout(text, x, y):
            if ch == " ":
                continue
            expected.append((ch, left, top, text))
            for dy in range(CELL_H):
                yy = top + dy
                if not 0 <= yy < shot.height:
                    continue
                for dx in range(CELL_W):
                    xx = left + dx
                    if 0 <= xx < shot.width:
                        allowed[yy * shot.width + xx] = 1
    bad_colour, stray = [], []
    bg_row = bytes(BACKGROUND) * (ax1 - ax0)
    for yy in range(ay0, ay1):
        i = ((yy + shot.oy) * shot.full_w + ax0 + shot.ox) * 3
        if shot.data[i:i + len(bg_row)] == bg_row:
            continue
        for xx in range(ax0, ax1):
            p = shot.pixel(xx, yy)
            if p == BACKGROUND:
                continue
            if p != WHITE:
                bad_colour.append((xx, yy, p))
            elif not allowed[yy * shot.width + xx]:
                stray.append((xx, yy))
    if bad_colour:
        problems.append("%d pixels neither background nor white, e.g. %s"
                        % (len(bad_colour), bad_colour[:max_report]))
    if stray:
        problems.append("%d white pixels outside expected text cells, "
                        "e.g. %s (bounding box x %d..%d, y %d..%d)" % (
                            len(stray), stray[:max_report],
                            min(p[0] for p in stray),
                            max(p[0] for p in stray),
                            min(p[1] for p in stray),
                            max(p[1] for p in stray)))
    empty, mismatch = [], []
    for ch, left, top, text in expected:
        if not (ax0 <= left and left + CELL_W <= ax1 and
                ay0 <= top and top + CELL_H <= ay1):
            continue
        bits = Glyphs.cell_bits(shot, left, top)
        if not any(bits):
            empty.append((ch, left, top + 11))
        elif glyphs is not None and ch in glyphs.table \
                and glyphs.table[ch] != bits:
            mismatch.append((ch, left, top + 11))
    if empty:
        problems.append("%d expected character cells are blank, e.g. "
                        "(char, x, baseline) %s" % (len(empty),
                                                    empty[:max_report]))
    if mismatch:
        problems.append("%d cells differ from the glyph of their expected "
                        "character, e.g. (char, x, baseline) %s" %
                        (len(mismatch), mismatch[:max_report]))
    return problems


def row_ink(shot, y, x0=0, x1=None):
    """White pixels in the cell rows of a text line with baseline y."""
    x1 = shot.width if x1 is None else x1
    n = 0
    for yy in range(y - 11, y + 3):
        for xx in range(x0, x1):
            if shot.is_white(xx, yy):
                n += 1
    return n


def ink_rows(shot, left, top):
    """Rows (window y) of a cell that hold white pixels."""
    return [top + dy for dy in range(CELL_H)
            if any(shot.is_white(left + dx, top + dy)
                   for dx in range(CELL_W))]


PRINTABLE = "".join(chr(c) for c in range(33, 127))
CALIBRATION = ("/glyphs1", PRINTABLE[:47]), ("/glyphs2", PRINTABLE[47:])


def calibration_lines():
    return ["%s: string:%s" % (a, s) for a, s in CALIBRATION]


def calibrate_glyphs(program, first_row=0, timeout=20):
    """Learn every printable glyph from two unmatched log messages.

    The messages land in log rows first_row and first_row+1 (the caller
    knows the log's write index); returns (Glyphs, shot).
    """
    for addr, s in CALIBRATION:
        send_raw(osc_message(addr, s))
    lines = calibration_lines()
    texts = [(l, 10, 40 + 15 * (first_row + i)) for i, l in enumerate(lines)]

    def shown():
        s = program.shot()
        ok = all(row_ink(s, y) > 0 for _, _, y in texts)
        return s if ok else None
    shot = pr.wait_until(shown, timeout, 0.2)
    if shot is None:
        raise RuntimeError("calibration lines never appeared in the log")
    g = Glyphs()
    for t in texts:
        g.learn(shot, *t)
    return g, shot
