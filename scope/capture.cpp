/*
 * Opens an input device whose callback pushes each block of samples into the caller's SampleRing,
 * and turns a failed open into a one-line error. The stream is given the ring's address, so the
 * ring must outlive it.
 */
#include "scope/capture.h"

namespace {

void onCapture(void* ring, float* input, unsigned frames) { static_cast<SampleRing*>(ring)->push(input, frames); }

} // namespace

bool Capture::start(int device, SampleRing& ring, std::string& error) {
    ofSoundDeviceSettings settings;
    settings.role = ofSoundRole::capture;
    settings.device = device;
    settings.channels = kCaptureChannels;
    settings.rate = kCaptureRate;
    // No real-time scheduling: the callback only copies, and the back-end would announce it on stderr.
    settings.buffers = 4;
    settings.name = "zefo-scope";
    ofSoundError e;
    if (device_.open(settings, &onCapture, &ring, e)) return true;
    const std::string number = std::to_string(device);
    switch (e.fault) {
    case ofSoundFault::noDevice:
        error = "no input device";
        break;
    case ofSoundFault::noSuchDevice:
        error = "no device " + number + " (see --list)";
        break;
    case ofSoundFault::noChannels:
        // A negative number stands for the default input, so the message has no device number to
        // name.
        error = device < 0 ? "no input device" : "device " + number + " has no inputs (see --list)";
        break;
    default:
        error = e.message;
    }
    return false;
}
