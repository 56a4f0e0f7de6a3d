// The sound input the panel hears: through the kit's sound device by role (the system's default
// capture, or one named), or a JACK port. Its callback only meters the sound into a LevelQueue;
// the io_context thread takes the levels on its own timer, so nothing on the capture thread
// wakes anyone.
#pragma once

#include "panel/listen/level_queue.h"

#include <chrono>
#include <memory>
#include <string>

namespace panel {

class SoundInput {
public:
    SoundInput();
    ~SoundInput();
    SoundInput(const SoundInput&) = delete;
    SoundInput& operator=(const SoundInput&) = delete;

    // device: empty for the system's default capture; a device's number; "jack:PORT", a JACK
    // port by its full name (client:port) as the MIDI side names JACK's; the name of a device
    // with inputs, or a part of it; else a source of the PulseAudio or PipeWire server behind
    // ALSA's default. False with one line on why, nothing left open.
    bool open(const std::string& device, std::string& error);
    // Every block of levels heard since the last call, oldest first.
    template <class Deliver>
    std::size_t drain(Deliver&& deliver) {
        return queue->drain(deliver);
    }
    // How long a block of levels lasts at the input's rate.
    double blockSeconds() const { return queue->blockSeconds(); }
    // A device that failed for good (the sound server went away) is closed, then opened again
    // about once a second; the io thread calls it now and then. Lost or back, said by the return.
    enum class Change { none, lost, back };
    Change watch(std::chrono::steady_clock::time_point now);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
    std::unique_ptr<hearing::LevelQueue> queue;  // the callback's; outlives the device
};

} // namespace panel
