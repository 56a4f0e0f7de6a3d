// MIDI: a port that appears is opened within the scan period; a knob's messages wait in a ring
// of this many per port, and past it only each controller's and channel's latest is kept, with
// every Start, Stop and Continue and a count of clock pulses.
#pragma once

#include <chrono>
#include <cstddef>

namespace panel {

constexpr std::chrono::seconds MIDI_SCAN_EVERY{1};
constexpr std::size_t MIDI_QUEUE_PER_PORT = 1024;
// Start, Stop and Continue wait in a lane of their own past the ring, never dropped short of this
// many unread: they come by hand or a bar apart, so that is a stall of minutes.
constexpr std::size_t MIDI_TRANSPORT_QUEUE_PER_PORT = 256;
// JACK hands a port's messages over on its process thread, which may make no system call to
// wake anyone: the panel looks at those ports this often instead.
constexpr std::chrono::milliseconds MIDI_JACK_LOOK_EVERY{2};
constexpr std::chrono::milliseconds MIDI_PAIR_WINDOW{100};  // a pair's low half comes this soon after its high
constexpr std::chrono::milliseconds MIDI_TWIN_WINDOW{100};  // one device's message through two APIs comes this close
constexpr const char* MIDI_CLIENT_NAME = "zefo-panel";
constexpr const char* MIDI_SCAN_CLIENT_NAME = "zefo-panel-scan";  // JACK's, for the panel's life

} // namespace panel
