"""zefo-panel on a pseudo-terminal, and what a terminal draws of its output:
the code it prints read back as a camera would (zbarimg).

    term = OnPty("--http-port", "8084"); term.read_until(predicate); term.text()
    draw_terminal(text, DARK_THEME) -> picture (numpy); zbar_read(picture, path)
"""

import os
import re
import signal
import time

from zefotest import processes as pr
from zefotest.panel import panel_path


class OnPty:
    """zefo-panel with its output on a pseudo-terminal, as a user's shell
    runs it; everything it wrote is in .out."""

    def __init__(self, *args):
        import pty
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(panel_path(), [panel_path()] + list(args))
        self.out = b""

    def read_until(self, predicate, timeout=10):
        import select
        deadline = time.monotonic() + timeout
        while not predicate(self.text()) and time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    self.out += os.read(self.fd, 65536)
                except OSError:
                    break
        return predicate(self.text())

    def text(self):
        return self.out.decode("utf-8", "replace")

    def close(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
            os.waitpid(self.pid, 0)
        except ProcessLookupError:
            pass
        os.close(self.fd)


# Two terminal themes: default ink and background, and the eight basic colours.
DARK_THEME = {"fg": (204, 204, 204), "bg": (30, 30, 30),
              "basic": [(0, 0, 0), (205, 49, 49), (13, 188, 121), (229, 229, 16),
                        (36, 114, 200), (188, 63, 188), (17, 168, 205), (229, 229, 229)]}
# A light theme swaps black and white as its defaults, as Solarized Light and others do.
LIGHT_THEME = {"fg": (40, 40, 40), "bg": (253, 246, 227),
               "basic": [(238, 232, 213), (220, 50, 47), (133, 153, 0), (181, 137, 0),
                         (38, 139, 210), (211, 54, 130), (42, 161, 152), (7, 54, 66)]}


def _colour_256(n, theme):
    if n < 8:
        return theme["basic"][n]
    if n < 16:
        return theme["basic"][n - 8]
    if n < 232:
        n -= 16
        steps = (0, 95, 135, 175, 215, 255)
        return steps[n // 36], steps[n // 6 % 6], steps[n % 6]
    v = 8 + 10 * (n - 232)
    return v, v, v


def draw_terminal(text, theme, cell=(8, 16)):
    """The text as a terminal with the theme draws it, in grey levels, one
    row of pixels a list: half blocks and blanks in their colours, any other
    character as an empty cell (only the code matters here)."""
    import numpy as np
    lines = text.replace("\r\n", "\n").split("\n")
    cw, ch = cell
    width = max(1, max(len(l) for l in lines))
    img = np.zeros((len(lines) * ch, width * cw, 3), dtype=np.uint8)
    img[:, :] = theme["bg"]
    sgr = re.compile(r"\x1b\[([0-9;]*)m")
    fg, bg = theme["fg"], theme["bg"]
    for row, line in enumerate(lines):
        col, i = 0, 0
        while i < len(line):
            m = sgr.match(line, i)
            if m:
                codes = [int(c) if c else 0 for c in m.group(1).split(";")]
                j = 0
                while j < len(codes):
                    c = codes[j]
                    if c == 0:
                        fg, bg = theme["fg"], theme["bg"]
                    elif c in (38, 48) and j + 2 < len(codes) and codes[j + 1] == 5:
                        colour = _colour_256(codes[j + 2], theme)
                        fg, bg = (colour, bg) if c == 38 else (fg, colour)
                        j += 2
                    elif 30 <= c <= 37:
                        fg = theme["basic"][c - 30]
                    elif 40 <= c <= 47:
                        bg = theme["basic"][c - 40]
                    elif c == 39:
                        fg = theme["fg"]
                    elif c == 49:
                        bg = theme["bg"]
                    j += 1
                i = m.end()
                continue
            top, bottom = {"\u2588": (fg, fg), "\u2580": (fg, bg), "\u2584": (bg, fg)}.get(line[i], (bg, bg))
            y, x = row * ch, col * cw
            img[y:y + ch // 2, x:x + cw] = top
            img[y + ch // 2:y + ch, x:x + cw] = bottom
            col += 1
            i += 1
    return img


def zbar_read(img, path):
    """What zbarimg reads in the picture, or None."""
    import numpy as np
    grey = (img.astype(np.float32) @ np.array([0.299, 0.587, 0.114], dtype=np.float32)).astype(np.uint8)
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (grey.shape[1], grey.shape[0]))
        f.write(grey.tobytes())
    r = pr.run(["zbarimg", "--raw", "-q", path], timeout=30)
    return r.stdout.strip() if r.returncode == 0 else None
