#include "ofSoundStream.h"

#include "ofAppRunner.h"
#include "ofBaseApp.h"
#include "ofUtils.h"

#include <RtAudio.h>
#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// A run of calls that each follow an under-run is no under-run but a device that fails at once,
// again and again, as when the sound server has gone. A real run this long would be 85 ms of
// solid under-runs at 512 frames.
constexpr unsigned kFailedRun = 8;
constexpr auto kRetryPeriod = std::chrono::seconds(1);

// Written before the stream starts, read only by the audio thread afterwards.
struct StreamTarget {
    ofBaseApp* app = nullptr;
    int outputChannels = 0;
    int inputChannels = 0;
    unsigned long long tickCount = 0;
    unsigned underrunRun = 0;  // calls in a row that followed an under-run
    RtAudio* audio = nullptr;
};

StreamTarget target;
// Counted by the audio thread, printed by the main thread: the callback must not block on output.
std::atomic<unsigned> pendingUnderruns{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "the audio thread takes no lock");
// Raised by the audio thread when the stream has failed for good; the main thread closes it.
std::atomic<bool> streamFailed{false};
// Raised by the audio thread at the first good call, so "sound is back" is said once it is.
std::atomic<bool> streamPlayed{false};
std::unique_ptr<RtAudio> stream;
std::string failure;

// The stream that last played, for opening it again after it failed.
struct StreamRequest {
    bool wanted = false;  // a stream played and was not closed on purpose
    bool reopened = false;  // and "sound is back" is still to be said
    int outputChannels = 0, inputChannels = 0, sampleRate = 0, bufferSize = 0, nBuffers = 0;
    Clock::time_point nextTry;
};
StreamRequest request;
ofSoundStreamNotices notices;

// ALSA's library prints its own complaints to stderr on every failed open.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.erase(0, 1);
    return text;
}

int onAudioBuffer(void* outputBuffer, void* inputBuffer, unsigned int nFrames, double,
                  RtAudioStreamStatus status, void* userData) {
    auto* t = static_cast<StreamTarget*>(userData);
    if (streamFailed.load(std::memory_order_relaxed)) {
        if (outputBuffer)
            std::memset(outputBuffer, 0, sizeof(float) * nFrames * static_cast<unsigned>(t->outputChannels));
        return 0;
    }
    // An under-run's line waits for the next good call, so a failed device counts none.
    if (status) {
        if (++t->underrunRun == kFailedRun) {
            // Only a flag is set: RtAudio would print its warning for every one of the calls that
            // come back to back until the main thread closes the stream.
            t->audio->showWarnings(false);
            streamFailed.store(true, std::memory_order_release);
            return 0;
        }
    } else {
        if (t->underrunRun > 0) {
            pendingUnderruns.fetch_add(t->underrunRun, std::memory_order_relaxed);
            t->underrunRun = 0;
        }
        if (!streamPlayed.load(std::memory_order_relaxed)) streamPlayed.store(true, std::memory_order_relaxed);
    }
    const int frames = static_cast<int>(nFrames);
    if (t->inputChannels > 0 && inputBuffer)
        t->app->audioIn(static_cast<float*>(inputBuffer), frames, t->inputChannels, 0, t->tickCount);
    if (t->outputChannels > 0 && outputBuffer) {
        auto* out = static_cast<float*>(outputBuffer);
        std::memset(out, 0, sizeof(float) * nFrames * static_cast<unsigned>(t->outputChannels));
        t->app->audioOut(out, frames, t->outputChannels, 0, t->tickCount);
    }
    ++t->tickCount;
    return 0;
}

void closeStream() {
    if (!stream) return;
    try {
        if (stream->isStreamOpen()) stream->closeStream();
    } catch (RtAudioError& e) {
        e.printMessage();
    }
    stream.reset();
    target.audio = nullptr;
}

