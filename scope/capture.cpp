#include "capture.h"

#include <RtAudio.h>
#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ostream>

struct Capture::State {
    SampleRing* ring = nullptr;
    bool firstCall = true;     // the audio thread's alone once the stream is open
    unsigned overflowRun = 0;  // likewise: calls in a row that followed an overflow
    std::atomic<unsigned long long> overflows{0};
    std::atomic<bool> failed{false};  // raised by the audio thread, acted on by the main thread
};

namespace {

// ALSA's library prints its own complaints to stderr; the reason reaches the user through the
// one line the program prints instead.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

std::unique_ptr<RtAudio> openBackEnd() {
    snd_lib_error_set_handler(quietAlsa);
    auto audio = std::make_unique<RtAudio>(RtAudio::LINUX_ALSA);
    audio->showWarnings(false);
    return audio;
}

int onCapture(void*, void* input, unsigned int frames, double, RtAudioStreamStatus status, void* user) {
    auto* s = static_cast<Capture::State*>(user);
    if (s->failed.load(std::memory_order_relaxed)) return 0;
    // An overflow is counted at the next good call, so a failed device counts none.
    if (status & RTAUDIO_INPUT_OVERFLOW) {
        if (++s->overflowRun == kFailedRun) {
            s->failed.store(true, std::memory_order_release);
            return 0;
        }
    } else if (s->overflowRun > 0) {
        s->overflows.store(s->overflows.load(std::memory_order_relaxed) + s->overflowRun,
                           std::memory_order_relaxed);
        s->overflowRun = 0;
    }
    // RtAudio's ALSA back-end calls before its first read, with a buffer of zeros that would
    // show as a spot at the centre.
    if (s->firstCall) {
        s->firstCall = false;
        return 0;
    }
    if (input) s->ring->push(static_cast<const float*>(input), frames);
    return 0;
}

} // namespace

bool listInputDevices(std::ostream& out, std::string& error) {
    try {
        auto audio = openBackEnd();
        const unsigned count = audio->getDeviceCount();
        for (unsigned i = 0; i < count; ++i) {
            const RtAudio::DeviceInfo info = audio->getDeviceInfo(i);
            if (!info.probed || info.inputChannels == 0) continue;
            out << i << ": " << info.name << " (" << info.inputChannels << " input channels"
                << (info.isDefaultInput ? "; the default input)" : ")") << '\n';
        }
        out.flush();
        return true;
    } catch (const RtAudioError& e) {
        error = e.getMessage();
        return false;
    }
}

bool monitorDefaultOutput(std::string& error) {
    setenv("PULSE_SOURCE", "@DEFAULT_MONITOR@", 1);
    snd_lib_error_set_handler(quietAlsa);
    snd_pcm_t* pcm = nullptr;
    const int rc = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (rc < 0) {
        error = std::string("no PulseAudio or PipeWire sound server answers (") + snd_strerror(rc) + ")";
        return false;
    }
    // The PulseAudio plugin is ALSA's I/O plugin kind; a sound card would ignore PULSE_SOURCE.
    const bool plugin = snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG;
    snd_pcm_close(pcm);
    if (!plugin) error = "ALSA's default device is no PulseAudio or PipeWire sound server";
    return plugin;
}

Capture::Capture() : state_(std::make_unique<State>()) {}

Capture::~Capture() { close(); }

bool Capture::start(int device, SampleRing& ring, std::string& error) {
    close();
    device_ = device;
    state_->ring = &ring;
    wanted_ = openStream(error);
    return wanted_;
}

bool Capture::openStream(std::string& error) {
    const int device = device_;
    state_->firstCall = true;
    state_->overflowRun = 0;
    state_->failed.store(false, std::memory_order_relaxed);
    try {
        audio_ = openBackEnd();
        const unsigned count = audio_->getDeviceCount();
        if (count == 0) {
            error = "no input device";
            audio_.reset();
            return false;
        }
        unsigned id = 0;
        if (device < 0) {
            id = audio_->getDefaultInputDevice();
        } else if (static_cast<unsigned>(device) < count) {
            id = static_cast<unsigned>(device);
        } else {
            error = "no device " + std::to_string(device) + " (see --list)";
            audio_.reset();
            return false;
        }
        const RtAudio::DeviceInfo info = audio_->getDeviceInfo(id);
        if (!info.probed || info.inputChannels == 0) {
            error = device < 0 ? std::string("no input device")
                               : "device " + std::to_string(device) + " has no inputs (see --list)";
            audio_.reset();
            return false;
        }
        RtAudio::StreamParameters in;
        in.deviceId = id;
        in.nChannels = kCaptureChannels;
        RtAudio::StreamOptions options;
        // No real-time scheduling: the callback only copies, and RtAudio would announce it on stderr.
        options.numberOfBuffers = 4;
        options.streamName = "zefo-scope";
        unsigned frames = 512;
        audio_->openStream(nullptr, &in, RTAUDIO_FLOAT32, kCaptureRate, &frames, &onCapture, state_.get(),
                           &options);
        audio_->startStream();
        return true;
    } catch (const RtAudioError& e) {
        error = e.getMessage();
        closeStream();
        return false;
    }
}

void Capture::close() {
    wanted_ = false;
    closeStream();
}

void Capture::closeStream() {
    if (!audio_) return;
    try {
        if (audio_->isStreamRunning()) audio_->stopStream();
        if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (const RtAudioError&) {
        // Closing is best effort; the stream is gone with the object either way.
    }
    audio_.reset();
}

CaptureChange Capture::watch(std::chrono::steady_clock::time_point now) {
    if (!wanted_) return CaptureChange::none;
    return watchStream(
        audio_ != nullptr, state_->failed.load(std::memory_order_acquire), now, nextTry_, [this] { closeStream(); },
        [this] {
            std::string error;
            return openStream(error);
        });
}

unsigned long long Capture::deviceOverflows() const {
    return state_->overflows.load(std::memory_order_relaxed);
}
