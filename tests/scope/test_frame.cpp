#include "frame.h"

#include <gtest/gtest.h>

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

} // namespace
