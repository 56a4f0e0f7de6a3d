// Which port's clock leads: learned as a knob is, else the first to pulse until it stops; and
// where the tempo then comes from.
#include "panel/tempo/clock_follow.h"
#include "panel/tempo/tempo_constants.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// With 24 pulses to the beat this is about 20.8 ms, so a beat of pulses from 10 has its last one
// at 10 + 23 * PULSE, about 10.479. The later times in the cases are chosen against that last
// pulse.
constexpr double PULSE = 60.0 / 120 / tempo::PULSES_PER_BEAT;  // at 120 BPM

// One message and what take() must answer for it. Rows that give four values, and beatFrom(),
// leave learnt at false and so expect no learning from that byte.
struct Byte {
    const char* port;
    unsigned char status;
    double at;
    bool followed;
    bool learnt = false;
};

// A beat of pulses from a port, from a time on.
std::vector<Byte> beatFrom(const char* port, double at, bool followed) {
    std::vector<Byte> bytes;
    // Times are multiplied out from the start, not summed, so rounding does not build up over the
    // beat.
    for (int i = 0; i < tempo::PULSES_PER_BEAT; ++i) bytes.push_back({port, tempo::MIDI_CLOCK, at + i * PULSE, followed});
    return bytes;
}

// Appends without merging by time: for "a" from 10 plus "b" from 10.001, take() gets all the
// pulses of "a" before the first of "b".
std::vector<Byte> operator+(std::vector<Byte> a, const std::vector<Byte>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(ClockFollow, OnePortLeadsAtATime) {
    struct Case {
        const char* what;
        std::optional<std::string> chosen;
        bool learn;
        std::vector<Byte> bytes;
        std::optional<std::string> chosenAfter;
        const char* following;
    };
    // The gaps decide who leads: "b" at 10.001 comes while "a" still holds the lead, but "b" at 12
    // comes about 1.5 s after the last pulse of "a" and takes over. A Start is followed yet holds
    // no lead, so "b" gets in 0.1 s later.
    const Case cases[] = {
        {"any port: the first to pulse", std::nullopt, false,
         beatFrom("a", 10, true) + beatFrom("b", 10.001, false), std::nullopt, "a"},
        {"any port: a port that stopped hands over", std::nullopt, false,
         beatFrom("a", 10, true) + beatFrom("b", 12, true), std::nullopt, "b"},
        {"any port: a port that only said Start holds nothing", std::nullopt, false,
         std::vector<Byte>{{"a", tempo::MIDI_START, 9.9, true}} + beatFrom("b", 10, true), std::nullopt, "b"},
        {"chosen: only its pulses count", std::string("b"), false,
         beatFrom("a", 10, false) + beatFrom("b", 10.001, true), std::string("b"), "b"},
        {"chosen: another port's Stop is not its", std::string("b"), false,
         std::vector<Byte>{{"a", tempo::MIDI_STOP, 9.9, false}} + beatFrom("b", 10, true), std::string("b"), "b"},
        {"learn: the first clock after the tap", std::string("a"), true,
         std::vector<Byte>{{"b", tempo::MIDI_CLOCK, 10, true, true}} + beatFrom("a", 10.001, false) +
             beatFrom("b", 10.01, true),
         std::string("b"), "b"},
        {"learn: the port already chosen is no news", std::string("a"), true,
         std::vector<Byte>{{"a", tempo::MIDI_CLOCK, 10, true, false}}, std::string("a"), "a"},
        {"learn: any byte but the clock's leaves it waiting", std::nullopt, true,
         std::vector<Byte>{{"a", 0xFE, 10, false}, {"a", 0xF1, 10, false}, {"b", tempo::MIDI_START, 10.1, true, true}},
         std::string("b"), "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tempo::ClockFollow follow(c.chosen);
        follow.learn(c.learn);
        for (const Byte& b : c.bytes) {
            const auto taken = follow.take(b.port, b.status, b.at);
            EXPECT_EQ(taken.followed, b.followed) << b.port << " at " << b.at;
            EXPECT_EQ(taken.learnt, b.learnt) << b.port << " at " << b.at;
        }
        EXPECT_EQ(follow.chosen(), c.chosenAfter);
        EXPECT_EQ(follow.following(), c.following);
        // A learn must be spent by the first clock byte, even when that byte is from the port
        // already chosen and learnt stays false.
        EXPECT_FALSE(follow.isLearning());
    }
}

TEST(ClockFollow, ANewPortsTempoIsItsOwn) {
    // "a" at 120 BPM stops; "b" at 90 takes over: no blend of the two.
    tempo::ClockFollow follow;
    for (const Byte& b : beatFrom("a", 10, true)) follow.take(b.port, b.status, b.at);
    const double gap = 60.0 / 90 / tempo::PULSES_PER_BEAT;
    // Three pulses give two gaps of about 27.8 ms, enough for a tempo.
    for (int i = 0; i < 3; ++i) follow.take("b", tempo::MIDI_CLOCK, 12 + i * gap);
    ASSERT_TRUE(follow.clock().bpm());
    EXPECT_NEAR(*follow.clock().bpm(), 90, 0.01);
}

TEST(ClockFollow, ChoosingAnotherPortForgetsTheOld) {
    tempo::ClockFollow follow;
    for (const Byte& b : beatFrom("a", 10, true)) follow.take(b.port, b.status, b.at);
    follow.choose(std::string("b"));
    // The pulses of "a" must be gone before "b" has sent anything, or the tempo of a port no
    // longer followed would live on.
    EXPECT_FALSE(follow.clock().heard());
    // Only about 0.12 s after its last pulse "a" has not gone silent, so it is the choice of "b"
    // that shuts it out.
    EXPECT_FALSE(follow.take("a", tempo::MIDI_CLOCK, 10.6).followed);
    follow.choose(std::nullopt);
    EXPECT_TRUE(follow.take("a", tempo::MIDI_CLOCK, 10.7).followed);
}

TEST(ClockFollow, WhereTheTempoComesFrom) {
    struct Case {
        const char* what;
        bool link;
        std::vector<Byte> bytes;
        // When the label is asked for, apart from the last byte's time, so that silence can be
        // tested: 10.5 is 0.02 s after the last pulse, 11.5 is 1.02 s after it.
        double now;
        const char* label;
    };
    // After the pause, three pulses are too few to lead but enough to end "clock stopped", so the
    // label is plain "page"; 24 pulses lead again.
    const Case cases[] = {
        {"no clock", false, {}, 11, "page"},
        {"one pulse: no tempo yet", false, {{"a", tempo::MIDI_CLOCK, 10, true}}, 10.01, "page"},
        {"pulsing", false, beatFrom("a", 10, true), 10.5, "MIDI clock"},
        {"pulsing after Stop", false,
         beatFrom("a", 10, true) + std::vector<Byte>{{"a", tempo::MIDI_STOP, 10.5, true}}, 10.5,
         "MIDI clock (clock stopped)"},
        {"no pulses for a while", false, beatFrom("a", 10, true), 11.5, "page (clock stopped)"},
        {"back after a pause: a few pulses do not lead yet", false,
         beatFrom("a", 10, true) + std::vector<Byte>{{"a", tempo::MIDI_CLOCK, 12, true},
                                                     {"a", tempo::MIDI_CLOCK, 12 + PULSE, true},
                                                     {"a", tempo::MIDI_CLOCK, 12 + 2 * PULSE, true}},
         12 + 2 * PULSE, "page"},
        {"back after a pause: a beat leads", false, beatFrom("a", 10, true) + beatFrom("a", 12, true), 12.5,
         "MIDI clock"},
        {"Link leads a pulsing clock", true, beatFrom("a", 10, true), 10.5, "Link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tempo::ClockFollow follow;
        for (const Byte& b : c.bytes) follow.take(b.port, b.status, b.at);
        EXPECT_STREQ(tempo::sourceLabel(tempo::sourceState(c.link, follow, c.now)), c.label);
    }
}
