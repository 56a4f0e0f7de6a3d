/*
 * Small calculations on beats and seconds: a tempo from taps, the start of a quantized recall, a
 * fade's progress and the choice of tempo source. Only TapTempo and BeatFade keep state between
 * calls, and the caller supplies the time. The rest work from their arguments alone.
 */
#include "panel/tempo/beat_time.h"
#include "panel/tempo/lfo.h"
#include "panel/tempo/name_table.h"

#include <cmath>

namespace tempo {

std::optional<double> TapTempo::tap(double seconds) {
    // A tap no later than the last one also restarts the count, which keeps the span divided by
    // below above zero.
    if (count > 0 && (seconds - taps[count - 1] > TAP_RESTART_SECONDS || seconds <= taps[count - 1])) count = 0;
    if (count == TAP_COUNT) {
        for (int i = 1; i < TAP_COUNT; ++i) taps[i - 1] = taps[i];
        --count;
    }
    taps[count++] = seconds;
    if (count < 2) return std::nullopt;
    // The gaps are one fewer than the taps: taps at 0, 0.5 and 1 s give 60 * 2 / 1 = 120 BPM
    // before clipping.
    return clipBpm(60.0 * (count - 1) / (taps[count - 1] - taps[0])).value;
}

namespace {

constexpr Named<Quantize> QUANTIZE_NAMES[] = {
    {Quantize::Now, "now"}, {Quantize::Beat, "beat"}, {Quantize::Bar, "bar"}};

} // namespace

const char* quantizeName(Quantize q) { return nameIn(QUANTIZE_NAMES, q); }

bool quantizeFromName(const char* name, Quantize& q) { return valueIn(QUANTIZE_NAMES, name, q); }

double quantizedStart(double beat, Quantize q) {
    switch (q) {
    case Quantize::Now: return beat;
    case Quantize::Beat: return std::ceil(beat);
    // With a QUANTUM of 4, beat 5.2 gives ceil(1.3) * 4 = 8.
    case Quantize::Bar: return std::ceil(beat / QUANTUM) * QUANTUM;
    }
    return beat;
}

double beatsIn(double seconds, double bpm) { return seconds * bpm / 60.0; }
double secondsFor(double beats, double bpm) { return beats * 60.0 / bpm; }

double BeatFade::advance(double seconds, double bpm) {
    elapsed += beats ? beatsIn(seconds, bpm) : seconds;
    return progress();
}

double BeatFade::progress() const {
    // A zero, negative or NaN length is done at once and is not divided by.
    if (!(length > 0)) return 1;
    // Steps that add up to the length in exact numbers can fall short of it by a rounding.
    constexpr double ROUNDING = 1e-9;
    return elapsed >= length * (1 - ROUNDING) ? 1 : elapsed / length;
}

Source tempoSource(const SourceState& state) {
    if (state.link) return Source::Link;
    if (state.clockPulsing) return Source::MidiClock;
    return Source::Page;
}

const char* sourceLabel(const SourceState& state) {
    switch (tempoSource(state)) {
    case Source::Link: return "Link";
    case Source::MidiClock: return state.clockHalted ? "MIDI clock (clock stopped)" : "MIDI clock";
    case Source::Page: return state.clockStalled ? "page (clock stopped)" : "page";
    }
    return "page";
}

bool tempoWritable(Source source) { return source != Source::MidiClock; }

} // namespace tempo
