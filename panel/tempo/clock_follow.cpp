/*
 * Lets one port at a time drive a single MidiClock. take settles a pending learn, works out which
 * port leads and drops the bytes of the others; a change of port starts the MidiClock afresh.
 * sourceState turns the outcome into the flags that pick the tempo's source.
 */
#include "panel/tempo/clock_follow.h"

namespace tempo {

bool clockByte(unsigned char status) {
    return status == MIDI_CLOCK || status == MIDI_START || status == MIDI_CONTINUE || status == MIDI_STOP;
}

ClockFollow::Taken ClockFollow::take(std::string_view from, unsigned char status, double seconds) {
    Taken taken;
    if (!clockByte(status)) return taken;
    // Any clock byte ends the learn, even a Stop; learnt is set only if the port differs from the
    // one chosen before.
    if (learning) {
        learning = false;
        if (chosenPort != from) taken.learnt = true;
        chosenPort = std::string(from);
    }
    // Unchosen, a port that stopped hands the lead to the next that pulses.
    const bool free = port.empty() || !midi.heard() || midi.stalled(seconds);
    const std::string_view leader = chosenPort ? std::string_view(*chosenPort) : free ? from : std::string_view(port);
    if (leader != from) return taken;
    if (port != from) {
        // Another port's pulses say nothing of this one's tempo or beat.
        midi = MidiClock{};
        port = std::string(from);
    }
    midi.take(status, seconds);
    taken.followed = true;
    return taken;
}

bool ClockFollow::lose(std::string_view from, int pulses) {
    if (port.empty() || from != port) return false;
    midi.lost(pulses);
    return true;
}

void ClockFollow::choose(std::optional<std::string> chosen) {
    learning = false;
    chosenPort = std::move(chosen);
    // Choosing the port already followed keeps its tempo and beat. Choosing none keeps it too,
    // until it stalls.
    if (chosenPort && *chosenPort != port) {
        midi = MidiClock{};
        port.clear();
    }
}

SourceState sourceState(bool link, const ClockFollow& clock, double now) {
    SourceState s;
    s.link = link;
    s.clockPulsing = clock.pulsing(now);
    s.clockStalled = clock.clock().heard() && clock.stalled(now);
    s.clockHalted = s.clockPulsing && clock.clock().stopped();
    return s;
}

} // namespace tempo
