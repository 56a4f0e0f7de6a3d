"""Pictures as numpy arrays, and whether two show the same figure where the eye looks.

    same_figure(a, b) -> IoU of the lit parts of both, each blurred as an eye far enough away
                         sees it: 1 for the same figure, FIGURE_IOU or more for the same figure
                         drawn by another renderer, well below for another figure.
"""

import struct
import subprocess

import numpy as np

# The blur's standard deviation, in hundredths of the picture's side (about a pixel at 400): a
# pixel's place and the spot's exact shape go, the trace stays.
BLUR_SHARE = 0.25
# A pixel is lit where the blurred light, above the background, is at least this share of the
# picture's brightest hundredth: the trace, not its glow.
LIT_SHARE = 0.5
# The same figure drawn by two renderers: at least this IoU (0.93 to 0.99 between the page and
# zefo-render at 383 pixels). Five lobes against six of the same size: about 0.37.
FIGURE_IOU = 0.8


def decode_png(data):
    """A PNG (bytes) as an array of rows x columns x RGB, through ImageMagick."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG file")
    width, height = struct.unpack_from(">II", data, 16)
    rgb = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=data, stdout=subprocess.PIPE,
                         check=True).stdout
    return np.frombuffer(rgb, dtype=np.uint8).reshape(height, width, 3)


def read_png(path):
    with open(path, "rb") as f:
        return decode_png(f.read())


def luminance(picture):
    """Rec. 709 luma of RGB pixels, 0 to 255."""
    p = picture.astype(np.float64)
    return 0.2126 * p[..., 0] + 0.7152 * p[..., 1] + 0.0722 * p[..., 2]


def blurred(light, sigma):
    """A Gaussian blur, light off the edges lost."""
    reach = max(1, int(np.ceil(3 * sigma)))
    k = np.exp(-0.5 * (np.arange(-reach, reach + 1) / sigma) ** 2)
    k /= k.sum()
    across = np.apply_along_axis(lambda r: np.convolve(r, k, mode="same"), 1, light)
    return np.apply_along_axis(lambda c: np.convolve(c, k, mode="same"), 0, across)


def lit(light):
    """The pixels at LIT_SHARE of the brightest hundredth or more, over the background (most
    pixels of a figure's picture)."""
    light = light - np.median(light)
    on = light[light > 1]
    if on.size == 0:
        return np.zeros(light.shape, dtype=bool)
    return light >= LIT_SHARE * np.percentile(on, 99)


def lit_mask(picture):
    """Where the figure is, as the eye sees it from afar."""
    return lit(blurred(luminance(picture), BLUR_SHARE / 100 * picture.shape[1]))


def same_figure(a, b):
    """IoU of the two pictures' lit masks (the same size)."""
    ma, mb = lit_mask(a), lit_mask(b)
    union = np.count_nonzero(ma | mb)
    return np.count_nonzero(ma & mb) / union if union else 1.0


def follows(line, picture, slack):
    """How much of a thin drawing's lit pixels lie within `slack` pixels of a picture's trace,
    and how much of the trace lies within `slack` of the drawing: (precision, recall)."""
    def grown(m):
        out = m.copy()
        for dy in range(-slack, slack + 1):
            for dx in range(-slack, slack + 1):
                out |= np.roll(np.roll(m, dy, axis=0), dx, axis=1)
        return out
    a, b = lit(luminance(line)), lit(luminance(picture))
    return (np.count_nonzero(a & grown(b)) / max(1, np.count_nonzero(a)),
            np.count_nonzero(b & grown(a)) / max(1, np.count_nonzero(b)))
