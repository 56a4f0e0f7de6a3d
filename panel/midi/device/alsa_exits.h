// The ALSA sequencer's announcements of clients and ports that exit, read on a handle of our own
// between two scans: the sequencer hands a port's numbers to the next one at once.
#pragma once

#include "panel/midi/ports.h"

#include <vector>

typedef struct _snd_seq snd_seq_t;

namespace panel {

class AlsaExits {
public:
    AlsaExits() = default;
    ~AlsaExits();
    AlsaExits(const AlsaExits&) = delete;
    AlsaExits& operator=(const AlsaExits&) = delete;

    // The exits announced since the last call; when some were lost, that any port may have left.
    // Opens the handle at the first call, and again at the next while it cannot.
    std::vector<PortExit> take();

private:
    bool open();
    snd_seq_t* seq = nullptr;
};

} // namespace panel
