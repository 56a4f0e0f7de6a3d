#include "ofSoundStream.h"

#include "ofAppRunner.h"
#include "ofBaseApp.h"
#include "ofUtils.h"

#include <RtAudio.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>

namespace {

// Written before the stream starts, read only by the audio thread afterwards.
struct StreamTarget {
    ofBaseApp* app = nullptr;
    int outputChannels = 0;
    int inputChannels = 0;
    unsigned long long tickCount = 0;
};

StreamTarget target;
// Counted by the audio thread, printed by the main thread: the callback must not block on output.
std::atomic<unsigned> pendingUnderruns{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "the audio thread takes no lock");
std::unique_ptr<RtAudio> stream;
std::string failure;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.erase(0, 1);
    return text;
}

int onAudioBuffer(void* outputBuffer, void* inputBuffer, unsigned int nFrames, double,
                  RtAudioStreamStatus status, void* userData) {
    auto* t = static_cast<StreamTarget*>(userData);
    if (status) pendingUnderruns.fetch_add(1, std::memory_order_relaxed);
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
    const char* step = "the sound library could not start";
    try {
        stream = std::make_unique<RtAudio>(RtAudio::LINUX_ALSA);
        const bool noDevice = stream->getDeviceCount() == 0;
        RtAudio::StreamParameters out, in;
        out.deviceId = stream->getDefaultOutputDevice();
        out.nChannels = static_cast<unsigned>(nOutputChannels);
        in.deviceId = stream->getDefaultInputDevice();
        in.nChannels = static_cast<unsigned>(nInputChannels);
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_SCHEDULE_REALTIME;
        options.numberOfBuffers = static_cast<unsigned>(nBuffers);
        options.priority = 1;
        options.streamName = "";
        unsigned frames = static_cast<unsigned>(ofNextPow2(bufferSize));
        step = noDevice ? "no sound device was found" : "the default sound device could not be opened";
        stream->openStream(nOutputChannels > 0 ? &out : nullptr, nInputChannels > 0 ? &in : nullptr,
                           RTAUDIO_FLOAT32, static_cast<unsigned>(sampleRate), &frames, &onAudioBuffer,
                           &target, &options);
        step = "the sound device could not be started";
        stream->startStream();
    } catch (RtAudioError& e) {
        e.printMessage();
        failure = std::string(step) + " (" + trimmed(e.getMessage()) + ")";
        return false;
    }
    return true;
}

std::string ofSoundStreamFailure() { return failure; }

void ofSoundStreamClose() {
    if (!stream) return;
    try {
        if (stream->isStreamOpen()) stream->closeStream();
    } catch (RtAudioError& e) {
        e.printMessage();
    }
    stream.reset();
}

void ofSoundStreamReportUnderruns() {
    for (unsigned n = pendingUnderruns.exchange(0, std::memory_order_relaxed); n > 0; --n)
        std::cout << "Stream over/underflow detected." << std::endl;
}
