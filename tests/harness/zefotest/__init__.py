"""The end-to-end tests' harness: the real programs run in a private network,
on a private X display and sound server, driven as a user and a peer would.
A module for each thing it drives:

    processes     paths, the private network namespace, private folders,
                  waiting, running and stopping, what /proc tells
    display       Xvfb, its windows, screenshots and their pixels
    sound         a PulseAudio null sink recorded, the CPU the sound takes
    sound_model   a bit-exact model of zefo's figure signal
    osc           OSC datagrams packed, sent (raw or by oscsend), parsed
    zefo          zefo50 and zefo1000 started, their windows used
    screen        what zefo's window shows, modelled and checked
    render_files  zefo-render run, and readers for the files it writes
    panel         zefo-panel started, its page and WebSocket spoken to
    browser       headless Chromium through WebDriver
    fake_zefo     a stand-in for zefo on its OSC ports
    load          crowds and floods on the panel's ports
    terminal      zefo-panel on a pseudo-terminal, its code read back
    midi          a JACK server and a MIDI port of the test's own
    link          Ableton Link peers on the namespace's loopback
    etherdream    an Ether Dream laser DAC of the tests' own, recording what it plays

CMake puts this package's folder (tests/harness) on PYTHONPATH for every
end-to-end test; by hand: PYTHONPATH=tests/harness /usr/bin/python3 tests/...
"""
