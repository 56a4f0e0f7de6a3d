#!/usr/bin/env python3
"""End-to-end tests of zefo-render --video: the files as FFmpeg's own ffprobe and
ffmpeg read them, the .mkv sound against the WAV render, a decoded frame against
the figure, and what a failed or stopped render leaves."""

import json
import signal
import subprocess
import sys
import unittest

import numpy as np

sys.dont_write_bytecode = True
from zefotest import render_files as rf  # noqa: E402

RATE = 48000


def probe(path):
    """Every stream, the video's frames counted by decoding them."""
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams",
                          "-of", "json", path], capture_output=True, text=True, check=True)
    return {s["codec_type"]: s for s in json.loads(out.stdout)["streams"]}


def decoded(path, *args):
    return subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, *args, "-"],
                          capture_output=True, check=True).stdout


def frame_rgb(path, k, size):
    raw = decoded(path, "-vf", "select=eq(n\\,%d)" % k, "-frames:v", "1", "-f", "rawvideo",
                  "-pix_fmt", "rgb24")
    return np.frombuffer(raw, np.uint8).reshape(size, size, 3)


def top_level_atoms(path):
    with open(path, "rb") as f:
        data = f.read()
    atoms, pos = [], 0
    while pos + 8 <= len(data):
        size = int.from_bytes(data[pos:pos + 4], "big")
        atoms.append(data[pos + 4:pos + 8].decode("latin-1"))
        if size == 1:
            size = int.from_bytes(data[pos + 8:pos + 16], "big")
        if size < 8:
            break
        pos += size
    return atoms


# A figure that changes twice, so frames differ.
SCORE = "0.3 /zefo ff 0.6 0.3\n0.7 /zefo/in/zefo_param3 f 0.8\n"


class Video(unittest.TestCase):

    def test_mp4_streams_sizes_frames_and_index_first(self):
        with rf.Workdir() as w:
            r = rf.run_render("--seconds", "1.5", "--fps", "30", "--size", "96", "--video", "o.mp4",
                              cwd=w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, "")
            self.assertEqual(w.listing(), ["o.mp4"])
            s = probe(w.file("o.mp4"))
            v, a = s["video"], s["audio"]
            self.assertEqual((v["codec_name"], v["pix_fmt"], v["width"], v["height"]),
                             ("h264", "yuv420p", 96, 96))
            self.assertEqual(v["r_frame_rate"], "30/1")
            self.assertEqual(int(v["nb_read_frames"]), 45)
            self.assertEqual((a["codec_name"], int(a["sample_rate"]), a["channels"]), ("aac", RATE, 2))
            self.assertTrue(150000 < int(a["bit_rate"]) < 240000, a["bit_rate"])
            atoms = top_level_atoms(w.file("o.mp4"))
            self.assertLess(atoms.index("moov"), atoms.index("mdat"), atoms)

    def test_mkv_sound_is_the_wav_and_a_frame_traces_the_figure(self):
        # The old sharp beam, and the default spot with its halo: at 96 pixels half a pixel
        # wide, the halo's standard deviation 4.
        for look, reach in ((["--beam", "0", "--glow", "0"], 2), ([], 2 + 12)):
            with self.subTest(look=look):
                size, fps, seconds = 96, 24, "1.3"
                with rf.Workdir() as w:
                    with open(w.file("s.score"), "w") as f:
                        f.write(SCORE)
                    r = rf.run_render("--score", "s.score", "--seconds", seconds, "--fps", str(fps),
                                      "--size", str(size), "--persistence", "200", "--video", "o.mkv",
                                      "--wav", "o.wav", *look, cwd=w.path)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(w.listing(), ["o.mkv", "o.wav", "s.score"])
                    s = probe(w.file("o.mkv"))
                    v, a = s["video"], s["audio"]
                    self.assertEqual((v["codec_name"], v["pix_fmt"], v["width"], v["height"]),
                                     ("h264", "yuv420p", size, size))
                    self.assertEqual(v["r_frame_rate"], "24/1")
                    self.assertEqual(int(v["nb_read_frames"]), round(1.3 * fps))
                    self.assertEqual((a["codec_name"], int(a["sample_rate"]), a["channels"]),
                                     ("pcm_f32le", RATE, 2))
                    wav = rf.Wav(w.file("o.wav"))
                    sound = decoded(w.file("o.mkv"), "-map", "0:a", "-f", "f32le")
                    self.assertEqual(sound, wav.samples.tobytes())

                    # Frame 20 holds the samples up to 21/24 s; with 200 ms of persistence the last
                    # 50 ms of them glow brightly and anything drawn before 0.6 s has gone dark.
                    k = 20
                    picture = frame_rgb(w.file("o.mkv"), k, size)
                    xy = np.array(wav.samples, np.float32).reshape(-1, 2)
                    end = -(-(k + 1) * RATE // fps)

                    def pixels(part):
                        col = np.clip(((part[:, 0] + 1) * 0.5 * size).astype(int), 0, size - 1)
                        row = np.clip(((1 - part[:, 1]) * 0.5 * size).astype(int), 0, size - 1)
                        return col, row

                    col, row = pixels(xy[end - RATE // 20:end])
                    green = picture[:, :, 1].astype(int)
                    self.assertGreater(np.median(green[row, col]), 100)
                    self.assertTrue((green[row, col] > picture[row, col, 0]).all())
                    # Dark away from the recent trace: every lit pixel is within two of a sample drawn
                    # since 0.6 s, and the spot's and its halo's reach.
                    near = np.zeros((size, size), bool)
                    col, row = pixels(xy[int(0.6 * RATE):end])
                    for dy in range(-reach, reach + 1):
                        for dx in range(-reach, reach + 1):
                            near[np.clip(row + dy, 0, size - 1), np.clip(col + dx, 0, size - 1)] = True
                    lit = green > 40
                    self.assertTrue(lit.any())
                    self.assertFalse((lit & ~near).any(), np.argwhere(lit & ~near)[:5])

    def test_bad_video_options_are_usage_errors_and_leave_nothing(self):
        rows = [
            (["--video", "o.avi"], "--video 'o.avi': a file name ending in .mp4 or .mkv expected"),
            (["--video", "o.mp4", "--size", "97"], "--size '97': the video needs an even size"),
            (["--video", "o.mp4", "--fps", "241"], "--fps '241'"),
            (["--video", "o.mkv", "--persistence", "60001"], "--persistence '60001'"),
        ]
        for args, what in rows:
            with self.subTest(args), rf.Workdir() as w:
                r = rf.run_render(*args, cwd=w.path)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertIn(what, r.stderr)
                self.assertEqual(w.listing(), [])
        with rf.Workdir() as w:
            r = rf.run_render("--video", "nodir/o.mp4", "--wav", "o.wav", cwd=w.path)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stderr, "zefo-render: nodir/o.mp4: cannot write: No such file or directory\n")
            self.assertEqual(w.listing(), [])

    def test_a_stopped_video_render_leaves_nothing(self):
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(sig), rf.Workdir() as w:
                returncode, err = rf.stopped_render(w, sig, 0.5, "--seconds", "1e5", "--size", "64",
                                                    "--video", "o.mp4", "--wav", "o.wav")
                self.assertEqual(returncode, status, err)
                self.assertEqual(err, "zefo-render: stopped, nothing written\n")
                self.assertEqual(w.listing(), [])


if __name__ == "__main__":
    unittest.main()
