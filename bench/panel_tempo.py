#!/usr/bin/env python3
"""zefo-panel --link, as figures: a Link peer of the tests' own at 128 BPM leads, a
one-beat sine LFO on zefo_param2 and three more LFOs run, and for a minute every value
reaching zefo's port is read back to the time it belongs to against the peer's beats
(median and worst, ms); the panel's CPU meanwhile. Runs in a private network namespace
with multicast on loopback. --picture PATH also saves the page's tempo row and an LFO. From the
top of the tree, with the tests' harness on the path:

    PYTHONPATH=tests/harness ZEFO_LINK_PEER=build/tests/panel/tempo/link_peer \\
        bench/panel_tempo.py [build/panel/zefo-panel] [--seconds 60] [--picture PATH]
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from zefotest import browser as br
from zefotest import fake_zefo as fz
from zefotest import link
from zefotest import panel as pe
from zefotest import processes as pr

LFOS = [
    {"lfo": "zefo_param2", "shape": "sine", "synced": True, "beats": 1, "depth": 0.5, "phase": 0},
    {"lfo": "zefo_param1", "shape": "triangle", "synced": True, "beats": 4, "depth": 0.3, "phase": 0},
    {"lfo": "zefo_param3", "shape": "square", "synced": True, "beats": 0.5, "depth": 0.2, "phase": 0.25},
    {"lfo": "zefo_param4", "shape": "sample_hold", "synced": False, "hertz": 2, "depth": 0.4, "phase": 0},
]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def picture(panel, path):
    """The tempo row above zefo_param2's row with its LFO open: two parts of the page at phone
    width, as Chromium draws them, one above the other (ImageMagick)."""
    browser = br.Browser(width=390, height=844, phone=True, webgl=True)
    try:
        browser.driver.get(panel.url)
        pr.wait_until(lambda: browser.js("return document.querySelectorAll('.lfo').length") == 4, 10)
        browser.js("document.querySelectorAll('.lfo')[1].open = true;"
                   "document.getElementById('view').style.position = 'static'")
        time.sleep(1)
        parts = []
        for i, script in enumerate(("return document.getElementById('tempo')",
                                    "return document.querySelectorAll('.control')[1]")):
            parts.append("%s.%d.png" % (path, i))
            browser.js(script).screenshot(parts[-1])
        subprocess.run(["convert"] + parts + ["-background", "#12121c", "-splice", "0x12", "-append", "-bordercolor", "#12121c", "-border", "12", path],
                       check=True)
        for part in parts:
            os.unlink(part)
    finally:
        browser.close()


def main():
    args = sys.argv[1:]
    seconds, shot = 60.0, None
    for flag in ("--seconds", "--picture"):
        if flag in args:
            i = args.index(flag)
            value = args[i + 1]
            del args[i:i + 2]
            if flag == "--seconds":
                seconds = float(value)
            else:
                shot = os.path.abspath(value)
    if args:
        os.environ["ZEFO_PANEL"] = os.path.abspath(args[0])
    link.multicast_on_lo()
    zefo = fz.FakeZefo()
    cues = os.path.join(tempfile.mkdtemp(prefix="zefo-tempo-bench-"), "cues.json")
    with link.LinkPeer(128) as peer, fz.Announcer(zefo), pe.Panel("--link", "--cues", cues) as panel:
        pr.wait_until(lambda: "in a Link session with 1 other peer" in panel.stdout()
                      and "4 inputs from" in panel.stdout(), 20)
        ws = pe.RawWebSocket(key=panel.key)
        peer.tempo(128)
        pr.wait_until(lambda: pe.tempo_told(ws)["bpm"] == 128, 10)
        for lfo in LFOS:
            ws.send(json.dumps(lfo))
        time.sleep(1)
        pid = panel.proc.pid
        cpu0, t0 = cpu_seconds(pid), time.monotonic()
        got = fz.gather(zefo, lambda: time.sleep(seconds))
        elapsed = time.monotonic() - t0
        cpu = cpu_seconds(pid) - cpu0
        lags = link.lags_ms(fz.values(got, fz.PARAM2), peer.seen())
        per_input = len(fz.values(got, fz.PARAM2)) / elapsed
        late = sorted(map(abs, lags))
        print("one-beat sine at 128 BPM against the Link peer's beats, %.0f s, %d values: "
              "median %.2f ms, 99th percentile %.2f ms, worst %.2f ms (goal: within %.1f ms)"
              % (elapsed, len(lags), statistics.median(lags), late[int(0.99 * (len(late) - 1))], late[-1],
                 pe.PERIOD_MS))
        print("four LFOs running: %.1f messages a second an input, panel CPU %.1f %% of a core"
              % (per_input, 100 * cpu / elapsed))
        if shot:
            picture(panel, shot)
            print("picture:", shot)
        ws.close()
    zefo.close()


if __name__ == "__main__":
    pr.ensure_private_netns()
    main()
