#include "scope/frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSide = 128;
constexpr float kTickSeconds = 1.f / 60.f;
// Far more ticks than any persistence below takes to fade.
constexpr int kIdleTicks = 600;

struct Scope {
    ScopePicture picture;
    ScopeTick tick;
    SampleRing ring{1 << 14};

    explicit Scope(float persistenceSeconds = 0.2f)
        : picture(makeScopePicture(kSide, makePersistence(persistenceSeconds), true)) {}

    void play(std::size_t frames) {
        std::vector<float> samples;
        for (std::size_t i = 0; i < frames; ++i) {
            samples.push_back(0.3f * static_cast<float>(i % 7) / 7.f);
            samples.push_back(-0.2f);
        }
        ring.push(samples.data(), frames);
    }
    bool advance(bool paused = false, int side = kSide) {
        return advanceScopeTick(picture, tick, ring, side, paused, kTickSeconds);
    }
    // Ticks until one changes nothing; how many changed, or -1 if every one did.
    int ticksUntilStill(bool paused = false) {
        for (int k = 0; k < kIdleTicks; ++k)
            if (!advance(paused)) return k;
        return -1;
    }
};

bool anyLight(const ScopePicture& pic) {
    for (float e : pic.screen.energy)
        if (e != 0.f) return true;
    return false;
}

// Once the trace has faded, with nothing new coming, no tick changes the picture again: the
// window has nothing to redraw, however long it waits.
TEST(ScopeTick, ChangesWhileLightLastsThenStaysStill) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        Scope s;
        s.play(800);
        EXPECT_TRUE(s.advance());
        EXPECT_TRUE(anyLight(s.picture));
        if (paused) s.play(800);  // heard while paused: never shown
        EXPECT_GT(s.ticksUntilStill(paused), 0);
        EXPECT_FALSE(anyLight(s.picture));
        const std::vector<std::uint8_t> still = s.picture.rgb;
        for (int k = 0; k < kIdleTicks; ++k) ASSERT_FALSE(s.advance(paused)) << "tick " << k;
        EXPECT_EQ(s.picture.rgb, still);
        if (paused) {
            s.play(100);
            EXPECT_FALSE(s.advance(true));
        }
        // Sound again, and the picture moves again.
        s.play(100);
        EXPECT_TRUE(s.advance());
    }
}

// Silence captured is a beam held still: a dot that soon looks the same tick after tick. A tick
// tells of a change exactly when the picture shown differs, sound or none.
TEST(ScopeTick, ChangeToldExactlyWhenThePictureDiffers) {
    for (const float level : {0.f, 0.5f}) {
        SCOPED_TRACE(level);
        Scope s;
        const std::vector<float> still(2 * kCaptureRate / 60, level);
        for (int k = 0; k <= kIdleTicks; ++k) {
            const std::vector<std::uint8_t> before = s.picture.rgb;
            s.ring.push(still.data(), still.size() / 2);
            const bool told = s.advance();
            ASSERT_EQ(told, s.picture.rgb != before) << "tick " << k;
        }
        s.ring.push(still.data(), still.size() / 2);
        EXPECT_FALSE(s.advance()) << "the dot never settled";
    }
}

