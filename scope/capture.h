// Two channels of float32 at 48 kHz from an input device through RtAudio's ALSA back-end, into
// a SampleRing. The audio callback does nothing but push.
#pragma once

#include "ring.h"

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>

class RtAudio;

// A run of callbacks that each report an over- or under-run is a device that fails at once, again
// and again, as when the sound server has gone; a real run this long would be 85 ms of them.
constexpr unsigned kFailedRun = 8;
// How often a failed stream is tried again.
constexpr auto kRetryPeriod = std::chrono::seconds(1);

enum class CaptureChange { none, lost, back };

// One frame's look at a stream that may have failed: a failed open stream is closed, and a closed
// one is opened again once nextTry has come. Shared by the capture and the player.
template <class Close, class Open>
CaptureChange watchStream(bool open, bool failed, std::chrono::steady_clock::time_point now,
                          std::chrono::steady_clock::time_point& nextTry, Close close, Open reopen) {
    if (open && failed) {
        close();
        nextTry = now + kRetryPeriod;
        return CaptureChange::lost;
    }
    if (open || now < nextTry) return CaptureChange::none;
    if (reopen()) return CaptureChange::back;
    nextTry = now + kRetryPeriod;
    return CaptureChange::none;
}

constexpr unsigned kCaptureRate = 48000;
constexpr unsigned kCaptureChannels = 2;

// Prints one line per device that has inputs, e.g. "0: default (32 input channels; the default
// input)". Returns false (with the reason) when the back-end cannot be asked.
bool listInputDevices(std::ostream& out, std::string& error);

// For --monitor: points ALSA's PulseAudio plugin at the monitor of the default output
// (PULSE_SOURCE), which leaves the user's settings alone. False, with the reason, when no
// PulseAudio or PipeWire server stands behind ALSA's default input.
bool monitorDefaultOutput(std::string& error);

class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Opens and starts `device` (-1: the default input) feeding `ring`. On failure returns false
    // and sets `error` to one line; nothing is left open.
    bool start(int device, SampleRing& ring, std::string& error);
    // Stops and closes the stream; no callback runs after it returns, and watch opens nothing
    // again. Safe to call twice.
    void close();
    // Main thread, every frame: a stream that failed for good (the sound server went away) is
    // closed and said lost; then it is opened again about once a second until it captures.
    CaptureChange watch(std::chrono::steady_clock::time_point now);

    // Device overflows RtAudio reported to the callback (input lost before it reached us).
    unsigned long long deviceOverflows() const;

    struct State;  // what the callback sees

private:
    bool openStream(std::string& error);
    void closeStream();

    std::unique_ptr<State> state_;
    std::unique_ptr<RtAudio> audio_;
    int device_ = -1;
    bool wanted_ = false;  // started and not closed on purpose
    std::chrono::steady_clock::time_point nextTry_;
};
