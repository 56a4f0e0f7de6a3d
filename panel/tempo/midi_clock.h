// Tempo and beat from MIDI clock: 24 pulses a quarter note, Start, Stop and Continue, each given
// with the time it arrived in seconds on one steady clock. Fixed storage: nothing is allocated
// as pulses come.
#pragma once

#include "panel/tempo/tempo_constants.h"

#include <array>
#include <optional>

namespace tempo {

class MidiClock {
public:
    // One MIDI status byte; false for any that is not the clock's.
    bool take(unsigned char status, double seconds);

    void pulse(double seconds);
    // Pulses that came but whose times were lost (a full queue only counted them): they keep
    // their places in the fit and count for the beat.
    void lost(int pulses);
    // The next pulse is beat 0.
    void start();
    // The beat holds until Continue (or Start); pulses still give the tempo.
    void stop();
    void resume();

    // The tempo fitted to the last pulses, none before two have come; it holds when they stop.
    std::optional<double> bpm() const;
    // Whether any pulse has come.
    bool heard() const { return count > 0; }
    // A tempo told by more than a pulse or two: not just heard or back after a pause, whose first
    // pulses may be a busy sender's bunched ones.
    bool settled() const { return period > 0 && !resumed; }
    // Pulses have stopped coming: the page says "clock stopped".
    bool stalled(double now) const { return heard() && now - lastPulse > CLOCK_STALL_SECONDS; }
    // Stopped by Stop and not yet started again.
    bool stopped() const { return !counting; }

    // The beat at a time, from the pulses counted since Start and the tempo since the last one,
    // never past the next pulse's beat.
    double beatAt(double seconds) const;

private:
    void restartFit(int keep);

    void append(double seconds);
    void countPulses(int n, double lastAt);

    // The pulse times the fit runs over, oldest first, from `first`; NaN for a lost or bunched one.
    std::array<double, CLOCK_WINDOW_PULSES + 1> times{};
    int first = 0, count = 0;
    double lastPulse = 0;
    double period = 0;  // seconds a pulse, 0 until fitted
    int offRun = 0;     // pulses in a row that looked like a jump
    bool jumped = false;  // the fit started again at a jump: the old period stands a moment
    bool resumed = true;  // new or back after a pause, with few pulses yet
    bool counting = true;
    bool armed = false;  // Start came: the next pulse is beat 0
    long pulses = -1;    // pulses since beat 0, -1 before the first
    double pulseBeatTime = 0;
};

} // namespace tempo
