#include "midi_clock.h"

#include <algorithm>
#include <cmath>

namespace tempo {

namespace {

constexpr int WINDOW = CLOCK_WINDOW_PULSES + 1;

} // namespace

bool MidiClock::take(unsigned char status, double seconds) {
    switch (status) {
    case MIDI_CLOCK: pulse(seconds); return true;
    case MIDI_START: start(); return true;
    case MIDI_CONTINUE: resume(); return true;
    case MIDI_STOP: stop(); return true;
    default: return false;
    }
}

void MidiClock::restartFit(int keep) {
    keep = std::min(keep, count);
    first = (first + count - keep) % WINDOW;
    count = keep;
    period = 0;
}

void MidiClock::pulse(double seconds) {
    // A clock back after a pause: the old pulses say nothing of its tempo.
    if (count > 0 && seconds - lastPulse > CLOCK_STALL_SECONDS) restartFit(0);
    if (count == WINDOW) {
        first = (first + 1) % WINDOW;
        --count;
    }
    times[(first + count) % WINDOW] = seconds;
    ++count;
    lastPulse = seconds;

    // A jump in tempo: the last gaps are off the fit, so it starts again from the newest gap (the
    // one surely at the new tempo) rather than blending two tempos for two beats.
    if (period > 0 && count > CLOCK_JUMP_PULSES) {
        const double before = times[(first + count - 1 - CLOCK_JUMP_PULSES) % WINDOW];
        const double recent = (seconds - before) / CLOCK_JUMP_PULSES;
        if (std::abs(recent - period) > std::max(CLOCK_JUMP_SHARE * period, CLOCK_JITTER_SECONDS))
            restartFit(2);
    }

    // Least squares of time against pulse number: jitter on each pulse averages out over the window.
    if (count >= 2) {
        const double n = count;
        const double meanI = (n - 1) / 2;
        const double t0 = times[first];
        double meanT = 0;
        for (int i = 0; i < count; ++i) meanT += times[(first + i) % WINDOW] - t0;
        meanT /= n;
        double num = 0, den = 0;
        for (int i = 0; i < count; ++i) {
            const double di = i - meanI;
            num += di * (times[(first + i) % WINDOW] - t0 - meanT);
            den += di * di;
        }
        period = num / den > 0 ? num / den : period;
    }

    if (!counting) return;
    if (armed) {
        armed = false;
        pulses = 0;
    } else {
        ++pulses;
    }
    pulseBeatTime = seconds;
}

void MidiClock::start() {
    counting = true;
    armed = true;
}

void MidiClock::stop() { counting = false; }

void MidiClock::resume() { counting = true; }

std::optional<double> MidiClock::bpm() const {
    if (period <= 0) return std::nullopt;
    return std::clamp(60.0 / (period * PULSES_PER_BEAT), MIN_BPM, MAX_BPM);
}

double MidiClock::beatAt(double seconds) const {
    if (pulses < 0 || armed) return 0;
    const double step = 1.0 / PULSES_PER_BEAT;
    const double atPulse = static_cast<double>(pulses) * step;
    if (!counting || period <= 0) return atPulse;
    const double since = std::clamp((seconds - pulseBeatTime) / period, 0.0, 1.0);
    return atPulse + since * step;
}

} // namespace tempo
