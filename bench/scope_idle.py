#!/usr/bin/env python3
"""zefo-scope's CPU use with little or nothing new to show, under Xvfb:
capturing silence, capturing but paused, and waiting for a sound server
that has gone. Prints one line a case, as a fraction of one core measured over SECONDS (default 20).

Run from the top of the tree, with the tests' harness on the path:
    PYTHONPATH=tests/harness ZEFO_SCOPE=build/scope/zefo-scope ZEFO_BIN_DIR=build \\
        /usr/bin/python3 bench/scope_idle.py [SECONDS]"""

import sys
import time

sys.dont_write_bytecode = True
from zefotest import display as disp  # noqa: E402
from zefotest import processes as pr  # noqa: E402
from zefotest import sound  # noqa: E402
from zefotest import zefo as z  # noqa: E402


def idle_share(pid, seconds):
    cpu = sound.CpuWatch(pid)
    time.sleep(seconds)
    return cpu.read()[0]


def main():
    pr.ensure_private_netns()
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
    with disp.Display("1024x768x24") as d, sound.PulseScope() as pulse:
        pulse.pactl("set-default-source", "scope.monitor")
        p = z.Program("zefo-scope", d, home=pulse.home, xdg=pulse.xdg)
        p.path = pr.program_path("scope/zefo-scope", "ZEFO_SCOPE")
        with p:
            p.wait_window()
            time.sleep(4)  # the still dot of the null sink's silence settles
            print("capturing silence: %.1f %% of one core" % (100 * idle_share(p.proc.pid, seconds)))
            p.press_key("space")
            time.sleep(2)  # the trace fades
            print("paused: %.1f %% of one core" % (100 * idle_share(p.proc.pid, seconds)))
            pulse.kill_server()
            if not pr.wait_until(lambda: "nothing to show" in p.stderr(), 30):
                sys.exit("zefo-scope never noticed the server go: " + p.stderr())
            time.sleep(2)
            print("waiting for a sound server: %.1f %% of one core"
                  % (100 * idle_share(p.proc.pid, seconds)))


if __name__ == "__main__":
    main()
