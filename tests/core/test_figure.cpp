/*
 * Checks the samples and the phase that renderFigure produces against known numbers, geometric
 * bounds and its own output under other settings. Tests either go through render(), which
 * allocates the buffer, passes in a starting phase and returns the samples with the phase that
 * came out, or call renderFigure directly for null, mono and three-channel buffers and for a run
 * beside a writing thread. Handing a returned phase to the next call continues the figure. That
 * phase is what links one call to the next, so calls that form a sequence must pass it on.
 */
#include "core/figure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Atomic members make this type impossible to copy, so helpers take it by reference and a test
// that needs a second set declares another.
struct Params {
    std::atomic<float> p1{DEFAULT_PARAM1}, p2{DEFAULT_PARAM2}, p3{DEFAULT_PARAM3}, p4{DEFAULT_PARAM4};
};

// The phase goes in as the starting point and comes out as renderFigure left it.
struct Rendered {
    std::vector<float> samples;
    float phase;
};

// With zero frames the buffer is empty and only the phase can change, which the wrap test uses.
Rendered render(float carrier, int frames, Params& p, float phase = 0.f, int channels = 2) {
    Rendered r{std::vector<float>(static_cast<size_t>(frames * channels), 0.f), phase};
    renderFigure(r.samples.data(), frames, channels, SAMPLE_RATE, carrier, p.p1, p.p2, p.p3, p.p4, r.phase);
    return r;
}

// Stricter than comparing floats with ==: 0 and -0 count as different, and a NaN equals another
// with the same bits.
bool bitEqual(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

TEST(Figure, KnownValuesWithTheDefaults) {
    const struct {
        float carrier;
        // The step in radians per frame: 2 pi * 50 / 48000 is 0.0065449849, and twenty times that
        // at 1000 Hz.
        float delta, left0, right0;
    } rows[] = {
        {50.f, 0.006544984877109528f, 0.0075763f, 0.2059818f},
        {1000.f, 0.13089969754219055f, 0.0621134f, 0.2890205f},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.carrier);
        Params p;
        const Rendered one = render(r.carrier, 1, p);
        EXPECT_EQ(one.phase, r.delta);  // frame 0 is computed at t = delta, not at 0
        EXPECT_NEAR(one.samples[0], r.left0, 2e-7);
        EXPECT_NEAR(one.samples[1], r.right0, 2e-7);
    }
}

TEST(Figure, PhaseIsASumOfFloatStepsAndWrapsOnlyBetweenCalls) {
    Params p;
    const Rendered first = render(50.f, 512, p);
    EXPECT_NEAR(first.phase, 3.3510447f, 1e-6f);
    // 512 times the step is 3.3510323, while adding it 512 times in float drifts to about
    // 3.3510447. The gap of 1.2e-5 is just wide enough for this bound to tell the two apart.
    EXPECT_GT(std::fabs(first.phase - 3.3510323f), 1e-5f);  // not 512 times the step

    const Rendered fast = render(1000.f, 512, p);
    EXPECT_NEAR(fast.phase, 67.0206f, 1e-3f);  // 10.67 turns, unwrapped within the call
    // A call without frames isolates the wrap: ten whole turns come off 67.0206, leaving about
    // 4.1888.
    const Rendered next = render(1000.f, 0, p, fast.phase);
    EXPECT_LE(next.phase, 6.283185307179586);
    EXPECT_GT(next.phase, 0.f);
    float expected = fast.phase;
    while (expected > 6.283185307179586) expected = static_cast<float>(expected - 6.283185307179586);
    // Exact equality holds only if turns are taken off one at a time in double and rounded to
    // float after each, as the loop above does.
    EXPECT_EQ(next.phase, expected);

    // Another frame count advances by that many steps.
    float stepped = 0.f;
    // Added step by step in float, since a multiplication would round differently and miss the
    // exact match below.
    for (int i = 0; i < 100; ++i) stepped += 0.006544984877109528f;
    EXPECT_EQ(render(50.f, 100, p).phase, stepped);
}

// The ratio is param1 / 3 with a floor of 0.05, which is reached at 0.15; from there down, even to
// minus infinity, the output must not change by a bit.
TEST(Figure, RatioClampsBelowAThirdOfPointFifteen) {
    Params p;
    p.p1 = 0.15f;
    const Rendered reference = render(1000.f, 512, p, 1.0f);
    for (float v : {std::nextafter(0.15f, 0.f), 0.1f, 0.f, -3.f, -kInf}) {
        p.p1 = v;
        EXPECT_TRUE(bitEqual(render(1000.f, 512, p, 1.0f).samples, reference.samples)) << v;
    }
    // The very next float above 0.15 must already change the picture, which pins the floor from
    // the other side.
    p.p1 = std::nextafter(0.15f, 1.f);
    EXPECT_FALSE(bitEqual(render(1000.f, 512, p, 1.0f).samples, reference.samples));
}

