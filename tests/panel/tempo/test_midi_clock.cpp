// MIDI clock: the tempo from jittery pulses, steady two beats after a change; Start, Stop and
// Continue on the beat; a clock that stops.
#include "panel/tempo/midi_clock.h"
#include "panel/tempo/tempo_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// A busy sender or receiver holds a few pulses back tens of milliseconds, a few times every two
// beats; those behind them bunch up. The tempo stays where it is.
TEST(MidiClock, PulsesHeldBackTensOfMillisecondsAreNoTempoChange) {
    for (double bpm : {60.0, 90.0, 120.0, 140.0, 174.0})
        for (double heldBack : {0.01, 0.025, 0.04}) {
            SCOPED_TRACE(std::to_string(bpm) + " BPM, held back " + std::to_string(heldBack * 1000) + " ms");
            tempo::MidiClock clock;
            const double gap = 60.0 / bpm / PPQ;
            double at = 10;
            for (int i = 0; i < 16 * PPQ; ++i, at += gap) {
                // Three stalls every two beats, at uneven places; each holds the pulses due in it.
                const int inTwoBeats = i % (2 * PPQ);
                double arrives = at;
                for (int stall : {5, 19, 34})
                    if (inTwoBeats >= stall && (inTwoBeats - stall) * gap < heldBack)
                        arrives = std::max(arrives, 10 + (i - inTwoBeats + stall) * gap + heldBack);
                clock.pulse(arrives);
                if (i >= 4 * PPQ) {
                    ASSERT_NEAR(*clock.bpm(), bpm, 0.5) << "pulse " << i;
                }
            }
        }
}

// Pulses a full queue only counted hold their places: the tempo does not slow by them, and the
// beat counts them.
TEST(MidiClock, LostPulsesCountForTheTempoAndTheBeat) {
    for (int lost : {1, 5, 30, 200}) {
        SCOPED_TRACE(std::to_string(lost) + " lost");
        tempo::MidiClock clock;
        const double gap = 60.0 / 120 / PPQ;
        double at = 10;
        clock.take(tempo::MIDI_START, at - gap);
        for (int i = 0; i < 4 * PPQ; ++i, at += gap) clock.pulse(at);
        clock.lost(lost);
        at += lost * gap;
        EXPECT_NEAR(clock.beatAt(at - gap), (4.0 * PPQ - 1 + lost) / PPQ, 1e-9);
        EXPECT_FALSE(clock.stalled(at - gap / 2));
        for (int i = 0; i < 3 * PPQ; ++i, at += gap) {
            clock.pulse(at);
            ASSERT_NEAR(*clock.bpm(), 120, 0.5) << "pulse " << i;
        }
        EXPECT_NEAR(clock.beatAt(at - gap), (7.0 * PPQ - 1 + lost) / PPQ, 1e-9);
    }
}

// The beat counts from the clock's Start, not from its first pulse, also when pulses past Start
// were only counted; a bar is four of those beats.
TEST(MidiClock, TheBeatInTheBarCountsFromStart) {
    tempo::MidiClock clock;
    const double gap = 60.0 / 100 / PPQ;
    double at = 10;
    for (int i = 0; i < 5 * PPQ + 7; ++i, at += gap) clock.pulse(at);
    clock.take(tempo::MIDI_START, at - gap / 2);
    clock.lost(3);  // beat 0 and two pulses on
    at += 3 * gap;
    for (int i = 0; i < 6 * PPQ - 3 + PPQ / 2; ++i, at += gap) clock.pulse(at);
    const double beat = clock.beatAt(at - gap);
    EXPECT_NEAR(beat, 6.5 - 1.0 / PPQ, 1e-9);
    EXPECT_NEAR(std::fmod(beat, tempo::QUANTUM), 2.5 - 1.0 / PPQ, 1e-9);
}

// Like every tempo, a clock's is held to the range Link keeps.
TEST(MidiClock, AClockOutsideTheTempoRangeIsHeldToIt) {
    const struct {
        double bpm, held;
    } cases[] = {{12, tempo::MIN_BPM}, {19.5, tempo::MIN_BPM}, {20, 20}, {999, 999}, {1200, tempo::MAX_BPM},
                 {3000, tempo::MAX_BPM}};
    for (const auto& c : cases) {
        tempo::MidiClock clock;
        Pulser p{clock};
        p.run(c.bpm, 4 * PPQ);
        ASSERT_TRUE(clock.bpm()) << c.bpm;
        EXPECT_NEAR(*clock.bpm(), c.held, 1e-6) << c.bpm;
        EXPECT_TRUE(clock.settled()) << c.bpm;
    }
}

// Pulses let go together (a JACK cycle that came late, a sender that was held up) all carry the
// moment they were let go: however many, a new clock, one back after a pause or one running
// never leads at a tempo they make up.
TEST(MidiClock, PulsesThatComeTogetherMakeUpNoTempo) {
    const struct {
        const char* what;
        int from, pulses;  // which pulses, counted from the first, come together at the last one's time
        double pause;      // before the first pulse, after a beat of pulses
    } cases[] = {
        {"a new clock's first pulses", 0, 10, 0},
        {"a new clock's first two", 0, 2, 0},
        {"back after a pause", 0, 24, 2},
        {"a stall in a running clock", 3 * PPQ + 5, 12, 0},
    };
    for (double bpm : {90.0, 120.0})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(bpm) + " BPM");
            tempo::MidiClock clock;
            const double gap = 60.0 / bpm / PPQ;
            double at = 10;
            if (c.pause > 0) {
                for (int i = 0; i < PPQ; ++i, at += gap) clock.pulse(at);
                at += c.pause;
            }
            for (int i = 0; i < 6 * PPQ; ++i, at += gap) {
                const bool held = i >= c.from && i < c.from + c.pulses;
                clock.pulse(held ? at + (c.from + c.pulses - 1 - i) * gap : at);
                if (clock.settled()) {
                    ASSERT_NEAR(*clock.bpm(), bpm, 0.5) << "pulse " << i;
                }
            }
            EXPECT_TRUE(clock.settled());
        }
}
