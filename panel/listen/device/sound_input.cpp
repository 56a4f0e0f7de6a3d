#include "panel/listen/device/sound_input.h"

#include "kit/sound/ofSoundDevice.h"
#include "cli/cli.h"

namespace panel {

namespace {

void onCapture(void* queue, float* samples, unsigned frames) {
    static_cast<hearing::LevelQueue*>(queue)->feed(samples, frames, hearing::CAPTURE_CHANNELS);
}

} // namespace

struct SoundInput::Impl {
    ofSoundDevice device;
};

SoundInput::SoundInput() : impl(std::make_unique<Impl>()), queue(std::make_unique<hearing::LevelQueue>()) {}

SoundInput::~SoundInput() { impl->device.close(); }

bool SoundInput::open(const std::string& device, std::string& error) {
    ofSoundDeviceSettings settings;
    settings.role = ofSoundRole::capture;
    settings.channels = hearing::CAPTURE_CHANNELS;
    settings.rate = hearing::RATE;
    settings.frames = hearing::CAPTURE_FRAMES;
    settings.buffers = hearing::CAPTURE_BUFFERS;
    settings.name = "zefo-panel";
    long number = -1;
    if (!device.empty() && cli::parseWhole(device, 0, 9999, number)) {
        settings.device = static_cast<int>(number);
    } else if (!device.empty()) {
        settings.device = ofSoundFindInput(device);
        // No device of that name: a source of the sound server, if one stands behind the default.
        if (settings.device < 0 && !ofSoundServerSource(device, error)) {
            error = "no input device " + device + ", and " + error;
            return false;
        }
    }
    ofSoundError e;
    if (impl->device.open(settings, &onCapture, queue.get(), e)) return true;
    switch (e.fault) {
    case ofSoundFault::noDevice:
    case ofSoundFault::noChannels: error = device.empty() ? "no input device" : "no input device " + device; break;
    case ofSoundFault::noSuchDevice: error = "no device " + device; break;
    default: error = (device.empty() ? "the default input: " : device + ": ") + e.message;
    }
    return false;
}

SoundInput::Change SoundInput::watch(std::chrono::steady_clock::time_point now) {
    switch (impl->device.watch(now)) {
    case ofSoundChange::lost: return Change::lost;
    case ofSoundChange::back: return Change::back;
    default: return Change::none;
    }
}

} // namespace panel
