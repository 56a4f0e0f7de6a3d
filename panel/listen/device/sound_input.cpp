#include "panel/listen/device/sound_input.h"

#include "kit/sound/ofSoundDevice.h"
#include "cli/cli.h"

#include <jack/jack.h>

#include <atomic>

namespace panel {

namespace {

constexpr const char* JACK_PREFIX = "jack:";
constexpr const char* CLIENT_NAME = "zefo-panel-listen";

void onCapture(void* queue, float* samples, unsigned frames) {
    static_cast<hearing::LevelQueue*>(queue)->feed(samples, frames, hearing::CAPTURE_CHANNELS);
}

// JACK's messages on stderr for every failed connection to a server that is not there.
void quietly(const char*) {}

} // namespace

struct SoundInput::Impl {
    ofSoundDevice device;
    // A JACK port: our client, its one input, what feeds it.
    std::string source;
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    hearing::LevelQueue* queue = nullptr;
    std::atomic<bool> serverGone{false};
    std::chrono::steady_clock::time_point nextTry{};

    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Impl*>(arg);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->port, frames));
        self->queue->feed(in, frames, 1);
        return 0;
    }
    static void shutdown(void* arg) { static_cast<Impl*>(arg)->serverGone.store(true, std::memory_order_release); }

    // The client, its port and its connection, at the server's rate; false with why.
    bool openJack(std::unique_ptr<hearing::LevelQueue>& levels, std::string& error) {
        jack_set_error_function(quietly);
        jack_set_info_function(quietly);
        jack_status_t status{};
        client = jack_client_open(CLIENT_NAME, JackNoStartServer, &status);
        if (!client) return error = "no JACK server answers", false;
        serverGone.store(false, std::memory_order_relaxed);
        port = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (!port) return closeJack(), error = "JACK refused the panel's port", false;
        // The queue is made at the server's rate before the first cycle can run.
        levels = std::make_unique<hearing::LevelQueue>(jack_get_sample_rate(client));
        queue = levels.get();
        jack_set_process_callback(client, &Impl::process, this);
        jack_on_shutdown(client, &Impl::shutdown, this);
        if (jack_activate(client) != 0) return closeJack(), error = "JACK would not run the panel's client", false;
        if (jack_connect(client, source.c_str(), jack_port_name(port)) != 0)
            return closeJack(), error = "no JACK port " + source + " to hear", false;
        return true;
    }
    void closeJack() {
        if (client) jack_client_close(client);
        client = nullptr;
        port = nullptr;
    }
};

SoundInput::SoundInput() : impl(std::make_unique<Impl>()), queue(std::make_unique<hearing::LevelQueue>()) {}

SoundInput::~SoundInput() {
    impl->device.close();
    impl->closeJack();
}

bool SoundInput::open(const std::string& device, std::string& error) {
    if (device.rfind(JACK_PREFIX, 0) == 0) {
        impl->source = device.substr(std::char_traits<char>::length(JACK_PREFIX));
        return impl->openJack(queue, error);
    }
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
    if (!impl->source.empty()) {
        // The server went: its client is closed, and a new one tried about once a second.
        if (impl->client && impl->serverGone.load(std::memory_order_acquire)) {
            impl->closeJack();
            impl->nextTry = now + kRetryPeriod;
            return Change::lost;
        }
        if (impl->client || now < impl->nextTry) return Change::none;
        // The old queue goes only once no client writes to it.
        std::string error;
        if (impl->openJack(queue, error)) return Change::back;
        impl->closeJack();
        impl->nextTry = now + kRetryPeriod;
        return Change::none;
    }
    switch (impl->device.watch(now)) {
    case ofSoundChange::lost: return Change::lost;
    case ofSoundChange::back: return Change::back;
    default: return Change::none;
    }
}

} // namespace panel
