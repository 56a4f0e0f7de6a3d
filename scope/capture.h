// Two channels of float32 at 48 kHz from an input device into a SampleRing. The audio callback
// does nothing but push.
#pragma once

#include "kit/sound/ofSoundDevice.h"
#include "scope/ring.h"

#include <chrono>
#include <iosfwd>
#include <string>

using CaptureChange = ofSoundChange;

constexpr unsigned kCaptureRate = 48000;
constexpr unsigned kCaptureChannels = 2;

// Prints one line per device that has inputs. Returns false (with the reason) when the back-end
// cannot be asked.
inline bool listInputDevices(std::ostream& out, std::string& error) { return ofSoundListInputs(out, error); }

// For --monitor: captures what the default output plays, when a PulseAudio or PipeWire server
// stands behind ALSA's default input; false with the reason otherwise.
inline bool monitorDefaultOutput(std::string& error) { return ofSoundMonitorDefaultOutput(error); }

class Capture {
public:
    // Opens and starts `device` (-1: the default input) feeding `ring`. On failure returns false
    // and sets `error` to one line; nothing is left open.
    bool start(int device, SampleRing& ring, std::string& error);
    // Stops and closes the stream; no callback runs after it returns, and watch opens nothing
    // again. Safe to call twice.
    void close() { device_.close(); }
    // Main thread, every frame: a stream that failed for good (the sound server went away) is
    // closed and said lost; then it is opened again about once a second until it captures.
    CaptureChange watch(std::chrono::steady_clock::time_point now) { return device_.watch(now); }

    // Device overflows reported to the callback (input lost before it reached us).
    unsigned long long deviceOverflows() const { return device_.runs(); }

private:
    ofSoundDevice device_;
};
