// MIDI clock: the tempo from jittery pulses, steady two beats after a change; Start, Stop and
// Continue on the beat; a clock that stops.
#include "panel/tempo/midi_clock.h"
#include "panel/tempo/tempo_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

constexpr int PPQ = tempo::PULSES_PER_BEAT;

// Pulses at a tempo from a time on, each off its true time by up to `jitter` seconds either way.
struct Pulser {
    tempo::MidiClock& clock;
    std::mt19937 random{33};
    double at = 10;  // the true time of the next pulse
    double jitter = 0;

    void run(double bpm, int pulses) {
        std::uniform_real_distribution<double> off(-jitter, jitter);
        for (int i = 0; i < pulses; ++i) {
            clock.pulse(at + off(random));
            at += 60.0 / bpm / PPQ;
        }
    }
};

struct Change {
    double from, to;
};

std::string describe(const Change& c, double jitter) {
    return std::to_string(c.from) + " to " + std::to_string(c.to) + " BPM, jitter " + std::to_string(jitter * 1000) +
           " ms";
}

// Every pulse's estimate within half a BPM from `beats` beats after a change on.
void expectSteadyAfter(const Change& c, double jitter, int beats) {
    SCOPED_TRACE(describe(c, jitter));
    tempo::MidiClock clock;
    Pulser p{clock};
    p.jitter = jitter;
    p.run(c.from, 8 * PPQ);
    ASSERT_TRUE(clock.bpm());
    EXPECT_NEAR(*clock.bpm(), c.from, 0.5);
    p.run(c.to, beats * PPQ - 1);
    for (int i = 0; i < 4 * PPQ; ++i) {
        p.run(c.to, 1);
        ASSERT_NEAR(*clock.bpm(), c.to, 0.5) << "pulse " << i;
    }
}

} // namespace

TEST(MidiClock, TempoFromJitteryPulsesIsSteadyTwoBeatsAfterAChange) {
    const Change cases[] = {{120, 120}, {120, 90},  {120, 121}, {128, 140}, {90, 180},
                            {174.5, 60}, {20, 24},  {300, 250}, {60, 300},  {140, 139.5}};
    for (double jitter : {0.0, 0.0005, 0.001})
        for (const auto& c : cases) expectSteadyAfter(c, jitter, 2);
}

TEST(MidiClock, ARoughClocksJitterIsNotTakenForTempoChanges) {
    // Pulses off by up to 3 ms, some a seventh of a pulse at 120 BPM.
    const Change cases[] = {{120, 120}, {120, 90}, {100, 125}, {90, 92}};
    for (const auto& c : cases) expectSteadyAfter(c, 0.003, 2);
}

TEST(MidiClock, AJumpInTempoIsFollowedWithinABeat) {
    // Not two tempos blended for two beats: the fit starts again at the jump.
    const Change cases[] = {{120, 90}, {60, 180}, {90, 180}, {174.5, 60}, {128, 100}};
    for (double jitter : {0.0, 0.0005})
        for (const auto& c : cases) expectSteadyAfter(c, jitter, 1);
}

TEST(MidiClock, NoTempoBeforeTwoPulses) {
    tempo::MidiClock clock;
    EXPECT_FALSE(clock.heard());
    EXPECT_FALSE(clock.bpm());
    clock.pulse(1);
    EXPECT_TRUE(clock.heard());
    EXPECT_FALSE(clock.bpm());
    clock.pulse(1 + 60.0 / 100 / PPQ);
    ASSERT_TRUE(clock.bpm());
    EXPECT_NEAR(*clock.bpm(), 100, 1e-9);
}