// Param1 of 1.5 gives a ratio of 0.5, where the curve closes into an ellipse with half-axes (0.5 -
// d) * g = 0.06105 and (0.5 + d) * g = 0.20562.
TEST(Figure, RatioOfOneHalfIsAnEllipseWithoutJumps) {
    Params p;
    p.p1 = 1.5f;
    float phase = 0.f, maxLeft = 0.f, maxRight = 0.f;
    const double d = 0.27107036, g = 0.5 / 3 + 0.1;
    // Each call covers 10.67 turns, so every call after the first begins with a phase that has to
    // be wrapped.
    for (int call = 0; call < 10; ++call) {
        Rendered r = render(1000.f, 512, p, phase);
        for (int i = 0; i < 512; ++i) {
            maxLeft = std::max(maxLeft, std::fabs(r.samples[2 * i]));
            maxRight = std::max(maxRight, std::fabs(r.samples[2 * i + 1]));
        }
        // Across the wrap the point stays on the ellipse: no jump. The phase holds the last t.
        const float t = r.phase;
        // Samples 1022 and 1023 are the left and right of frame 511, the last one, whose angle is
        // the returned phase.
        EXPECT_NEAR(r.samples[1022], (0.5 - d) * g * std::sin(t), 1e-6);
        EXPECT_NEAR(r.samples[1023], (0.5 + d) * g * std::cos(t), 1e-6);
        phase = r.phase;
    }
    // A turn is 48 steps at 1000 Hz, so quarter turns fall on samples and the peaks reach the full
    // half-axes.
    EXPECT_NEAR(maxLeft, 0.0610479f, 1e-5f);
    EXPECT_NEAR(maxRight, 0.2056188f, 1e-5f);
}

// A ratio of 1 makes the first radius 1 - 1 = 0 and stops the second from turning, so each frame
// is the same point: 0 on the left and 0.77107 * 0.26667 = 0.20562 on the right.
TEST(Figure, RatioOfOneLeavesOnlyTheOffset) {
    Params p;
    p.p1 = 3.f;
    const Rendered r = render(50.f, 512, p);
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(r.samples[2 * i], 0.f) << i;
        ASSERT_NEAR(r.samples[2 * i + 1], 0.2056188f, 1e-7f) << i;
        ASSERT_EQ(r.samples[2 * i + 1], r.samples[1]) << i;
    }
}

// The point is the sum of two arms of lengths |a| and |d|, scaled by g, so its distance from the
// centre lies between their difference and their sum. For param1 0.6, a is 0.8 and d is -0.02893,
// which gives 0.2056 to 0.2210.
TEST(Figure, PointStaysBetweenTheRadiiForAnyRatio) {
    for (float p1 : {0.1f, 0.2f, 0.6f, 1.0f, 2.9f, 4.5f, 9.f}) {
        Params p;
        p.p1 = p1;
        const Rendered r = render(1000.f, 512, p, 0.3f);
        double b = p1 / 3.0;
        // Mirrors the floor on the ratio; of the values tried, only 0.1 falls under it.
        if (b < 0.05) b = 0.05f;
        // Negative once the ratio passes 1, as for 4.5 and 9, hence the absolute values in the
        // bounds.
        const double a = static_cast<float>(1.0 - b);
        const double d = static_cast<float>(b - 0.228929641);
        const double g = 0.5 / 3 + 0.1;
        for (int i = 0; i < 512; ++i) {
            const double radius = std::hypot(r.samples[2 * i], r.samples[2 * i + 1]);
            ASSERT_GE(radius, g * std::fabs(std::fabs(a) - std::fabs(d)) - 1e-5) << p1 << " frame " << i;
            ASSERT_LE(radius, g * (std::fabs(a) + std::fabs(d)) + 1e-5) << p1 << " frame " << i;
        }
    }
}

