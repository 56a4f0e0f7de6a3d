#include "panel/tempo/midi_clock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace tempo {

namespace {

constexpr int WINDOW = CLOCK_WINDOW_PULSES + 1;
using Times = std::array<double, WINDOW>;

struct Line {
    double slope = 0, at0 = 0;  // time = at0 + slope * pulse
};

// Least squares of time against pulse number over the pulses kept.
std::optional<Line> fitLine(const Times& t, int n, const std::array<bool, WINDOW>& keep) {
    double sumI = 0, sumT = 0, kept = 0;
    for (int i = 0; i < n; ++i)
        if (keep[i]) {
            sumI += i;
            sumT += t[i];
            ++kept;
        }
    if (kept < 2) return std::nullopt;
    const double meanI = sumI / kept, meanT = sumT / kept;
    double num = 0, den = 0;
    for (int i = 0; i < n; ++i)
        if (keep[i]) {
            num += (i - meanI) * (t[i] - meanT);
            den += (i - meanI) * (i - meanI);
        }
    if (den <= 0 || num <= 0) return std::nullopt;
    return Line{num / den, meanT - num / den * meanI};
}

double median(std::array<double, WINDOW> v, int n) {
    std::nth_element(v.begin(), v.begin() + n / 2, v.begin() + n);
    return v[static_cast<std::size_t>(n / 2)];
}

// Jitter on each pulse averages out over the window; a pulse far off the line (one a busy
// sender or receiver held back) is left out, so a few late ones do not tilt it. A lost pulse
// (NaN) holds its place and nothing more.
std::optional<Line> robustFit(const Times& t, int n) {
    std::array<bool, WINDOW> keep{};
    int known = 0;
    for (int i = 0; i < n; ++i) known += keep[i] = !std::isnan(t[i]);
    const auto first = fitLine(t, n, keep);
    if (!first || known < CLOCK_OUTLIER_MIN_PULSES) return first;
    std::array<double, WINDOW> off{}, offs{};
    int m = 0;
    for (int i = 0; i < n; ++i)
        if (keep[i]) offs[m++] = off[i] = std::abs(t[i] - first->at0 - first->slope * i);
    const double limit = std::max(CLOCK_OUTLIER_SPREADS * median(offs, m), CLOCK_JITTER_SECONDS);
    for (int i = 0; i < n; ++i) keep[i] = keep[i] && off[i] <= limit;
    const auto second = fitLine(t, n, keep);
    return second ? second : first;
}

double mean(const double* v, int n) {
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += v[i];
    return sum / n;
}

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
    jumped = false;
    keep = std::min(keep, count);
    first = (first + count - keep) % WINDOW;
    count = keep;
    offRun = 0;
}

void MidiClock::append(double seconds) {
    if (count == WINDOW) {
        first = (first + 1) % WINDOW;
        --count;
    }
    times[(first + count) % WINDOW] = seconds;
    ++count;
}

void MidiClock::pulse(double seconds) {
    // A clock back after a pause: the old pulses say nothing of its tempo.
    if (count > 0 && seconds - lastPulse > CLOCK_STALL_SECONDS) {
        restartFit(0);
        period = 0;
        resumed = true;
    }
    // Pulses let go together all carry the time they were let go, the first of them too.
    const bool bunched = count > 0 && seconds - lastPulse < CLOCK_BUNCHED_SECONDS;
    if (bunched) times[(first + count - 1) % WINDOW] = std::nan("");
    append(bunched ? std::nan("") : seconds);
    lastPulse = seconds;

    // A jump in tempo: the last gaps are off the fit, so it starts again from the newest gap (the
    // one surely at the new tempo) rather than blending two tempos for two beats. Both their mean
    // and their median off the same way, for a few pulses running: one late pulse moves the mean
    // alone, and pulses that bunch up after a stall move the two apart. Gaps across a lost pulse
    // tell nothing.
    if (period > 0 && count > CLOCK_JUMP_PULSES) {
        std::array<double, WINDOW> gaps{};
        bool whole = true;
        for (int i = 0; i < CLOCK_JUMP_PULSES; ++i) {
            const int at = first + count - 1 - i;
            gaps[i] = times[at % WINDOW] - times[(at - 1) % WINDOW];
            whole = whole && !std::isnan(gaps[i]);
        }
        bool off = false;
        if (whole) {
            const double byMean = mean(gaps.data(), CLOCK_JUMP_PULSES) - period;
            const double byMedian = median(gaps, CLOCK_JUMP_PULSES) - period;
            const double limit = std::max(CLOCK_JUMP_SHARE * period, CLOCK_JITTER_SECONDS);
            off = std::abs(byMean) > limit && std::abs(byMedian) > limit && (byMean > 0) == (byMedian > 0);
        }
        offRun = off ? offRun + 1 : 0;
        if (offRun >= CLOCK_JUMP_CONFIRM) {
            restartFit(2);
            jumped = true;
        }
    }

    // After a jump the old tempo stands until a few pulses tell the new one: from two, a stall's
    // bunched pulses could say anything.
    int known = 0;
    for (int i = 0; i < count; ++i) known += !std::isnan(times[(first + i) % WINDOW]);
    if (known > CLOCK_JUMP_PULSES) resumed = false;
    if (known >= (jumped ? CLOCK_JUMP_PULSES + 1 : 2)) {
        jumped = false;
        Times t{};
        // From the oldest known time, so the sums stay small.
        double from = seconds;
        for (int i = 0; i < count; ++i)
            if (!std::isnan(times[(first + i) % WINDOW])) {
                from = times[(first + i) % WINDOW];
                break;
            }
        for (int i = 0; i < count; ++i) t[i] = times[(first + i) % WINDOW] - from;
        if (const auto line = robustFit(t, count)) period = line->slope;
    }
    countPulses(1, seconds);
}

void MidiClock::lost(int n) {
    if (n <= 0 || count == 0) return;
    for (int i = 0; i < std::min(n, WINDOW); ++i) append(std::nan(""));
    offRun = 0;
    // Where the last of them fell, as near as the tempo tells: the clock has not stalled.
    if (period > 0) lastPulse += n * period;
    countPulses(n, lastPulse);
}

void MidiClock::countPulses(int n, double lastAt) {
    if (!counting) return;
    // After Start, the first is beat 0.
    pulses = armed ? n - 1 : pulses + n;
    armed = false;
    pulseBeatTime = lastAt;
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
