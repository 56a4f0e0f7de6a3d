#!/usr/bin/env python3
"""zefo-scope --laser against the tests' own Ether Dream emulator, under Xvfb
with a PulseAudio null sink: a zefo-render WAV played in a loop and streamed
for SECONDS (default 300) at each point rate, with a busy loop on one core
unless --quiet. The emulator's threads run in real time (as root): the DAC is
hardware, whose clock the machine's load cannot hold up. Prints, a rate a line: the underruns the DAC counted, the
latency from a sample's arrival to its point's play (median and 99th
percentile, as the stream reckons it from the DAC's reported fullness), and
the stream's thread's share of one core.

Run from the top of the tree, with the tests' harness on the path:
    PYTHONPATH=tests/harness ZEFO_SCOPE=build/scope/zefo-scope ZEFO_RENDER=build/render/zefo-render \\
        ZEFO_BIN_DIR=build /usr/bin/python3 bench/laser_stream.py [SECONDS] [--quiet] [--rates 30000,100000]"""

import os
import re
import shlex
import subprocess
import sys
import time

sys.dont_write_bytecode = True
from zefotest import display as disp  # noqa: E402
from zefotest import etherdream as ed  # noqa: E402
from zefotest import processes as pr  # noqa: E402
from zefotest import render_files as rf  # noqa: E402
from zefotest import sound  # noqa: E402
from zefotest import zefo as z  # noqa: E402

FIGURES = re.compile(r"zefo-scope: laser figures: latency median ([\d.]+) ms, 99th percentile ([\d.]+) ms; "
                     r"thread ([\d.e+-]+) % of a core; (\d+) path points, (\d+) filled, (\d+) skipped; "
                     r"(\d+) underruns seen")


def run(pulse, d, wav, pps, seconds):
    with ed.EtherDream("127.0.0.2", realtime=True, record=False) as dac:
        args = [wav, "--loop", "--laser", "etherdream:127.0.0.2", "--laser-armed", "--laser-pps", str(pps)]
        wrapper = ["sh", "-c", 'exec "$0" ' + " ".join(map(shlex.quote, args))]
        p = z.Program("zefo-scope", d, env={"ZEFO_LASER_FIGURES": "1"}, wrapper=wrapper,
                      home=pulse.home, xdg=pulse.xdg)
        p.path = pr.program_path("scope/zefo-scope", "ZEFO_SCOPE")
        with p:
            p.wait_window()
            time.sleep(seconds)
            p.proc.terminate()
            p.wait(30)
            m = FIGURES.search(p.stdout())
            if not m:
                print("%d points a second: no figures; %s" % (pps, p.said()))
                return
            median, p99, cpu, path, filled, skipped, seen = m.groups()
            print("%d points a second, %.0f s (load average %.1f): %d underruns in the DAC (%s seen by the stream); "
                  "latency median %s ms, 99th percentile %s ms; the stream's thread %.2f %% of a core; %s path "
                  "points, %s blanked to fill, %s skipped"
                  % (pps, seconds, os.getloadavg()[0], dac.underruns, seen, median, p99, float(cpu), path, filled,
                     skipped), flush=True)


def main():
    pr.ensure_private_netns()
    args = sys.argv[1:]
    seconds = float(args[0]) if args and not args[0].startswith("--") else 300.0
    rates = [30000, 100000]
    if "--rates" in args:
        rates = [int(r) for r in args[args.index("--rates") + 1].split(",")]
    busy = None
    if "--quiet" not in args:
        busy = subprocess.Popen(["sh", "-c", "while :; do :; done"])
    try:
        with disp.Display("640x480x24") as d, sound.PulseScope() as pulse:
            wav = os.path.join(pulse.root, "zefo.wav")
            r = rf.run_render("--seconds", "10", "--param1", "0.4", "--wav", wav)
            if r.returncode != 0:
                raise RuntimeError(r.stderr)
            for pps in rates:
                run(pulse, d, wav, pps, seconds)
    finally:
        if busy:
            busy.kill()


if __name__ == "__main__":
    main()