TEST(Figure, NonNumbersPropagateAndTheFigureComesBack) {
    Params normal;
    const Rendered clean1 = render(1000.f, 512, normal, 2.0f);
    // Continues from clean1's phase, to be the reference for what must follow each bad call.
    const Rendered clean2 = render(1000.f, 512, normal, clean1.phase);
    const float defaults[] = {DEFAULT_PARAM1, DEFAULT_PARAM2, DEFAULT_PARAM3, DEFAULT_PARAM4};

    const struct {
        const char* name;
        int which;
        float value;
        // The first two say which channels must turn non-finite: param3 reaches only the left and
        // param4 only the right. With nanOnly a bad left sample must be NaN; the infinite rows
        // accept either infinity or NaN.
        bool leftBad, rightBad, nanOnly;
    } rows[] = {
        {"param1 NaN", 1, kNaN, true, true, true},
        {"param2 NaN", 2, kNaN, true, true, true},
        {"param3 NaN", 3, kNaN, true, false, true},
        {"param4 NaN", 4, kNaN, false, true, true},
        {"param1 +inf", 1, kInf, true, true, false},
        {"param2 +inf", 2, kInf, true, true, false},
        {"param2 -inf", 2, -kInf, true, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Params p;
        std::atomic<float>* fields[] = {&p.p1, &p.p2, &p.p3, &p.p4};
        fields[row.which - 1]->store(row.value);
        const Rendered bad = render(1000.f, 512, p, 2.0f);
        EXPECT_EQ(bad.phase, clean1.phase);  // the phase never sees the parameters
        for (int i = 0; i < 512; ++i) {
            const float l = bad.samples[2 * i], r = bad.samples[2 * i + 1];
            ASSERT_EQ(!std::isfinite(l), row.leftBad) << i;
            ASSERT_EQ(!std::isfinite(r), row.rightBad) << i;
            if (row.nanOnly && row.leftBad) {
                ASSERT_TRUE(std::isnan(l)) << i;
            }
        }
        fields[row.which - 1]->store(defaults[row.which - 1]);
        // With the default restored, the next call must match the clean run to the bit, so no
        // trace of the bad value may outlive its call.
        EXPECT_TRUE(bitEqual(render(1000.f, 512, p, bad.phase).samples, clean2.samples));
    }
}

TEST(Figure, EmptyBufferStillWrapsThePhase) {
    Params p;
    float phase = 7.0f;
    // With no frames the null buffer must not be touched, yet 7.0 still comes back as about
    // 0.71681.
    renderFigure(nullptr, 0, 2, SAMPLE_RATE, 50.f, p.p1, p.p2, p.p3, p.p4, phase);
    EXPECT_EQ(phase, static_cast<float>(7.0 - 6.283185307179586));
}

TEST(Figure, WritesOnlyTheFirstTwoChannelsOrFewer) {
    Params p;
    const Rendered stereo = render(50.f, 64, p);

    // 42 lies far outside the figure's range, so any write to the third channel would show.
    std::vector<float> three(64 * 3, 42.f);
    float phase = 0.f;
    renderFigure(three.data(), 64, 3, SAMPLE_RATE, 50.f, p.p1, p.p2, p.p3, p.p4, phase);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(three[3 * i], stereo.samples[2 * i]);
        ASSERT_EQ(three[3 * i + 1], stereo.samples[2 * i + 1]);
        ASSERT_EQ(three[3 * i + 2], 42.f);
    }

    std::vector<float> mono(64, 42.f);  // exactly as long as one channel: no write past it
    phase = 0.f;
    renderFigure(mono.data(), 64, 1, SAMPLE_RATE, 50.f, p.p1, p.p2, p.p3, p.p4, phase);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(mono[i], stereo.samples[2 * i]);
    // Dropping the right channel must not alter how far the phase advances.
    EXPECT_EQ(phase, stereo.phase);
}

TEST(Figure, GainsAreReadEveryFrame) {
    Params p;
    p.p3 = 2.0f;  // larger than one: passed on unclipped
    const Rendered loud = render(50.f, 512, p, 1.0f);
    float peak = 0.f;
    for (int i = 0; i < 512; ++i) peak = std::max(peak, std::fabs(loud.samples[2 * i]));
    // Keeps the comparison below from passing on silence, where any scale factor would fit.
    EXPECT_GT(peak, 0.f);
    Params q;
    const Rendered normal = render(50.f, 512, q, 1.0f);
    for (int i = 0; i < 512; ++i) {
        // The left gain is param3 / 3 + 0.1, so going from 0.5 to 2.0 scales it by 0.76667 /
        // 0.26667 = 2.875, while the right channel must stay identical.
        ASSERT_NEAR(loud.samples[2 * i], normal.samples[2 * i] * (2.0 / 3 + 0.1) / (0.5 / 3 + 0.1), 1e-6);
        ASSERT_EQ(loud.samples[2 * i + 1], normal.samples[2 * i + 1]);
    }
}

// Rendered under ThreadSanitizer too: the parameters cross threads with no lock.
TEST(Figure, ParametersChangeFromAnotherThreadWhileRendering) {
    Params p;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; !done; ++i) {
            // Sweeps param1 from 0.1 to 3.0, across the ratio's floor. Relaxed stores give no
            // order among the four parameters, so a render may see values from different rounds;
            // that is why only finiteness is asserted.
            p.p1.store(0.1f + static_cast<float>(i % 30) * 0.1f, std::memory_order_relaxed);
            p.p2.store(static_cast<float>(i % 10) * 0.1f, std::memory_order_relaxed);
            p.p3.store(static_cast<float>(i % 7) * 0.1f, std::memory_order_relaxed);
            p.p4.store(static_cast<float>(i % 5) * 0.1f, std::memory_order_relaxed);
        }
    });
    std::vector<float> buffer(1024);
    float phase = 0.f;
    for (int call = 0; call < 2000; ++call) {
        renderFigure(buffer.data(), 512, 2, SAMPLE_RATE, 1000.f, p.p1, p.p2, p.p3, p.p4, phase);
        for (float s : buffer) ASSERT_TRUE(std::isfinite(s));
    }
    // Must come before the join, as the writer loops until it sees this flag.
    done = true;
    writer.join();
}
