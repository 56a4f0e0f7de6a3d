// Link without joining a session: its line of beats at the tempo given, a tempo proposed, and
// beats mapped to the steady clock's times both ways.
#include "panel/tempo/link/link_session.h"
#include "panel/tempo/tempo_constants.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;
using Clock = tempo::LinkSession::Clock;

TEST(LinkSession, BeatsRunAtTheTempoOnTheSteadyClock) {
    tempo::LinkSession link(128);
    EXPECT_FALSE(link.enabled());
    const Clock::time_point t0 = Clock::now();
    const tempo::LinkMoment a = link.at(t0);
    EXPECT_DOUBLE_EQ(a.bpm, 128);
    EXPECT_EQ(a.peers, 0u);
    EXPECT_NEAR(a.phase, std::fmod(a.beat, tempo::QUANTUM) + (a.beat < 0 ? tempo::QUANTUM : 0), 1e-9);

    // 15 s at 128 BPM: 32 beats.
    EXPECT_NEAR(link.at(t0 + 15s).beat - a.beat, 32, 1e-6);
    for (double beat : {std::floor(a.beat) + 1, std::ceil(a.beat / 4) * 4 + 4, a.beat + 100.25}) {
        const Clock::time_point t = link.timeAtBeat(beat);
        EXPECT_NEAR(link.at(t).beat, beat, 1e-5) << beat;
    }
    // A beat's time is on the steady clock: the next beat falls within one beat of now.
    const auto next = link.timeAtBeat(std::floor(link.at(Clock::now()).beat) + 1) - Clock::now();
    EXPECT_GT(next, 0ms);
    EXPECT_LE(next, std::chrono::microseconds(static_cast<long>(60e6 / 128) + 1000));
}

TEST(LinkSession, AProposedTempoTakesEffectFromItsTime) {
    struct Case {
        double bpm, taken;
    };
    const Case cases[] = {{90, 90}, {174.5, 174.5}, {5, tempo::MIN_BPM}, {2000, tempo::MAX_BPM}};
    for (const auto& c : cases) {
        tempo::LinkSession link(120);
        const Clock::time_point t0 = Clock::now();
        link.proposeTempo(c.bpm, t0);
        const tempo::LinkMoment m = link.at(t0);
        EXPECT_NEAR(m.bpm, c.taken, 1e-9) << c.bpm;
        // Link keeps a beat's length in whole microseconds.
        EXPECT_NEAR(link.at(t0 + 60s).beat - m.beat, c.taken, c.taken * 2e-6) << c.bpm;
    }
}