// Quiet: the back-end's warnings and ALSA's own complaints stay off the error stream, for the
// calm retries after a failure; at start-up they are the user's first clue.
bool openAndStart(bool quiet, std::string& why) {
    const char* step = "the sound library could not start";
    if (quiet) snd_lib_error_set_handler(quietAlsa);
    target.underrunRun = 0;
    streamFailed.store(false, std::memory_order_relaxed);
    streamPlayed.store(false, std::memory_order_relaxed);
    pendingUnderruns.store(0, std::memory_order_relaxed);
    bool ok = true;
    try {
        stream = std::make_unique<RtAudio>(RtAudio::LINUX_ALSA);
        if (quiet) stream->showWarnings(false);
        target.audio = stream.get();
        const bool noDevice = stream->getDeviceCount() == 0;
        RtAudio::StreamParameters out, in;
        out.deviceId = stream->getDefaultOutputDevice();
        out.nChannels = static_cast<unsigned>(request.outputChannels);
        in.deviceId = stream->getDefaultInputDevice();
        in.nChannels = static_cast<unsigned>(request.inputChannels);
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_SCHEDULE_REALTIME;
        options.numberOfBuffers = static_cast<unsigned>(request.nBuffers);
        options.priority = 1;
        options.streamName = "";
        unsigned frames = static_cast<unsigned>(ofNextPow2(request.bufferSize));
        step = noDevice ? "no sound device was found" : "the default sound device could not be opened";
        stream->openStream(request.outputChannels > 0 ? &out : nullptr,
                           request.inputChannels > 0 ? &in : nullptr, RTAUDIO_FLOAT32,
                           static_cast<unsigned>(request.sampleRate), &frames, &onAudioBuffer, &target,
                           &options);
        step = "the sound device could not be started";
        // Warnings of a playing stream reach the user as before.
        stream->showWarnings(true);
        stream->startStream();
    } catch (RtAudioError& e) {
        if (!quiet) e.printMessage();
        why = std::string(step) + " (" + trimmed(e.getMessage()) + ")";
        closeStream();
        ok = false;
    }
    if (quiet) snd_lib_error_set_handler(nullptr);
    return ok;
}

} // namespace

void ofSoundStreamListDevices() {
    try {
        RtAudio audio(RtAudio::LINUX_ALSA);
        const unsigned count = audio.getDeviceCount();
        for (unsigned i = 0; i < count; ++i) {
            RtAudio::DeviceInfo info;
            try {
                info = audio.getDeviceInfo(i);
            } catch (RtAudioError& e) {
                e.printMessage();
                break;
            }
            std::cout << "device = " << i << " (" << info.name << ")\n";
            if (info.isDefaultInput) std::cout << "----* default ----* \n";
            std::cout << "maximum output channels = " << info.outputChannels << "\n";
            std::cout << "maximum input channels = " << info.inputChannels << "\n";
            std::cout << "-----------------------------------------\n";
        }
    } catch (RtAudioError& e) {
        e.printMessage();
    }
    std::cout.flush();
}

bool ofSoundStreamSetup(int nOutputChannels, int nInputChannels, int sampleRate, int bufferSize,
                        int nBuffers) {
    return ofSoundStreamSetup(nOutputChannels, nInputChannels, ofGetAppPtr(), sampleRate, bufferSize, nBuffers);
}

bool ofSoundStreamSetup(int nOutputChannels, int nInputChannels, ofBaseApp* app, int sampleRate,
                        int bufferSize, int nBuffers) {
    ofSoundStreamClose();
    failure.clear();
    if (!app) {
        failure = "there is no application to play";
        return false;
    }
    target.app = app;
    target.outputChannels = nOutputChannels;
    target.inputChannels = nInputChannels;
    target.tickCount = 0;
    request = {false, false, nOutputChannels, nInputChannels, sampleRate, bufferSize, nBuffers, {}};
    request.wanted = openAndStart(false, failure);
    return request.wanted;
}

void ofSoundStreamSetNotices(const ofSoundStreamNotices& n) { notices = n; }

std::string ofSoundStreamFailure() { return failure; }

void ofSoundStreamClose() {
    request.wanted = false;
    closeStream();
}

void ofSoundStreamReportUnderruns() {
    for (unsigned n = pendingUnderruns.exchange(0, std::memory_order_relaxed); n > 0; --n)
        std::cout << "Stream over/underflow detected." << std::endl;
    if (!request.wanted) return;
    const auto now = Clock::now();
    if (stream && streamFailed.load(std::memory_order_acquire)) {
        closeStream();
        request.reopened = false;
        std::cerr << notices.lost << std::endl;
        request.nextTry = now + kRetryPeriod;
    } else if (stream && request.reopened && streamPlayed.load(std::memory_order_relaxed)) {
        request.reopened = false;
        std::cerr << notices.back << std::endl;
    } else if (!stream && now >= request.nextTry) {
        std::string why;
        request.reopened = openAndStart(true, why);
        if (!request.reopened) request.nextTry = now + kRetryPeriod;
    }
}

