// LFO shapes, their lock to the beat, the swing about the slider's value, and clipping.
#include "panel/tempo/lfo.h"
#include "panel/tempo/tempo_constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using tempo::Shape;

TEST(Lfo, ShapesThroughACycle) {
    struct Case {
        Shape shape;
        double cycles, value;
    };
    // Only the place within the cycle counts, and it is found by rounding down: -0.25 is 0.75 of a
    // cycle, where RampUp is 2 * 0.75 - 1 = 0.5. Sine starts at its top, as a cosine does. Cycles
    // that are not finite give 0, the middle of the swing.
    const Case cases[] = {
        {Shape::Sine, 0, 1},          {Shape::Sine, 0.25, 0},       {Shape::Sine, 0.5, -1},
        {Shape::Sine, 0.75, 0},       {Shape::Sine, 7, 1},          {Shape::Sine, -0.5, -1},
        {Shape::Triangle, 0, 1},      {Shape::Triangle, 0.25, 0},   {Shape::Triangle, 0.5, -1},
        {Shape::Triangle, 0.75, 0},   {Shape::Triangle, 0.125, 0.5}, {Shape::Triangle, -0.25, 0},
        {Shape::RampUp, 0, -1},       {Shape::RampUp, 0.25, -0.5},  {Shape::RampUp, 0.5, 0},
        {Shape::RampUp, 0.75, 0.5},   {Shape::RampUp, 3.5, 0},      {Shape::RampUp, -0.25, 0.5},
        {Shape::RampDown, 0, 1},      {Shape::RampDown, 0.25, 0.5}, {Shape::RampDown, 0.5, 0},
        {Shape::RampDown, 0.75, -0.5}, {Shape::Square, 0, 1},       {Shape::Square, 0.49, 1},
        {Shape::Square, 0.5, -1},     {Shape::Square, 0.99, -1},    {Shape::Square, 12.25, 1},
        {Shape::Square, -0.25, -1},   {Shape::Sine, NAN, 0},        {Shape::SampleHold, INFINITY, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(tempo::shapeName(c.shape)) + " at " + std::to_string(c.cycles));
        EXPECT_NEAR(tempo::shapeAt(c.shape, c.cycles), c.value, 1e-12);
    }
}

