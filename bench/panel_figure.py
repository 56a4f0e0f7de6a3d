#!/usr/bin/env python3
"""The page's figure, as figures: the time headless Chromium (SwiftShader's WebGL, in software)
takes to draw a frame of it at 1080 x 1080 device pixels (a 360-pixel canvas at 3x) while an
LFO moves it, median and 99th percentile; and the CPU of each zefo-panel given with four viewers
reading everything it sends and four LFOs running. In a private network namespace, against a
stand-in zefo. From the top of the tree, with the tests' harness on the path:

    PYTHONPATH=tests/harness bench/panel_figure.py [--seconds 20] [--no-browser] [--picture PATH] \\
        build/panel/zefo-panel [another ...]

The frames are timed with the last panel given; --no-browser leaves them out. --picture PATH
also saves the page as a 390-pixel-wide phone at 2x shows it, the five-pointed star on it (the
guides' picture).
"""

import json
import os
import statistics
import sys
import threading
import time

from zefotest import browser as br
from zefotest import fake_zefo as fz
from zefotest import panel as pe
from zefotest import processes as pr

LFOS = [
    {"lfo": "zefo_param1", "shape": "triangle", "synced": False, "hertz": 0.5, "depth": 0.3, "phase": 0},
    {"lfo": "zefo_param2", "shape": "sine", "synced": False, "hertz": 2, "depth": 0.5, "phase": 0},
    {"lfo": "zefo_param3", "shape": "sine", "synced": False, "hertz": 1, "depth": 0.2, "phase": 0.25},
    {"lfo": "zefo_param4", "shape": "triangle", "synced": False, "hertz": 3, "depth": 0.4, "phase": 0},
]
# Each frame of the figure timed to the end of its drawing: a pixel read back waits for it.
TIME_FRAMES = """
window.frameMs = [];
const raf = window.requestAnimationFrame;
window.requestAnimationFrame = function (cb) {
  if (cb.name !== 'onFrame') return raf.call(window, cb);
  return raf.call(window, (t) => {
    const start = performance.now();
    cb(t);
    const c = document.getElementById('figure');
    const gl = c.getContext('webgl2');
    if (gl) gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
    window.frameMs.push(performance.now() - start);
  });
};
"""


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def reader(ws, stop, counts):
    ws.sock.settimeout(0.5)
    while not stop.is_set():
        try:
            op, _ = ws.receive()
            counts[op] = counts.get(op, 0) + 1
        except OSError:
            continue
        except EOFError:
            return


def panel_cpu(binary, seconds):
    os.environ["ZEFO_PANEL"] = os.path.abspath(binary)
    zefo = fz.FakeZefo()
    try:
        with fz.Announcer(zefo), pe.Panel() as panel:
            pr.wait_until(lambda: "4 inputs from" in panel.stdout(), 10)
            viewers = [pe.RawWebSocket(key=panel.key) for _ in range(4)]
            stop = threading.Event()
            counts = [{} for _ in viewers]
            threads = [threading.Thread(target=reader, args=(v, stop, c)) for v, c in zip(viewers, counts)]
            for t in threads:
                t.start()
            for lfo in LFOS:
                viewers[0].send(json.dumps(lfo))
            time.sleep(1)
            before = [dict(c) for c in counts]
            cpu0, t0 = cpu_seconds(panel.proc.pid), time.monotonic()
            time.sleep(seconds)
            cpu, elapsed = cpu_seconds(panel.proc.pid) - cpu0, time.monotonic() - t0
            figures = statistics.mean((c.get(2, 0) - b.get(2, 0)) / elapsed for c, b in zip(counts, before))
            stop.set()
            for t in threads:
                t.join()
            for v in viewers:
                v.close()
            print("%s: four viewers, four LFOs, %.0f s: CPU %.1f %% of a core, %.1f figures a second a viewer"
                  % (binary, elapsed, 100 * cpu / elapsed, figures))
    finally:
        zefo.close()


def frame_times(binary, seconds):
    os.environ["ZEFO_PANEL"] = os.path.abspath(binary)
    zefo = fz.FakeZefo()
    browser = None
    try:
        with fz.Announcer(zefo), pe.Panel() as panel:
            pr.wait_until(lambda: "4 inputs from" in panel.stdout(), 10)
            browser = br.Browser(width=390, height=1200, phone=True, pixel_ratio=3, webgl=True)
            browser.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": TIME_FRAMES})
            browser.driver.get(panel.url)
            pr.wait_until(lambda: len(browser.sliders()) == 4, 20)
            browser.js("document.getElementById('figure').style.width = '360px'")
            ws = pe.RawWebSocket(key=panel.key)
            ws.send(json.dumps(LFOS[1]))
            time.sleep(2)
            browser.js("window.frameMs = []")
            time.sleep(seconds)
            ms = browser.js("return window.frameMs")
            side = browser.js("return document.getElementById('figure').width")
            ws.send(json.dumps(dict(LFOS[1], depth=0)))
            ws.close()
            ms.sort()
            print("a frame of the figure at %dx%d device pixels in headless Chromium (SwiftShader), an LFO "
                  "running, %d frames in %.0f s: median %.1f ms, 99th percentile %.1f ms"
                  % (side, side, len(ms), seconds, statistics.median(ms), ms[int(0.99 * (len(ms) - 1))]))
    finally:
        if browser:
            browser.close()
        zefo.close()


STAR = (("zefo_param1", 0.6), ("zefo_param2", -0.4), ("zefo_param3", 2.1), ("zefo_param4", 2.1))


def picture(binary, path):
    os.environ["ZEFO_PANEL"] = os.path.abspath(binary)
    zefo = fz.FakeZefo()
    browser = None
    try:
        with fz.Announcer(zefo), pe.Panel() as panel:
            pr.wait_until(lambda: "4 inputs from" in panel.stdout(), 10)
            browser = br.Browser(width=390, height=844, phone=True, webgl=True)
            browser.driver.get(panel.url)
            pr.wait_until(lambda: len(browser.sliders()) == 4, 20)
            for name, value in STAR:
                browser.set_slider(name, value)
            pr.wait_until(lambda: browser.text("link").startswith("zefo heard"), 10)
            # Still once two screenshots a second apart are the same.
            shots = [None]

            def still():
                shot = browser.driver.get_screenshot_as_png()
                same, shots[0] = shot == shots[0], shot
                return same
            pr.wait_until(still, 30, 1.0)
            with open(path, "wb") as f:
                f.write(shots[0])
            print("picture:", path)
    finally:
        if browser:
            browser.close()
        zefo.close()


def main():
    args = sys.argv[1:]
    shot = None
    if "--picture" in args:
        i = args.index("--picture")
        shot = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    seconds = 20.0
    if "--seconds" in args:
        i = args.index("--seconds")
        seconds = float(args[i + 1])
        del args[i:i + 2]
    browser = "--no-browser" not in args
    binaries = [a for a in args if a != "--no-browser"] or [pe.panel_path()]
    if shot:
        picture(binaries[-1], shot)
    if browser:
        frame_times(binaries[-1], seconds)
    for b in binaries:
        panel_cpu(b, seconds)


if __name__ == "__main__":
    pr.ensure_private_netns()
    main()