TEST(MidiClock, AStoppedClockHoldsItsTempoAndSaysSo) {
    tempo::MidiClock clock;
    Pulser p{clock};
    p.run(128, 4 * PPQ);
    const double last = p.at - 60.0 / 128 / PPQ;
    EXPECT_FALSE(clock.stalled(last + 0.1));
    EXPECT_TRUE(clock.stalled(last + 1));
    EXPECT_NEAR(*clock.bpm(), 128, 1e-6);
    // Back at another tempo after the pause: the old pulses do not drag it.
    p.at += 5;
    p.run(90, 2);
    EXPECT_NEAR(*clock.bpm(), 90, 1e-6);
    EXPECT_FALSE(clock.stalled(p.at));
}

TEST(MidiClock, StartPutsTheBeatAtZeroStopHoldsItContinueGoesOn) {
    tempo::MidiClock clock;
    Pulser p{clock};
    const double gap = 60.0 / 120 / PPQ;
    p.run(120, 3 * PPQ + 5);
    EXPECT_GT(clock.beatAt(p.at), 3);

    // Start: the next pulse is beat 0, and a beat is 24 pulses on.
    EXPECT_TRUE(clock.take(tempo::MIDI_START, p.at));
    EXPECT_EQ(clock.beatAt(p.at), 0);
    p.run(120, 1);
    EXPECT_EQ(clock.beatAt(p.at - gap), 0);
    p.run(120, PPQ);
    EXPECT_NEAR(clock.beatAt(p.at - gap), 1, 1e-12);
    // Between pulses the beat runs on at the tempo, never past the next pulse's.
    EXPECT_NEAR(clock.beatAt(p.at - gap / 2), 1 + 0.5 / PPQ, 1e-9);
    EXPECT_NEAR(clock.beatAt(p.at + 3), 1 + 1.0 / PPQ, 1e-12);

    // Stop: the beat holds while pulses go on, and the tempo still follows them.
    EXPECT_TRUE(clock.take(tempo::MIDI_STOP, p.at));
    EXPECT_TRUE(clock.stopped());
    const double held = clock.beatAt(p.at);
    p.run(120, 2 * PPQ);
    EXPECT_EQ(clock.beatAt(p.at), held);
    EXPECT_NEAR(*clock.bpm(), 120, 1e-6);

    // Continue: on from where it stopped.
    EXPECT_TRUE(clock.take(tempo::MIDI_CONTINUE, p.at));
    EXPECT_FALSE(clock.stopped());
    p.run(120, PPQ);
    EXPECT_NEAR(clock.beatAt(p.at - gap), held + 1, 1e-12);

    // Start again after Stop: 0 again.
    clock.take(tempo::MIDI_STOP, p.at);
    clock.take(tempo::MIDI_START, p.at);
    p.run(120, 2 * PPQ + 1);
    EXPECT_NEAR(clock.beatAt(p.at - gap), 2, 1e-12);
}

TEST(MidiClock, TakesOnlyTheClocksStatusBytes) {
    tempo::MidiClock clock;
    for (int status : {0x90, 0xB0, 0xF2, 0xFE, 0xFF})
        EXPECT_FALSE(clock.take(static_cast<unsigned char>(status), 1)) << status;
    EXPECT_FALSE(clock.heard());
    EXPECT_TRUE(clock.take(tempo::MIDI_CLOCK, 1));
    EXPECT_TRUE(clock.heard());
}

TEST(MidiClock, OnePulseLetOutLateIsNoTempoChange) {
    // A busy sender: one pulse late by a share of a beat, the next on time again.
    for (double bpm : {90.0, 120.0, 174.0})
        for (double late : {0.005, 0.015, 0.03}) {
            SCOPED_TRACE(std::to_string(bpm) + " BPM, " + std::to_string(late * 1000) + " ms late");
            tempo::MidiClock clock;
            const double gap = 60.0 / bpm / PPQ;
            double at = 10;
            for (int i = 0; i < 4 * PPQ; ++i, at += gap) clock.pulse(i == 3 * PPQ ? at + std::min(late, gap * 0.9) : at);
            ASSERT_TRUE(clock.bpm());
            EXPECT_NEAR(*clock.bpm(), bpm, 0.5);
        }
}
