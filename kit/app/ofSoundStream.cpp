/*
 * Connects the application's audio hooks to one sound device for the whole process. Setup closes
 * whatever was open, fills the shared target, then opens the device with a plain callback and a
 * pointer to that target, through which the audio thread reaches the application. The failure text
 * and notice state stay outside the callbacks. The underrun report has to be called regularly,
 * since it also watches for a lost device and announces its return.
 */
#include "kit/app/ofSoundStream.h"

#include "kit/app/ofAppRunner.h"
#include "kit/app/ofBaseApp.h"
#include "kit/sound/ofSoundBlocks.h"
#include "kit/sound/ofSoundDevice.h"
#include "kit/text/ofUtils.h"

#include <iostream>
#include <string>

namespace {

// Written before the device opens, read only by the audio thread afterwards.
struct StreamTarget {
    ofBaseApp* app = nullptr;
    int channels = 0;
    unsigned long long tickCount = 0;
    // The app is called with the frames it asked for whatever buffer the device grants, so what
    // it makes does not depend on the device.
    ofSoundBlocks blocks;
};

StreamTarget target;
ofSoundDevice device;
std::string failure;
ofSoundStreamNotices notices;
unsigned long long runsSaid = 0;
bool reopened = false;  // and "sound is back" is still to be said

void onOutput(void* user, float* out, unsigned frames) {
    auto* t = static_cast<StreamTarget*>(user);
    ofFillFromBlocks(t->blocks, out, frames, [t](float* block, unsigned n) {
        t->app->audioOut(block, static_cast<int>(n), t->channels, 0, t->tickCount);
        // Counts blocks, not device callbacks; onInput, which has no blocks, counts callbacks.
        ++t->tickCount;
    });
}

void onInput(void* user, float* in, unsigned frames) {
    auto* t = static_cast<StreamTarget*>(user);
    t->app->audioIn(in, static_cast<int>(frames), t->channels, 0, t->tickCount);
    ++t->tickCount;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.erase(0, 1);
    return text;
}

// The first text stands for any fault not matched below.
std::string why(const ofSoundError& error) {
    const char* step = "the sound library could not start";
    if (error.fault == ofSoundFault::noDevice) step = "no sound device was found";
    if (error.fault == ofSoundFault::open) step = "the default sound device could not be opened";
    if (error.fault == ofSoundFault::start) step = "the sound device could not be started";
    return std::string(step) + " (" + trimmed(error.message) + ")";
}

} // namespace

void ofSoundStreamListDevices() { ofSoundListDevices(); }

bool ofSoundStreamSetup(int nOutputChannels, int nInputChannels, int sampleRate, int bufferSize,
                        int nBuffers) {
    // The application pointer is null until ofRunApp stores it, so a call before then fails with
    // "there is no application to play".
    return ofSoundStreamSetup(nOutputChannels, nInputChannels, ofGetAppPtr(), sampleRate, bufferSize, nBuffers);
}

bool ofSoundStreamSetup(int nOutputChannels, int nInputChannels, ofBaseApp* app, int sampleRate,
                        int bufferSize, int nBuffers) {
    // Has to come before target is touched: the audio thread reads it without a lock, and closing
    // joins that thread.
    ofSoundStreamClose();
    failure.clear();
    if (!app) {
        failure = "there is no application to play";
        return false;
    }
    // Output wins when both counts are given: 2 out and 1 in opens a playing stream with 2
    // channels.
    const bool playing = nOutputChannels > 0;
    const int channels = playing ? nOutputChannels : nInputChannels;
    target.app = app;
    target.channels = channels;
    target.tickCount = 0;
    target.blocks = ofMakeSoundBlocks(static_cast<unsigned>(bufferSize), static_cast<unsigned>(channels));
    ofSoundDeviceSettings settings;
    settings.role = playing ? ofSoundRole::play : ofSoundRole::capture;
    settings.channels = static_cast<unsigned>(channels);
    settings.rate = static_cast<unsigned>(sampleRate);
    // Only the device's request is rounded up; with a bufferSize of 500 it is asked for 512 frames
    // while the blocks stay at 500.
    settings.frames = static_cast<unsigned>(ofNextPow2(bufferSize));
    settings.buffers = static_cast<unsigned>(nBuffers);
    settings.realtime = true;
    settings.warnings = true;
    reopened = false;
    ofSoundError error;
    if (device.open(settings, playing ? &onOutput : &onInput, &target, error)) return true;
    failure = why(error);
    return false;
}

void ofSoundStreamSetNotices(const ofSoundStreamNotices& n) { notices = n; }

std::string ofSoundStreamFailure() { return failure; }

void ofSoundStreamClose() { device.close(); }

void ofSoundStreamReportUnderruns() {
    // The count is read once, so the loop ends even if the audio thread keeps counting; 5 runs
    // with 3 already said prints two lines.
    for (const auto runs = device.runs(); runsSaid < runs; ++runsSaid)
        std::cout << "Stream over/underflow detected." << std::endl;
    switch (device.watch(std::chrono::steady_clock::now())) {
    case ofSoundChange::lost:
        reopened = false;
        std::cerr << notices.lost << std::endl;
        break;
    case ofSoundChange::back:
        reopened = true;
        break;
    case ofSoundChange::none:
        // The notice waits until the reopened device has really played, and a loss before that
        // cancels it.
        if (reopened && device.played()) {
            reopened = false;
            std::cerr << notices.back << std::endl;
        }
        break;
    }
}
