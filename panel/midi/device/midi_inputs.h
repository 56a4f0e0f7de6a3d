// Every MIDI input on the machine, opened through RtMidi: the ALSA sequencer where there is one,
// JACK's MIDI ports while a JACK server runs. Ports that appear later are opened at the next scan.
// Each port's thread puts its messages in a ring of its own and wakes the io_context thread,
// which alone reads them: no lock and no allocation on the ports' threads.
#pragma once

#include "panel/midi/midi_map.h"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace panel {

class MidiInputs {
public:
    // deliver runs on the io_context thread, once a message, in each port's order.
    using Deliver = std::function<void(const MidiMessage&)>;
    // Scans at once and then every scan period; tells `out` what it opens.
    MidiInputs(boost::asio::io_context& io, std::ostream& out, Deliver deliver);
    ~MidiInputs();
    MidiInputs(const MidiInputs&) = delete;
    MidiInputs& operator=(const MidiInputs&) = delete;

    // Delivers every message the ports have taken so far.
    void drain();

    // The label of the port a message came from.
    std::string portName(std::uint16_t port) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace panel
