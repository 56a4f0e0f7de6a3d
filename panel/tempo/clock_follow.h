// Which port's MIDI clock leads: the one chosen on the page (learned as a knob is, from the first
// clock after the learn), else the first to pulse until it stops. One port at a time, so a device
// heard through two APIs, or two devices, never mix their pulses into one tempo.
#pragma once

#include "panel/tempo/beat_time.h"
#include "panel/tempo/midi_clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace tempo {

// Clock, Start, Continue and Stop; no other byte is the clock's.
bool clockByte(unsigned char status);

class ClockFollow {
public:
    explicit ClockFollow(std::optional<std::string> chosen = std::nullopt) : chosenPort(std::move(chosen)) {}

    struct Taken {
        bool followed = false;  // the byte moved the clock followed
        bool learnt = false;    // its port became the chosen one
    };
    // A real-time byte from the named port at a time, in seconds on one steady clock.
    Taken take(std::string_view port, unsigned char status, double seconds);

    // Pulses from the named port that a full queue only counted: they count for the clock
    // followed, and choose or learn nothing.
    bool lose(std::string_view port, int pulses);

    // The next clock's port is chosen; false stops waiting for it.
    void learn(bool on) { learning = on; }
    // None: any port.
    void choose(std::optional<std::string> port);

    bool isLearning() const { return learning; }
    const std::optional<std::string>& chosen() const { return chosenPort; }
    // The port whose pulses count now, empty before any.
    const std::string& following() const { return port; }
    const MidiClock& clock() const { return midi; }

    // Pulsing with a settled tempo and not stalled: it may lead.
    bool pulsing(double now) const { return midi.settled() && !midi.stalled(now); }
    bool stalled(double now) const { return midi.stalled(now); }

private:
    std::optional<std::string> chosenPort;
    bool learning = false;
    std::string port;
    MidiClock midi;
};

// The clock's share of where the tempo comes from.
SourceState sourceState(bool link, const ClockFollow& clock, double now);

} // namespace tempo
