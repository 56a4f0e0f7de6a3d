#!/usr/bin/env python3
"""End-to-end tests of zefo-render as a command: the files it writes against
the tests' own model of the figure, and bad inputs that must leave no file."""

import math
import os
import pty
import resource
import select
import signal
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True
from zefotest import render_files as rf  # noqa: E402
from zefotest import sound_model as zs  # noqa: E402

RATE = zs.SAMPLE_RATE
IEEE_FLOAT = 3


def read_until_quiet(fd, quiet):
    """What a pty's reading end gives until nothing comes for `quiet` seconds or it closes."""
    got = b""
    while select.select([fd], [], [], quiet)[0]:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return got


def bit_equal(a, b):
    return len(a) == len(b) and a.tobytes() == b.tobytes()


class Command(unittest.TestCase):

    def test_help_and_version_go_to_stdout(self):
        for arg, first in (("--help", "Usage: zefo-render"), ("--version", "zefo-render ")):
            with self.subTest(arg):
                r = rf.run_render(arg)
                self.assertEqual(r.returncode, 0)
                self.assertTrue(r.stdout.startswith(first), r.stdout)
                self.assertEqual(r.stderr, "")

    def test_bad_inputs_name_the_problem_and_leave_no_file(self):
        rows = [  # (arguments, status, what stderr's one line holds)
            ([], 2, "nothing to write"),
            (["--carrier", "0", "--wav", "o.wav"], 2, "--carrier '0'"),
            (["--carrier", "1e50", "--wav", "o.wav"], 2, "--carrier '1e50'"),
            (["--seconds", "-1", "--wav", "o.wav"], 2, "--seconds '-1'"),
            (["--seconds", "inf", "--wav", "o.wav"], 2, "--seconds 'inf'"),
            (["--param2", "x", "--png", "o.png"], 2, "--param2 'x'"),
            (["--size", "0", "--png", "o.png"], 2, "--size '0'"),
            (["--bogus", "--wav", "o.wav"], 2, "unknown option '--bogus'"),
            (["--png", "o.png", "--wav", "o.png"], 2, "name the same file 'o.png'"),
            (["--score", "missing.txt", "--wav", "o.wav"], 1,
             "missing.txt: cannot read: No such file or directory"),
            (["--score", "sub", "--wav", "o.wav"], 1, "sub: cannot read: Is a directory"),
            (["--score", "bad.txt", "--wav", "o.wav", "--png", "o.png"], 1,
             "bad.txt:3: types 'ff' take 2 arguments, found 1"),
            (["--score", "back.txt", "--wav", "o.wav"], 1,
             "back.txt:2: time 0.4 goes back: line 1 is at 0.5"),
            (["--wav", "nodir/o.wav"], 1, "nodir/o.wav: cannot write: No such file or directory"),
            (["--wav", "o.wav", "--png", "nodir/o.png"], 1, "nodir/o.png: cannot write"),
            (["--png", "o.png", "--wav", "nodir/o.wav"], 1, "nodir/o.wav: cannot write"),
            (["--wav", "sub"], 1, "sub: cannot write: Is a directory"),
            (["--wav", "plain.txt/o.wav"], 1, "plain.txt/o.wav: cannot write: Not a directory"),
            (["--wav", "fifo"], 1, "fifo: cannot write: not a regular file"),
            (["--png", "to-fifo"], 1, "to-fifo: cannot write: not a regular file"),
            (["--wav", "a.out", "--png", "./a.out"], 2, "--wav and --png name the same file 'a.out'"),
            (["--wav", "x.out", "--png", "sub/../x.out"], 2, "--wav and --png name the same file 'x.out'"),
            (["--wav", "o.wav", "--video", "to-wav.mkv"], 2, "--wav and --video name the same file 'o.wav'"),
            (["--ilda", "o.ild", "--ilda-pps", "500"], 2, "--ilda-pps '500'"),
            (["--ilda", "o.ild", "--ilda-format", "2"], 2, "--ilda-format '2'"),
            (["--ilda", "o.ild", "--ilda-colour", "green"], 2, "--ilda-colour 'green'"),
            (["--ilda", "o.ild", "--ilda-fps", "1", "--ilda-pps", "70000"], 2, "--ilda-fps '1'"),
            (["--ilda", "o.ild", "--seconds", "3000"], 2, "--seconds '3000': an ILDA file holds at most"),
            (["--wav", "o.wav", "--ilda-fps", "25"], 2, "--ilda-fps is for the ILDA file, but no --ilda"),
            (["--ilda", "a.out", "--png", "./a.out"], 2, "--png and --ilda name the same file './a.out'"),
            (["--carrier", "1000", "--ilda", "nodir/o.ild"], 1,
             "nodir/o.ild: cannot write: No such file or directory"),
            (["--wav", "o.wav", "--ilda", "sub"], 1, "sub: cannot write: Is a directory"),
            (["--score", "score.txt", "--ilda", "./score.txt"], 2,
             "--score and --ilda name the same file 'score.txt'"),
        ]
        for args, status, what in rows:
            with self.subTest(args), rf.Workdir() as w:
                w.write("bad.txt", "# header\n0.1 /zefo ff 1 2\n0.2 /zefo ff 1\n")
                w.write("back.txt", "0.5 /zefo f 1\n0.4 /zefo f 1\n")
                w.write("plain.txt", "x")
                w.write("score.txt", "0.5 /zefo ff 1 2\n")
                os.mkdir(os.path.join(w.path, "sub"))
                os.mkfifo(os.path.join(w.path, "fifo"))
                os.symlink("fifo", os.path.join(w.path, "to-fifo"))
                os.symlink("o.wav", os.path.join(w.path, "to-wav.mkv"))
                before = w.listing()
                r = rf.run_render(*args, cwd=w.path)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(what, r.stderr)
                self.assertTrue(r.stderr.startswith("zefo-render: "), r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(w.listing(), before)

    def test_a_failed_render_keeps_the_old_file(self):
        with rf.Workdir() as w:
            w.write("o.wav", "old")
            r = rf.run_render("--wav", "o.wav", "--png", "nodir/o.png", cwd=w.path)
            self.assertEqual(r.returncode, 1)
            with open(os.path.join(w.path, "o.wav")) as f:
                self.assertEqual(f.read(), "old")
            self.assertEqual(w.listing(), ["o.wav"])

    def test_a_symlinked_output_replaces_the_file_it_points_to(self):
        with rf.Workdir() as w:
            os.mkdir(os.path.join(w.path, "sub"))
            w.write("sub/real.png", "old")
            os.symlink("sub/real.png", os.path.join(w.path, "link.out"))
            r = rf.run_render("--png", "link.out", "--size", "16", "--seconds", "0.01", cwd=w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(os.readlink(os.path.join(w.path, "link.out")), "sub/real.png")
            with open(os.path.join(w.path, "sub/real.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            self.assertEqual(w.listing(), ["link.out", "sub", "sub/real.png"])

    def test_a_stopped_render_leaves_nothing(self):
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            with self.subTest(sig), rf.Workdir() as w:
                returncode, err = rf.stopped_render(w, sig, 0.3, "--seconds", "1e6", "--wav", "o.wav",
                                                    "--png", "o.png", "--size", "64")
                self.assertEqual(returncode, status, err)
                # Not a terminal: no progress line, only the one line.
                self.assertEqual(err, "zefo-render: stopped, nothing written\n")
                self.assertEqual(w.listing(), [])

    def test_a_score_that_never_ends(self):
        # No line end at all: an error at line 1, not memory without bound.
        with rf.Workdir() as w:
            r = rf.run_render("--score", "/dev/zero", "--wav", "o.wav", cwd=w.path, timeout=60)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertEqual(r.stderr, "zefo-render: /dev/zero:1: line longer than 65536 bytes\n")
            self.assertEqual(w.listing(), [])
        # Lines that never stop coming, or none at all yet: each signal ends the read.
        for sig, status, lines in ((signal.SIGINT, 130, True), (signal.SIGHUP, 129, True),
                                   (signal.SIGTERM, 143, False)):
            with self.subTest(sig), rf.Workdir() as w:
                fifo = os.path.join(w.path, "live.score")
                os.mkfifo(fifo)
                p = subprocess.Popen([rf.render_path(), "--score", fifo, "--wav", "o.wav"],
                                     cwd=w.path, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
                writer = os.open(fifo, os.O_WRONLY)
                if lines:
                    for _ in range(200):
                        os.write(writer, b"0 /zefo ff 1 2\n" * 100)
                else:
                    time.sleep(0.3)
                p.send_signal(sig)
                try:
                    # Blocking writes would hold the test if the render stopped reading.
                    os.set_blocking(writer, False)
                    while p.poll() is None:
                        try:
                            os.write(writer, b"0 /zefo ff 1 2\n" * 100)
                        except BlockingIOError:
                            time.sleep(0.01)
                except BrokenPipeError:
                    pass
                out, err = p.communicate(timeout=20)
                os.close(writer)
                self.assertEqual(p.returncode, status, err)
                self.assertEqual(err, "zefo-render: stopped, nothing written\n")
                self.assertEqual(w.listing(), ["live.score"])

    def test_a_huge_bad_word_is_quoted_short(self):
        with rf.Workdir() as w:
            w.write("s.txt", "0.5 /zefo f " + "9" * 60000 + "\x01\n")
            r = rf.run_render("--score", "s.txt", "--wav", "o.wav", cwd=w.path)
            self.assertEqual(r.returncode, 1)
            self.assertLess(len(r.stderr), 200, r.stderr[:300])
            self.assertIn("s.txt:1: argument 1 '" + "9" * 40 + "...'", r.stderr)

    def test_progress_shows_on_a_terminal_only_for_a_long_render(self):
        with rf.Workdir() as w:
            master, slave = pty.openpty()
            p = subprocess.Popen([rf.render_path(), "--seconds", "1e6", "--png", "o.png",
                                  "--size", "64"], cwd=w.path, stdout=subprocess.DEVNULL,
                                 stderr=slave)
            os.close(slave)
            seen = b""
            deadline = time.monotonic() + 30
            while b"%)" not in seen and time.monotonic() < deadline:
                if select.select([master], [], [], 0.5)[0]:
                    seen += os.read(master, 4096)
            p.send_signal(signal.SIGINT)
            p.wait(20)
            seen += read_until_quiet(master, 0.5)
            os.close(master)
            text = seen.decode(errors="replace")
            self.assertRegex(text, r"\rzefo-render: [0-9.]+ of 1000000\.0 s \(\d+ %\)")
            # Cleared before the last line, which stands alone.
            self.assertIn("\r\x1b[Kzefo-render: stopped, nothing written", text)
            self.assertEqual(w.listing(), [])
        # A short render on a terminal says nothing.
        with rf.Workdir() as w:
            master, slave = pty.openpty()
            r = subprocess.run([rf.render_path(), "--seconds", "0.5", "--wav", "o.wav"],
                               cwd=w.path, stderr=slave, timeout=60)
            os.close(slave)
            quiet = read_until_quiet(master, 0.2)
            os.close(master)
            self.assertEqual(r.returncode, 0)
            self.assertEqual(quiet, b"")


class WavOutput(unittest.TestCase):

    def render_wav(self, *args):
        with rf.Workdir() as w:
            r = rf.run_render(*args, "--wav", "o.wav", cwd=w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(w.listing(), ["o.wav"])
            return rf.Wav(os.path.join(w.path, "o.wav")), r.stderr

    def test_format_and_length(self):
        rows = [("1", 48000), ("0.1", 4800), ("0.00001", 0), ("0.010677", 512),
                ("1.00001", 48000), ("0.0000313", 2)]
        for seconds, frames in rows:
            with self.subTest(seconds):
                wav, _ = self.render_wav("--seconds", seconds)
                self.assertEqual((wav.format, wav.channels, wav.rate, wav.bits),
                                 (IEEE_FLOAT, 2, RATE, 32))
                self.assertEqual(wav.frames, frames)

    def test_samples_equal_the_model_of_the_live_programs(self):
        rows = [  # (arguments, carrier, parameters)
            ([], 50.0, zs.DEFAULT_PARAMS),
            (["--carrier", "1000"], 1000.0, zs.DEFAULT_PARAMS),
            (["--param1", "1.5", "--param3", "2"], 50.0, (1.5, 0.2, 2.0, 0.5)),
            (["--carrier", "1000", "--param1", "0.6", "--param2", "-0.4", "--param4", "0.01"],
             1000.0, (0.6, -0.4, 0.5, 0.01)),
        ]
        frames = 9000  # not whole calls
        for args, carrier, params in rows:
            with self.subTest(args):
                wav, _ = self.render_wav(*args, "--seconds", "%.10f" % (frames / RATE))
                self.assertTrue(bit_equal(wav.samples, zs.reference(carrier, frames, 512, params)))

    def test_a_score_message_lands_at_the_next_call(self):
        # 0.1 s is frame 4800, inside call 9 (4608..5119): the change starts at call 10.
        frames, at = 9000, 5120
        with rf.Workdir() as w:
            w.write("s.txt", "# an ellipse after a tenth of a second\n"
                             "0.1 /zefo ff 1.5 0.3\n\n0.15 /mouse/button s down\n")
            r = rf.run_render("--score", "s.txt", "--seconds", "%.10f" % (frames / RATE),
                              "--wav", "o.wav", cwd=w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, "")
            wav = rf.Wav(os.path.join(w.path, "o.wav"))
        ts = zs.phases(50.0, frames, 512)
        want = zs.figure(zs.FigureModel(50.0), ts[:at]) + \
            zs.figure(zs.FigureModel(50.0, (1.5, 0.3, 0.5, 0.5)), ts[at:])
        self.assertTrue(bit_equal(wav.samples, want))

    def test_conversions_are_the_live_programs_and_are_noted_with_their_line(self):
        with rf.Workdir() as w:
            w.write("s.txt", "0 /zefo/in/zefo_param1 i 2\n0 /zefo/in/zefo_param3 f 2\n")
            r = rf.run_render("--score", "s.txt", "--seconds", "0.05", "--wav", "o.wav",
                              cwd=w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            wav = rf.Wav(os.path.join(w.path, "o.wav"))
        self.assertEqual(r.stderr.splitlines(),
                         ["zefo-render: s.txt:1: warning: argument 1 is an int where a float "
                          "is expected; zefo converts it"])
        self.assertTrue(bit_equal(wav.samples, zs.reference(50.0, 2400, 512, (2.0, 0.2, 2.0, 0.5))))


def half_away(v):
    return int(v + math.copysign(0.5, v))


def ilda_model(samples, pps):
    """The tests' own model of the points: the path at times j / pps, straight between the samples
    around each, on the 16-bit grid; dark off the screen."""
    points = []
    for j in range((len(samples) // 2 - 1) * pps // RATE + 1):
        below, over = divmod(j * RATE, pps)
        xy = samples[2 * below:2 * below + 2]
        if over:
            t = over * (1.0 / pps)
            xy = [a + (b - a) * t for a, b in zip(xy, samples[2 * below + 2:2 * below + 4])]
        on = all(abs(v) <= 1.0 for v in xy)
        points.append(tuple(half_away(max(-1.0, min(1.0, v)) * 32767) for v in xy) + (on,))
    return points


class IldaOutput(unittest.TestCase):

    def render_ilda(self, *args):
        with rf.Workdir() as w:
            r = rf.run_render(*args, "--ilda", "o.ild", cwd=w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(w.listing(), ["o.ild"])
            return rf.read_ilda(w.file("o.ild")), r.stderr

    def check_points(self, sections, want, fps, pps):
        frames = sections[:-1]
        self.assertEqual(len(frames), (len(want) - 1) * fps // pps + 1)
        self.assertEqual([s.records for s in sections[-1:]], [0])
        got = []
        for k, s in enumerate(frames):
            self.assertEqual((s.number, s.total, s.name, s.company), (k, len(frames), "zefo", "zefo"))
            # The points of times from k / fps up to (k + 1) / fps.
            self.assertEqual(s.records, min(len(want), -(-(k + 1) * pps // fps)) - -(-k * pps // fps))
            self.assertEqual([p[2] & 0x80 for p in s.points], [0] * (s.records - 1) + [0x80])
            got += s.points
        self.assertEqual([p[:2] for p in got], [p[:2] for p in want])
        self.assertEqual([p[2] & 0x40 == 0 for p in got], [False] + [p[2] for p in want[1:]])
        return got

    def test_points_are_the_model_at_the_point_rate(self):
        rows = [  # (arguments, carrier, parameters, fps, pps, format, colour)
            ([], 50.0, zs.DEFAULT_PARAMS, 30, 30000, 5, (0x52, 0xff, 0x61)),
            (["--carrier", "300", "--param1", "0.6", "--ilda-pps", "44100", "--ilda-fps", "24"],
             300.0, (0.6, 0.2, 0.5, 0.5), 24, 44100, 5, (0x52, 0xff, 0x61)),
            (["--ilda-colour", "102030", "--ilda-pps", "100000", "--ilda-fps", "7"],
             50.0, zs.DEFAULT_PARAMS, 7, 100000, 5, (0x10, 0x20, 0x30)),
            # Gains of 1.1 take the figure past full scale: the points there are dark.
            (["--param3", "3", "--param4", "3", "--ilda-format", "1", "--ilda-colour", "FF0000",
              "--ilda-pps", "5000"], 50.0, (0.1, 0.2, 3.0, 3.0), 30, 5000, 1, 0),
        ]
        frames = 9001  # not whole calls
        for args, carrier, params, fps, pps, fmt, colour in rows:
            with self.subTest(args):
                sections, err = self.render_ilda(*args, "--seconds", "%.10f" % (frames / RATE))
                self.assertEqual(err, "")
                self.assertEqual({(s.format, s.projector) for s in sections}, {(fmt, 0)})
                want = ilda_model(zs.reference(carrier, frames, 512, params), pps)
                got = self.check_points(sections, want, fps, pps)
                self.assertEqual({p[3] for p in got}, {colour})
        self.assertIn(False, [p[2] for p in want])

    def test_a_score_change_lands_in_the_frame_of_its_time(self):
        # The message at 0.1 s takes effect at frame 5120 (0.10667 s): in ILDA frame 3 of 30 a
        # second, at point 3200 of 30000 a second.
        frames, at, fps, pps = 9000, 5120, 30, 30000
        with rf.Workdir() as w:
            w.write("s.txt", "0.1 /zefo ff 1.5 0.3\n")
            r = rf.run_render("--score", "s.txt", "--seconds", "%.10f" % (frames / RATE),
                              "--ilda", "o.ild", "--wav", "o.wav", cwd=w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            sections = rf.read_ilda(w.file("o.ild"))
            wav = rf.Wav(w.file("o.wav"))
        plain, _ = self.render_ilda("--seconds", "%.10f" % (frames / RATE))
        ts = zs.phases(50.0, frames, 512)
        model = zs.figure(zs.FigureModel(50.0), ts[:at]) + \
            zs.figure(zs.FigureModel(50.0, (1.5, 0.3, 0.5, 0.5)), ts[at:])
        self.assertTrue(bit_equal(wav.samples, model))
        self.check_points(sections, ilda_model(model, pps), fps, pps)
        changed = [k for k, (a, b) in enumerate(zip(sections, plain)) if a.points != b.points]
        self.assertEqual(changed[0], at * fps // RATE)
        self.assertEqual(sections[3].points[:200], plain[3].points[:200])

    def test_too_few_points_a_turn_are_told_and_written(self):
        for carrier, pps, line in (
                ("1000", "30000", "the 1000 Hz carrier has 30 points a turn"),
                ("500", "40000", "the 500 Hz carrier has 80 points a turn"),
                ("400", "40000", None)):
            with self.subTest(carrier):
                sections, err = self.render_ilda("--carrier", carrier, "--ilda-pps", pps,
                                                 "--seconds", "0.1")
                self.assertEqual(sum(s.records for s in sections), int(pps) // 10)
                if line is None:
                    self.assertEqual(err, "")
                else:
                    self.assertEqual(err, "zefo-render: warning: at %s points a second %s: "
                                          "galvanometers will round the figure (about 100 or more "
                                          "keep it)\n" % (pps, line))

    def test_a_full_disk_or_a_stop_leaves_nothing(self):
        # A file size limit stands in for a full disk; the old file stays. A shell's `ulimit -f`
        # leaves the signal such a write raises at its default, which ends the process.
        for xfsz in (signal.SIG_IGN, signal.SIG_DFL):
            with self.subTest(xfsz=xfsz), rf.Workdir() as w:
                w.write("o.ild", "old")

                def small_files():
                    resource.setrlimit(resource.RLIMIT_FSIZE, (65536, resource.RLIM_INFINITY))
                    signal.signal(signal.SIGXFSZ, xfsz)

                r = subprocess.run([rf.render_path(), "--seconds", "10", "--ilda", "o.ild"], cwd=w.path,
                                   capture_output=True, text=True, timeout=60, preexec_fn=small_files)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr, "zefo-render: o.ild: cannot write: File too large\n")
                self.assertEqual(w.listing(), ["o.ild"])
                with open(w.file("o.ild")) as f:
                    self.assertEqual(f.read(), "old")
        with rf.Workdir() as w:
            p = subprocess.Popen([rf.render_path(), "--seconds", "60000", "--ilda-fps", "1",
                                  "--ilda-pps", "5000", "--ilda", "o.ild"],
                                 cwd=w.path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            deadline = time.monotonic() + 20
            while not w.listing() and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.3)
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=20)
            self.assertEqual(p.returncode, 130, err)
            self.assertEqual(err, "zefo-render: stopped, nothing written\n")
            self.assertEqual(w.listing(), [])


class PngOutput(unittest.TestCase):

    def render_png(self, *args):
        with rf.Workdir() as w:
            r = rf.run_render(*args, "--png", "o.png", cwd=w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(w.listing(), ["o.png"])
            return rf.read_png(os.path.join(w.path, "o.png"))

    def test_square_rgb_black_with_a_green_trace(self):
        # The sharp beam is a thin line; the spot and its halo light a wider band.
        for size, look, most in ((1024, [], 4), (97, [], 2), (97, ["--beam", "0", "--glow", "0"], 4)):
            with self.subTest(size=size, look=look):
                args = ["--seconds", "0.2"] + look + ([] if size == 1024 else ["--size", str(size)])
                width, height, colour, rows = self.render_png(*args)
                self.assertEqual((width, height, colour), (size, size, 2))
                pixels = [row[i:i + 3] for row in rows for i in range(0, len(row), 3)]
                lit = [p for p in pixels if p != b"\0\0\0"]
                self.assertTrue(lit)
                self.assertLess(len(lit), len(pixels) // most)
                self.assertTrue(all(p[1] >= p[0] and p[1] >= p[2] for p in lit))
                # The default figure stays within a third of full scale: a dark rim.
                for y in (0, size // 8, size - 1):
                    self.assertEqual(rows[y], bytes(3 * size))

    def test_a_wide_spot_with_a_glow_against_the_sharp_beam(self):
        size, spot = 256, 4
        figure = ["--seconds", "0.2", "--size", str(size)]
        _, _, _, sharp = self.render_png(*figure, "--beam", "0", "--glow", "0")
        _, _, _, wide = self.render_png(*figure, "--beam", str(spot), "--glow", "0.5")
        sharp_green = [row[1::3] for row in sharp]
        wide_green = [row[1::3] for row in wide]

        def count(rows, test):
            return sum(1 for row in rows for g in row if test(g))

        # Wider: the bright part of the trace covers far more pixels.
        self.assertGreater(count(wide_green, lambda g: g >= 96), 2 * count(sharp_green, lambda g: g >= 96))
        # The halo: lit well beyond the spot's reach of anything the sharp beam lights, where
        # the sharp beam's picture is black; dimmer than the trace.
        lit = [(y, x) for y in range(size) for x in range(size) if sharp_green[y][x]]
        reach = 4 * spot
        near = [[False] * size for _ in range(size)]
        for y, x in lit:
            for v in range(max(0, y - reach), min(size, y + reach + 1)):
                row = near[v]
                for u in range(max(0, x - reach), min(size, x + reach + 1)):
                    row[u] = True
        halo = [wide_green[y][x] for y in range(size) for x in range(size) if not near[y][x]]
        self.assertGreater(sum(1 for g in halo if g >= 8), size * size // 20)
        self.assertLess(max(halo), max(max(row) for row in wide_green))

    def test_full_scale_reaches_the_edges(self):
        # Gains of 1.1 take the figure from 0.85 to 1.24 of full scale: it is cut at the
        # picture's edges.
        _, _, _, rows = self.render_png("--seconds", "0.2", "--param3", "3", "--param4", "3",
                                        "--size", "64")
        self.assertTrue(any(rows[0]) and any(rows[-1]))
        self.assertTrue(any(r[0:3] != b"\0\0\0" for r in rows))
        self.assertTrue(any(r[-3:] != b"\0\0\0" for r in rows))

    def test_graticule_only_when_asked(self):
        _, _, _, plain = self.render_png("--seconds", "0.2", "--size", "80")
        _, _, _, grid = self.render_png("--seconds", "0.2", "--size", "80", "--graticule")
        self.assertEqual(plain[0], bytes(240))
        self.assertTrue(all(grid[0][i] > 0 for i in range(1, 240, 3)))


if __name__ == "__main__":
    unittest.main()