// settle 1 s: each tick's beam, then what the tick does and leaves.
TEST(StillBeam, LeftAloneOnceSettledUntilItMovesOrTheSoundStops) {
    constexpr float kSettle = 1.f;
    constexpr float kNearlyStopped = kLongestGapSeconds - 0.01f;
    struct Case {
        const char* what;
        StillBeam before;
        bool fed, moved;
        bool left;
        StillBeam after;
    };
    const Case cases[] = {
        {"standing, not yet settled", {0.5f, 0.f}, true, false, false, {0.52f, 0.f}},
        {"settles on this tick, drawn once more", {0.99f, 0.f}, true, false, false, {1.01f, 0.f}},
        {"settled", {1.f, 0.03f}, true, false, true, {1.f, 0.f}},
        {"settled, a gap between the device's calls", {1.f, 0.03f}, false, false, true, {1.f, 0.05f}},
        {"settled, the sound stopped", {1.f, kNearlyStopped}, false, false, false, {}},
        {"settled, then moved", {1.f, 0.03f}, true, true, false, {}},
        {"settled, then paused", {1.f, 0.f}, false, true, false, {}},
        {"moved before it settled", {0.5f, 0.05f}, true, true, false, {}},
        {"a gap before it settled", {0.5f, 0.f}, false, false, false, {0.5f, 0.02f}},
        {"the samples after a gap: it stood through it", {0.5f, 0.1f}, true, false, false, {0.62f, 0.f}},
        {"the sound stopped before it settled", {0.5f, kNearlyStopped}, false, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StillBeam s = c.before;
        EXPECT_EQ(leaveStillPicture(s, c.fed, c.moved, 0.02f, kSettle), c.left);
        EXPECT_FLOAT_EQ(s.seconds, c.after.seconds);
        EXPECT_FLOAT_EQ(s.unfed, c.after.unfed);
    }
}

TEST(StillBeam, StandsOnlyWhereEverySampleIs) {
    const float frames[] = {0.f, 0.f, 0.f, 0.f, 0.f, 1e-7f};
    EXPECT_TRUE(beamStandsAt(frames, 2, {0.f, 0.f}));
    EXPECT_FALSE(beamStandsAt(frames, 3, {0.f, 0.f}));
    EXPECT_FALSE(beamStandsAt(frames, 1, {0.f, 1e-7f}));
    const float broken[] = {NAN, 0.f};
    EXPECT_FALSE(beamStandsAt(broken, 1, {NAN, 0.f}));
}

// Silence captured: a dot whose glow moves with each tick's length and sample count, as the
// device's calls and the window's ticks drift against each other. Once it has settled no tick
// tells of a change, yet a move, a resize, a pause and the sound's end are all drawn.
TEST(ScopeTick, ASettledStillBeamIsLeftAlone) {
    struct Step {
        std::size_t frames;
        float seconds;
    };
    constexpr Step kJitter[] = {{512, 0.0167f}, {1024, 0.0150f}, {0, 0.0190f}, {512, 0.0160f}, {1024, 0.0175f}};
    const Persistence persistence = makePersistence(0.2f, 1.f, DEFAULT_BEAM_GLOW);
    const std::vector<float> silence(2 * 1024, 0.f);
    const std::vector<float> elsewhere = {0.5f, 0.5f};
    for (const char* then : {"moves", "resized", "paused", "stops"}) {
        SCOPED_TRACE(then);
        ScopePicture picture = makeScopePicture(kSide, persistence, false, BeamLook{});
        ScopeTick tick;
        SampleRing ring{1 << 14};
        int changed = 0, lastChange = -1;
        for (int k = 0; k < kIdleTicks; ++k) {
            const Step& step = kJitter[k % std::size(kJitter)];
            ring.push(silence.data(), step.frames);
            if (advanceScopeTick(picture, tick, ring, kSide, false, step.seconds)) {
                ++changed;
                lastChange = k;
            }
        }
        EXPECT_GT(changed, 0);
        // Settled well within the ticks: 10 s of them against a settling time under a second.
        ASSERT_LT(settleSeconds(persistence), 1.f);
        EXPECT_LT(lastChange, kIdleTicks / 2) << "the still dot is drawn anew";
        EXPECT_TRUE(anyLight(picture));

        // A burst too long for one tick: the beam still stands where it stood.
        const std::vector<float> burst(4 * kMaxFramesPerTick, 0.f);
        ring.push(burst.data(), burst.size() / 2);
        EXPECT_FALSE(advanceScopeTick(picture, tick, ring, kSide, false, kTickSeconds));
        ASSERT_GT(ring.dropped(), 0u);
        ring.push(silence.data(), 800);
        EXPECT_FALSE(advanceScopeTick(picture, tick, ring, kSide, false, kTickSeconds));

        const std::string which = then;
        const int side = which == "resized" ? kSide / 2 : kSide;
        const bool paused = which == "paused";
        if (which == "moves") ring.push(elsewhere.data(), 1);
        int waited = 0;
        while (waited < kIdleTicks && !advanceScopeTick(picture, tick, ring, side, paused, kTickSeconds)) ++waited;
        // The sound's end is told from a gap between the device's calls by its length.
        if (which == "stops") {
            EXPECT_LT(static_cast<float>(waited) * kTickSeconds, kLongestGapSeconds * (1.f + 1e-5f));
            EXPECT_GE(static_cast<float>(waited + 1) * kTickSeconds, kLongestGapSeconds * (1.f - 1e-5f));
        } else {
            EXPECT_EQ(waited, 0);
        }
        if (which == "moves") {
            const int at = static_cast<int>(beamRow(0.5f, kSide)) * kSide + static_cast<int>(beamColumn(0.5f, kSide));
            EXPECT_GT(picture.screen.energy[static_cast<std::size_t>(at)], 0.f);
        }
        if (which == "paused" || which == "stops") {
            for (int k = 0; k < kIdleTicks && advanceScopeTick(picture, tick, ring, side, paused, kTickSeconds);) ++k;
            EXPECT_FALSE(anyLight(picture)) << "the held dot never faded";
        }
    }
}

TEST(ScopeTick, AnIdleScopeChangesOnlyOnAResizeOrAClear) {
    Scope s;
    EXPECT_EQ(s.ticksUntilStill(), 0);
    EXPECT_TRUE(s.advance(false, kSide / 2));  // a fresh screen to show
    EXPECT_EQ(s.picture.screen.size, kSide / 2);
    EXPECT_FALSE(s.advance(false, kSide / 2));

    s.play(800);
    EXPECT_TRUE(s.advance(false, kSide / 2));
    const std::vector<std::uint8_t> lit = s.picture.rgb;
    clearScopePicture(s.picture, s.tick);
    EXPECT_NE(s.picture.rgb, lit);
    EXPECT_FALSE(anyLight(s.picture));
    EXPECT_FALSE(s.advance(false, kSide / 2));
    EXPECT_EQ(s.picture.rgb, makeScopePicture(kSide / 2, s.picture.persistence, true).rgb);
}

TEST(ScopeTick, PausedDrawsNoSampleThatCameAsItTicked) {
    // The capture keeps pushing while paused, between any two steps of a tick.
    Scope s;
    constexpr int kPushes = 20000;
    std::atomic<int> pushed{0};
    std::thread capture([&] {
        const std::vector<float> sound(2 * 64, 0.25f);
        while (pushed.load() < kPushes)
            if (s.ring.push(sound.data(), 64) > 0) ++pushed;
    });
    int drawn = 0;
    while (pushed.load() < kPushes) drawn += s.advance(true) ? 1 : 0;
    capture.join();
    EXPECT_EQ(drawn, 0);
    EXPECT_FALSE(anyLight(s.picture));
}

} // namespace
