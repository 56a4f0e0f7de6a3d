#include "kit/sound/ofSoundDevice.h"

#include <RtAudio.h>
#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>

struct ofSoundDevice::State {
    ofSoundDeviceSettings settings;
    ofSoundCallback callback = nullptr;
    void* user = nullptr;
    std::unique_ptr<RtAudio> audio;
    bool firstCall = true;  // the audio thread's alone once the device is open
    unsigned run = 0;       // likewise: calls in a row that followed an over- or under-run
    std::atomic<unsigned long long> runs{0};
    std::atomic<bool> failed{false};  // raised by the audio thread, acted on by the main thread
    std::atomic<bool> played{false};
};
static_assert(std::atomic<unsigned long long>::is_always_lock_free, "the audio thread takes no lock");

namespace {

// ALSA's library prints its own complaints to stderr on every failed open: with no sound card,
// some thirty lines for one look at the devices. What failed reaches the user in the back-end's
// message, so they stay off while devices are probed and opened.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Back to ALSA's own handler at the end of a probe, unless kept quiet for good.
struct AlsaHushed {
    bool keep = false;
    AlsaHushed() { snd_lib_error_set_handler(quietAlsa); }
    ~AlsaHushed() {
        if (!keep) snd_lib_error_set_handler(nullptr);
    }
    AlsaHushed(const AlsaHushed&) = delete;
    AlsaHushed& operator=(const AlsaHushed&) = delete;
};

int onAudio(void* output, void* input, unsigned int frames, double, RtAudioStreamStatus status, void* user) {
    auto* s = static_cast<ofSoundDevice::State*>(user);
    const bool playing = s->settings.role == ofSoundRole::play;
    auto* samples = static_cast<float*>(playing ? output : input);
    if (playing && samples) std::memset(samples, 0, sizeof(float) * frames * s->settings.channels);
    if (s->failed.load(std::memory_order_relaxed)) return 0;
    if (status) {
        if (++s->run == kFailedRun) {
            // Only a flag is set: RtAudio would print its warning for every one of the calls that
            // come back to back until the main thread closes the device.
            if (s->settings.warnings) s->audio->showWarnings(false);
            s->failed.store(true, std::memory_order_release);
            return 0;
        }
    } else {
        if (s->run > 0) {
            s->runs.fetch_add(s->run, std::memory_order_relaxed);
            s->run = 0;
        }
        if (!s->played.load(std::memory_order_relaxed)) s->played.store(true, std::memory_order_relaxed);
    }
    // The ALSA back-end's capture calls once before its first read, with a buffer of zeros that
    // would pass for sound.
    if (s->firstCall) {
        s->firstCall = false;
        if (!playing) return 0;
    }
    if (samples) s->callback(s->user, samples, frames);
    return 0;
}

} // namespace

ofSoundDevice::ofSoundDevice() : state_(std::make_unique<State>()) {}

ofSoundDevice::~ofSoundDevice() { close(); }

bool ofSoundDevice::open(const ofSoundDeviceSettings& settings, ofSoundCallback callback, void* user,
                         ofSoundError& error) {
    close();
    state_->settings = settings;
    state_->callback = callback;
    state_->user = user;
    wanted_ = start(false, error);
    return wanted_;
}

void ofSoundDevice::close() {
    wanted_ = false;
    stop();
}

