// One sound device on RtAudio's ALSA back-end, opened by role: it plays what a generator makes,
// or captures into a sink. A device that fails for good (the sound server went away) is closed
// and opened again about once a second; the callback only generates or copies.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>

enum class ofSoundRole { play, capture };
enum class ofSoundChange { none, lost, back };

// A run of callbacks that each report an over- or under-run is a device that fails at once, again
// and again, as when the sound server has gone; a real run this long would be 85 ms of them.
constexpr unsigned kFailedRun = 8;
// How often a failed device is tried again.
constexpr auto kRetryPeriod = std::chrono::seconds(1);

// One frame's look at a device that may have failed: a failed open device is closed, and a closed
// one is opened again once nextTry has come.
template <class Close, class Open>
ofSoundChange ofSoundWatch(bool open, bool failed, std::chrono::steady_clock::time_point now,
                           std::chrono::steady_clock::time_point& nextTry, Close close, Open reopen) {
    if (open && failed) {
        close();
        nextTry = now + kRetryPeriod;
        return ofSoundChange::lost;
    }
    if (open || now < nextTry) return ofSoundChange::none;
    if (reopen()) return ofSoundChange::back;
    nextTry = now + kRetryPeriod;
    return ofSoundChange::none;
}

// Audio thread: interleaved float32, `frames` frames of the device's channels. Playing, it writes
// them (they come as zeros); capturing, it reads them. It must not allocate, lock or block.
using ofSoundCallback = void (*)(void* user, float* samples, unsigned frames);

struct ofSoundDeviceSettings {
    ofSoundRole role = ofSoundRole::play;
    int device = -1;  // -1: the role's default device
    unsigned channels = 2;
    unsigned rate = 48000;
    unsigned frames = 512;  // asked for; the device may grant another size
    unsigned buffers = 4;
    bool realtime = false;
    std::string name;  // the stream's name on the sound server
    // The back-end's warnings and error on the error stream, and ALSA's complaints once the
    // device is open (never while devices are probed). Either way the retries after a failure
    // are quiet.
    bool warnings = false;
    // Closing lets the device play out what it holds, so a file's end is heard.
    bool drain = false;
};

// Which step of opening failed; `message` says why in the back-end's words.
enum class ofSoundFault { none, library, noDevice, noSuchDevice, noChannels, open, start };
struct ofSoundError {
    ofSoundFault fault = ofSoundFault::none;
    std::string message;
};

class ofSoundDevice {
public:
    ofSoundDevice();
    ~ofSoundDevice();
    ofSoundDevice(const ofSoundDevice&) = delete;
    ofSoundDevice& operator=(const ofSoundDevice&) = delete;

    // Opens and starts the device, `callback` running on the audio thread from then on. On failure
    // false with the reason; nothing is left open.
    bool open(const ofSoundDeviceSettings& settings, ofSoundCallback callback, void* user, ofSoundError& error);
    // Stops and closes; no callback runs after it returns, and watch opens nothing again.
    void close();
    // Main thread, every frame: a device that failed for good is closed (lost), then opened again
    // about once a second until it opens (back).
    ofSoundChange watch(std::chrono::steady_clock::time_point now);

    // Over- or under-runs the device reported, counted at the next good call so a failed device
    // counts none; the total since the first open.
    unsigned long long runs() const;
    // A good call came since the device last opened.
    bool played() const;

    struct State;  // what the callback sees

private:
    bool start(bool quiet, ofSoundError& error);
    void stop();

    std::unique_ptr<State> state_;
    bool wanted_ = false;  // opened and not closed on purpose
    std::chrono::steady_clock::time_point nextTry_;
};

// Prints each device's number, name, default-input flag and channel counts to standard output.
void ofSoundListDevices();
// One line per device that has inputs, e.g. "0: default (32 input channels; the default input)".
// False, with the back-end's reason, when it cannot be asked.
bool ofSoundListInputs(std::ostream& out, std::string& error);
// Points ALSA's PulseAudio plugin at the monitor of the default output (PULSE_SOURCE), which
// leaves the user's settings alone. False, with the reason, when no PulseAudio or PipeWire server
// stands behind ALSA's default input.
bool ofSoundMonitorDefaultOutput(std::string& error);
// The same for any source of the sound server, by its name (as `pactl list short sources` gives it).
bool ofSoundServerSource(const std::string& source, std::string& error);
// The number of the device with inputs named `name`, or else of the first whose name holds it;
// -1 when none does or the back-end cannot be asked.
int ofSoundFindInput(const std::string& name);
