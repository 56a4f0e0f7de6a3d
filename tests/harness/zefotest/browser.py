"""Headless Chromium through WebDriver, from Debian's /usr/bin/python3 (selenium)."""

import shutil
import tempfile

CHROMIUM_FLAGS = ("--headless=new", "--no-sandbox", "--disable-gpu",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--no-first-run")
# SwiftShader gives the page its WebGL in software, at a core's worth of drawing while the figure
# moves: only for what looks at the tube's drawing. Without it the page draws its plain line.
WEBGL_FLAGS = ("--enable-unsafe-swiftshader",)


class Browser:
    """Headless Chromium through WebDriver, with a private profile."""

    def __init__(self, width=900, height=1000, phone=False, pixel_ratio=2, webgl=False):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.profile = tempfile.mkdtemp(prefix="zefo-panel-chromium-")
        opts = webdriver.ChromeOptions()
        for o in CHROMIUM_FLAGS + (WEBGL_FLAGS if webgl else ()) + ("--user-data-dir=" + self.profile,
                                   "--window-size=%d,%d" % (width, height)):
            opts.add_argument(o)
        if phone:
            opts.add_experimental_option("mobileEmulation", {
                "deviceMetrics": {"width": width, "height": height, "pixelRatio": pixel_ratio, "touch": True}})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def sliders(self):
        return self.js("return [...document.querySelectorAll('input[type=range]')].map("
                       "e => [e.getAttribute('aria-label'), e.value])") or []

    def slider_texts(self):
        """Each control's shown name and number, as the viewer reads them."""
        return self.js("return [...document.querySelectorAll('.control')].map("
                       "r => [r.querySelector('.name').textContent, r.querySelector('output').textContent])")

    def set_slider(self, name, value):
        """As a finger does: a value, then an input event."""
        done = self.js("const e = [...document.querySelectorAll('input[type=range]')]"
                       ".find(x => x.getAttribute('aria-label') === arguments[0]);"
                       "if (!e) return false; e.value = arguments[1];"
                       "e.dispatchEvent(new Event('input', {bubbles: true})); return true;",
                       name, str(value))
        if not done:
            raise AssertionError("no slider labelled %r" % name)

    def text(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]); return e && e.textContent;",
                       element_id)

    def live_regions(self):
        """The ids of the elements the accessibility tree holds as live
        regions, which a screen reader speaks when they change."""
        ids = []
        for n in self.driver.execute_cdp_cmd("Accessibility.getFullAXTree", {})["nodes"]:
            live = [p["value"].get("value") for p in n.get("properties", []) if p["name"] == "live"]
            if n.get("ignored") or not live or live[0] == "off":
                continue
            node = self.driver.execute_cdp_cmd("DOM.describeNode", {"backendNodeId": n["backendDOMNodeId"]})["node"]
            attrs = node.get("attributes", [])
            ids.append(dict(zip(attrs[::2], attrs[1::2])).get("id"))
        return ids

    def trace_pixels(self):
        """The figure's pixels shown in the trace's colour, as a set of (x, y), and the picture's
        side: from a screenshot, whichever way the page draws it."""
        from zefotest import pictures
        import numpy as np
        shot = pictures.decode_png(self.js("return document.getElementById('figure')").screenshot_as_png)
        # The tube's fast sweeps are dim: the trace's green, not its glow's.
        ys, xs = np.nonzero((shot[..., 1] > 96) & (shot[..., 0] < shot[..., 1]))
        return set(zip(xs.tolist(), ys.tolist())), shot.shape[1]
