// Every number of the panel's tempo, LFOs and beat-timed recalls, in one place.
#pragma once

namespace tempo {

// A bar: Link's quantum, and where a recall set to the bar waits for.
constexpr double QUANTUM = 4;

// Link shares where a beat falls only within a quantum; read within this many beats (a multiple
// of every note length, six days at 120 BPM), every peer counts the same beat, so long LFOs and
// sample and hold agree across panels too.
constexpr double LINK_SESSION_BEATS = 1 << 20;

// Link holds its session tempo to this range; the page and the clock are held to it too.
constexpr double MIN_BPM = 20;
constexpr double MAX_BPM = 999;
constexpr double DEFAULT_BPM = 120;

// An LFO's cycle as a note length: a sixteenth of a beat to 16 bars.
constexpr double LFO_MIN_BEATS = 1.0 / 16;
constexpr double LFO_MAX_BEATS = 16 * QUANTUM;
constexpr double LFO_DEFAULT_BEATS = 1;
// The lengths the page offers, shortest first.
constexpr double LFO_NOTE_LENGTHS[] = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1, 2, 4, 8, 16, 32, 64};
// A free LFO in hertz: faster than this would alias at the 60 sends a second an input gets.
constexpr double LFO_MIN_HZ = 0.01;
constexpr double LFO_MAX_HZ = 10;
constexpr double LFO_DEFAULT_HZ = 1;

// MIDI clock: pulses a quarter note, and the status bytes it speaks.
constexpr int PULSES_PER_BEAT = 24;
constexpr unsigned char MIDI_CLOCK = 0xF8;
constexpr unsigned char MIDI_START = 0xFA;
constexpr unsigned char MIDI_CONTINUE = 0xFB;
constexpr unsigned char MIDI_STOP = 0xFC;
// The tempo is fitted over the last two beats of pulses, so two beats after a change it is the
// new tempo's alone.
constexpr int CLOCK_WINDOW_PULSES = 2 * PULSES_PER_BEAT;
// A jump: the mean of the last few pulse gaps this far off the fitted one starts the fit afresh.
constexpr int CLOCK_JUMP_PULSES = 6;
constexpr double CLOCK_JUMP_SHARE = 0.08;
// ...for this many pulses running, so one late pulse is none.
constexpr int CLOCK_JUMP_CONFIRM = 2;
// A pulse further off the fitted line than this many times the pulses' median distance from it
// (and than a pulse's jitter) is left out of the fit, once there are enough to tell.
constexpr double CLOCK_OUTLIER_SPREADS = 4;
constexpr int CLOCK_OUTLIER_MIN_PULSES = 6;
// ...and further off than a pulse's jitter could put it, so a fast clock's jitter is no jump.
constexpr double CLOCK_JITTER_SECONDS = 0.0015;
// A pulse this close behind the one before was held back with it (a busy sender, or a JACK cycle
// that came late and brought several at once): its time tells nothing. A fifth of a pulse at the
// fastest tempo.
constexpr double CLOCK_BUNCHED_SECONDS = 60 / MAX_BPM / PULSES_PER_BEAT / 5;
// No pulse for this long: the clock has stopped (the slowest tempo pulses every 0.125 s).
constexpr double CLOCK_STALL_SECONDS = 0.5;

// Tap tempo: the average over the last taps; a pause this long starts a new count.
constexpr int TAP_COUNT = 5;
constexpr double TAP_RESTART_SECONDS = 2.0;

} // namespace tempo