// Quiet: the back-end's warnings and its error stay off the error stream too, for the calm
// retries after a failure; at start-up they may be the user's first clue.
bool ofSoundDevice::start(bool quiet, ofSoundError& error) {
    State& s = *state_;
    const ofSoundDeviceSettings& want = s.settings;
    const bool playing = want.role == ofSoundRole::play;
    const bool hush = quiet || !want.warnings;
    AlsaHushed probing;
    probing.keep = !want.warnings;
    s.firstCall = true;
    s.run = 0;
    s.failed.store(false, std::memory_order_relaxed);
    s.played.store(false, std::memory_order_relaxed);
    ofSoundFault step = ofSoundFault::library;
    bool ok = false;
    try {
        s.audio = std::make_unique<RtAudio>(RtAudio::LINUX_ALSA);
        if (hush) s.audio->showWarnings(false);
        const unsigned count = s.audio->getDeviceCount();
        unsigned id = playing ? s.audio->getDefaultOutputDevice() : s.audio->getDefaultInputDevice();
        if (count > 0 && want.device >= 0) {
            if (static_cast<unsigned>(want.device) >= count) throw ofSoundFault::noSuchDevice;
            id = static_cast<unsigned>(want.device);
        }
        if (count > 0 && !playing) {
            const RtAudio::DeviceInfo info = s.audio->getDeviceInfo(id);
            if (!info.probed || info.inputChannels == 0) throw ofSoundFault::noChannels;
        }
        RtAudio::StreamParameters params;
        params.deviceId = id;
        params.nChannels = want.channels;
        RtAudio::StreamOptions options;
        if (want.realtime) {
            options.flags = RTAUDIO_SCHEDULE_REALTIME;
            options.priority = 1;
        }
        options.numberOfBuffers = want.buffers;
        options.streamName = want.name;
        unsigned frames = want.frames;
        // With no device the back-end's own words still say what it tried.
        step = count == 0 ? ofSoundFault::noDevice : ofSoundFault::open;
        s.audio->openStream(playing ? &params : nullptr, playing ? nullptr : &params, RTAUDIO_FLOAT32, want.rate,
                            &frames, &onAudio, &s, &options);
        step = ofSoundFault::start;
        // Warnings of a playing device reach the user as they come.
        if (want.warnings) s.audio->showWarnings(true);
        s.audio->startStream();
        ok = true;
    } catch (const RtAudioError& e) {
        if (!hush) e.printMessage();
        error = {step, e.getMessage()};
    } catch (ofSoundFault fault) {
        error = {fault, ""};
    }
    if (!ok) stop();
    return ok;
}

void ofSoundDevice::stop() {
    State& s = *state_;
    if (!s.audio) return;
    try {
        if (s.settings.drain && s.audio->isStreamRunning() && !s.failed.load()) s.audio->stopStream();
        if (s.audio->isStreamOpen()) s.audio->closeStream();
    } catch (const RtAudioError& e) {
        // Best effort: the stream goes with the object either way.
        if (s.settings.warnings) e.printMessage();
    }
    s.audio.reset();
}

ofSoundChange ofSoundDevice::watch(std::chrono::steady_clock::time_point now) {
    if (!wanted_) return ofSoundChange::none;
    return ofSoundWatch(
        state_->audio != nullptr, state_->failed.load(std::memory_order_acquire), now, nextTry_, [this] { stop(); },
        [this] {
            ofSoundError error;
            return start(true, error);
        });
}

unsigned long long ofSoundDevice::runs() const { return state_->runs.load(std::memory_order_relaxed); }

bool ofSoundDevice::played() const { return state_->played.load(std::memory_order_relaxed); }

void ofSoundListDevices() {
    const AlsaHushed probing;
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

bool ofSoundListInputs(std::ostream& out, std::string& error) {
    snd_lib_error_set_handler(quietAlsa);
    try {
        RtAudio audio(RtAudio::LINUX_ALSA);
        audio.showWarnings(false);
        const unsigned count = audio.getDeviceCount();
        for (unsigned i = 0; i < count; ++i) {
            const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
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

bool ofSoundMonitorDefaultOutput(std::string& error) { return ofSoundServerSource("@DEFAULT_MONITOR@", error); }

int ofSoundFindInput(const std::string& name) {
    const AlsaHushed probing;
    try {
        RtAudio audio(RtAudio::LINUX_ALSA);
        audio.showWarnings(false);
        int part = -1;
        const unsigned count = audio.getDeviceCount();
        for (unsigned i = 0; i < count; ++i) {
            const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
            if (!info.probed || info.inputChannels == 0) continue;
            if (info.name == name) return static_cast<int>(i);
            if (part < 0 && info.name.find(name) != std::string::npos) part = static_cast<int>(i);
        }
        return part;
    } catch (const RtAudioError&) {
        return -1;
    }
}

bool ofSoundServerSource(const std::string& source, std::string& error) {
    setenv("PULSE_SOURCE", source.c_str(), 1);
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
