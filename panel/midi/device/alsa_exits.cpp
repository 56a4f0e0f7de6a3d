#include "panel/midi/device/alsa_exits.h"

#include "panel/midi/midi_constants.h"

#include <alsa/asoundlib.h>

#include <cerrno>

namespace panel {

AlsaExits::~AlsaExits() {
    if (seq) snd_seq_close(seq);
}

bool AlsaExits::open() {
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
        seq = nullptr;
        return false;
    }
    snd_seq_set_client_name(seq, MIDI_CLIENT_NAME);
    // Written to by the system alone: no other client may subscribe to it, and it lists as no input.
    const int port = snd_seq_create_simple_port(seq, "announce", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0 || snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
        snd_seq_close(seq);
        seq = nullptr;
        return false;
    }
    return true;
}

std::vector<PortExit> AlsaExits::take() {
    // Opened before the first scan lists a port, so it misses no exit of an open one.
    if (!seq) {
        open();
        return {};
    }
    std::vector<PortExit> exits;
    for (;;) {
        snd_seq_event_t* ev = nullptr;
        const int got = snd_seq_event_input(seq, &ev);
        if (got == -ENOSPC) {
            exits.push_back({});
            continue;
        }
        if (got < 0 || !ev) break;
        if (ev->type == SND_SEQ_EVENT_PORT_EXIT) exits.push_back({ev->data.addr.client, ev->data.addr.port});
        if (ev->type == SND_SEQ_EVENT_CLIENT_EXIT) exits.push_back({ev->data.addr.client, -1});
    }
    return exits;
}

} // namespace panel