TEST(Lfo, SampleAndHoldIsOneValueACycleFromTheCycleAlone) {
    std::set<double> seen;
    // low and high start at the opposite ends of the range, so the first values replace them.
    double sum = 0, low = 1, high = -1;
    const int cycles = 2000;
    // Runs from -1000 to 999, so cycles before beat 0 are covered too.
    for (int k = -cycles / 2; k < cycles / 2; ++k) {
        const double v = tempo::shapeAt(Shape::SampleHold, k + 0.01);
        // Exactly equal, not near: the value may depend on the whole cycle number alone, so two
        // places in one cycle cannot differ at all.
        EXPECT_EQ(tempo::shapeAt(Shape::SampleHold, k + 0.99), v);
        EXPECT_EQ(tempo::holdValue(k), v);
        ASSERT_GE(v, -1);
        // The range is half open: -1 may come up, 1 may not.
        ASSERT_LT(v, 1);
        seen.insert(v);
        sum += v;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    // Spread over the whole swing, not a pattern of a few values.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(cycles));
    // Even values over -1 to 1 deviate by about 0.58, so the mean of 2000 strays by about 0.013;
    // 0.05 leaves nearly four times that. The values are fixed, so the result is the same on every
    // run.
    EXPECT_NEAR(sum / cycles, 0, 0.05);
    EXPECT_LT(low, -0.99);
    EXPECT_GT(high, 0.99);
    // Fixed values, so a change of the hash (and panels that disagree) shows.
    EXPECT_NEAR(tempo::holdValue(0), 0.766622, 1e-6);
    EXPECT_NEAR(tempo::holdValue(1), 0.133123, 1e-6);
}

TEST(Lfo, SyncedCyclesAreLockedToTheBeat) {
    struct Case {
        double beats, phase, beat, cycles;
    };
    // The cycles are beat / beats + phase: 4 beats long, phase 0.5, at beat 2 gives 0.5 + 0.5 = 1.
    // The count is not wrapped, as 250000.5 shows; shapeAt() takes the place within the cycle from
    // it.
    const Case cases[] = {
        {1, 0, 0, 0},           {1, 0, 3, 3},           {1, 0, 3.5, 3.5},    {4, 0, 0, 0},
        {4, 0, 4, 1},           {4, 0, 6, 1.5},         {4, 0, 1, 0.25},     {64, 0, 32, 0.5},
        {1.0 / 16, 0, 1, 16},   {0.5, 0, 0.25, 0.5},    {1, 0.25, 0, 0.25},  {4, 0.5, 2, 1},
        {4, 0, 1e6 + 2, 250000.5}, {2, 0, -1, -0.5},
    };
    for (const auto& c : cases) {
        // synced is not set here, so these cases rest on a new Lfo being synced.
        tempo::Lfo lfo;
        lfo.beats = c.beats;
        lfo.phase = c.phase;
        SCOPED_TRACE(std::to_string(c.beats) + " beats at beat " + std::to_string(c.beat));
        // The seconds are anything: a synced LFO does not read them.
        EXPECT_NEAR(tempo::lfoCycles(lfo, c.beat, 1234.5), c.cycles, 1e-9);
    }
}

TEST(Lfo, ABarLongLfoStartsItsCycleOnEveryBar) {
    tempo::Lfo lfo;
    lfo.beats = tempo::QUANTUM;
    // SampleHold is left out: its value at the start of a cycle changes from cycle to cycle, so
    // there is no fixed one to expect.
    for (Shape shape : {Shape::Sine, Shape::Triangle, Shape::RampUp, Shape::RampDown, Shape::Square}) {
        lfo.shape = shape;
        for (double bar : {0.0, 1.0, 2.0, 250.0}) {
            const double start = tempo::shapeAt(shape, tempo::lfoCycles(lfo, bar * tempo::QUANTUM, 0));
            // Exact, since a bar's beats over a cycle of the same length is a whole number. RampUp
            // is the one shape here that starts at the bottom.
            EXPECT_EQ(start, shape == Shape::RampUp ? -1 : 1) << tempo::shapeName(shape) << " bar " << bar;
        }
    }
}

TEST(Lfo, FreeCyclesRunInHertz) {
    tempo::Lfo lfo;
    lfo.synced = false;
    lfo.hertz = 2.5;
    lfo.phase = 0.1;
    EXPECT_NEAR(tempo::lfoCycles(lfo, 99, 0), 0.1, 1e-12);
    // 2 s at 2.5 Hz is 5 cycles, plus the phase of 0.1. The beat, 99, must have no part in it.
    EXPECT_NEAR(tempo::lfoCycles(lfo, 99, 2), 5.1, 1e-12);
}

TEST(Lfo, SwingsAboutTheCentreWithinTheInputsRange) {
    struct Case {
        Shape shape;
        double depth;
        float centre, low, high;
        double cycles;
        float value;
    };
    // The value is centre + shape * depth * (high - low) / 2, then held to low and high. In the
    // last row RampUp at 0.75 is 0.5, so 0.8 + 0.5 * 0.2 * 0.7 = 0.87.
    const Case cases[] = {
        {Shape::Sine, 0, 1.0f, 0, 3, 0, 1.0f},          // no depth: the slider's value
        {Shape::Sine, 0.5, 1.5f, 0, 3, 0, 2.25f},       // top: half the range swing, above by a quarter
        {Shape::Sine, 0.5, 1.5f, 0, 3, 0.5, 0.75f},     // bottom
        {Shape::Sine, 1, 1.5f, 0, 3, 0.5, 0.0f},        // full depth from the middle: the whole range
        {Shape::Square, 1, 2.5f, 0, 3, 0, 3.0f},        // clipped at the top
        {Shape::Square, 1, 0.2f, -2.5f, 2.5f, 0.5, -2.3f},
        {Shape::Square, 1, -2.0f, -2.5f, 2.5f, 0.5, -2.5f},  // clipped at the bottom
        {Shape::RampUp, 0.2, 0.8f, 0.1f, 1.5f, 0.75, 0.87f},
    };
    for (const auto& c : cases) {
        tempo::Lfo lfo;
        lfo.shape = c.shape;
        lfo.depth = c.depth;
        EXPECT_NEAR(tempo::lfoValue(lfo, c.centre, c.low, c.high, c.cycles), c.value, 1e-6)
            << tempo::shapeName(c.shape) << " depth " << c.depth << " centre " << c.centre;
    }
}

TEST(Lfo, OutOfRangeValuesAreClippedAndSaidSo) {
    struct Case {
        tempo::Clipped (*clip)(double);
        double in, out;
        bool clipped;
    };
    const double inf = INFINITY;
    // A finite value out of range goes to the nearer end, but NAN has no nearer end and gets a
    // fixed value: 1 beat, depth 0, 120 BPM. An infinite rate likewise becomes 1 Hz, not the 10 Hz
    // that 60 is held to.
    const Case cases[] = {
        {tempo::clipBeats, 4, 4, false},         {tempo::clipBeats, 1.0 / 16, 1.0 / 16, false},
        {tempo::clipBeats, 0.01, 1.0 / 16, true}, {tempo::clipBeats, 100, 64, true},
        {tempo::clipBeats, -1, 1.0 / 16, true},  {tempo::clipBeats, NAN, 1, true},
        {tempo::clipHertz, 5, 5, false},         {tempo::clipHertz, 0, 0.01, true},
        {tempo::clipHertz, 60, 10, true},        {tempo::clipHertz, inf, 1, true},
        {tempo::clipDepth, 0.3, 0.3, false},     {tempo::clipDepth, 1.5, 1, true},
        {tempo::clipDepth, -0.1, 0, true},       {tempo::clipDepth, NAN, 0, true},
        {tempo::clipPhase, 0.75, 0.75, false},   {tempo::clipPhase, 2, 1, true},
        {tempo::clipPhase, -inf, 0, true},       {tempo::clipBpm, 128, 128, false},
        {tempo::clipBpm, 5, 20, true},           {tempo::clipBpm, 5000, 999, true},
        {tempo::clipBpm, NAN, 120, true},
    };
    for (const auto& c : cases) {
        const tempo::Clipped r = c.clip(c.in);
        EXPECT_EQ(r.value, c.out) << c.in;
        EXPECT_EQ(r.clipped, c.clipped) << c.in;
    }

    tempo::Lfo lfo;
    // A new Lfo must already be in range, or clipping would be reported for settings nobody made.
    EXPECT_FALSE(tempo::clipLfo(lfo));
    lfo.depth = 3;
    lfo.beats = 0;
    EXPECT_TRUE(tempo::clipLfo(lfo));
    EXPECT_EQ(lfo.depth, 1);
    EXPECT_EQ(lfo.beats, tempo::LFO_MIN_BEATS);
    // The first call wrote the held values back, so a second finds nothing to clip.
    EXPECT_FALSE(tempo::clipLfo(lfo));
}

TEST(Lfo, ShapeNamesReadBack) {
    for (Shape shape : {Shape::Sine, Shape::Triangle, Shape::RampUp, Shape::RampDown, Shape::Square,
                        Shape::SampleHold}) {
        // Starts as a different shape from the one expected, so a read that reports success
        // without writing its result fails.
        Shape read = shape == Shape::Sine ? Shape::Square : Shape::Sine;
        ASSERT_TRUE(tempo::shapeFromName(tempo::shapeName(shape), read));
        EXPECT_EQ(read, shape);
    }
    Shape kept = Shape::Triangle;
    // Names are matched by case, and a null pointer is refused like an unknown name. A refusal
    // must leave the caller's shape as it was.
    for (const char* bad : {"", "Sine", "saw", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(tempo::shapeFromName(bad, kept));
        EXPECT_EQ(kept, Shape::Triangle);
    }
}
