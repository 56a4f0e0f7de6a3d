// Time in beats: tap tempo, where a recall on the beat or the bar starts, fades measured in
// beats, and which source leads the tempo.
#pragma once

#include "panel/tempo/tempo_constants.h"

#include <array>
#include <optional>

namespace tempo {

// The average gap of the last taps; a pause starts a new count.
class TapTempo {
public:
    // The tempo after this tap, none until a second tap of the count.
    std::optional<double> tap(double seconds);

private:
    std::array<double, TAP_COUNT> taps{};
    int count = 0;
};

enum class Quantize { Now, Beat, Bar };

const char* quantizeName(Quantize q);
bool quantizeFromName(const char* name, Quantize& q);

// The beat a recall asked for at `beat` starts on: the next beat, or the next bar of QUANTUM
// beats; a recall asked for on the boundary starts there.
double quantizedStart(double beat, Quantize q);

// A fade's length in seconds or in beats. In beats, its progress adds up the beats that pass at
// the tempo of the moment, so a tempo change while it runs shortens or stretches what is left.
class BeatFade {
public:
    static BeatFade inSeconds(double seconds) { return BeatFade(seconds, false); }
    static BeatFade inBeats(double beats) { return BeatFade(beats, true); }

    // Runs the fade on by `seconds` at `bpm`; its progress after, 0 to 1.
    double advance(double seconds, double bpm);
    double progress() const;
    bool done() const { return progress() >= 1; }

private:
    BeatFade(double length, bool beats) : length(length), beats(beats) {}
    double length;
    bool beats;
    double elapsed = 0;  // in the length's unit
};

// Beats at a tempo over a time.
double beatsIn(double seconds, double bpm);
double secondsFor(double beats, double bpm);

// Where the tempo comes from: Link when joined, else a MIDI clock that is pulsing, else the page.
// A clock that stalls hands the tempo to the page, which takes the clock's last tempo so it holds.
enum class Source { Link, MidiClock, Page };

struct SourceState {
    bool link = false;         // --link and joined
    bool clockPulsing = false;  // a clock heard and not stalled
    bool clockStalled = false;  // a clock was heard and has stopped: its tempo holds
    bool clockHalted = false;   // pulsing, but Stop came: the beat holds
};

Source tempoSource(const SourceState& state);
// What the page shows beside the tempo, e.g. "Link", "MIDI clock", "page (clock stopped)"; a
// clock that stops either way says "clock stopped".
const char* sourceLabel(const SourceState& state);
// The page (and OSC) may set the tempo unless a clock leads it; under Link the tempo set is
// proposed to the session.
bool tempoWritable(Source source);

} // namespace tempo
