// How the stream keeps the DAC fed, and when the beam is a still one.
#include "laser/pacing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(LaserPacing, SendsSkipsAndFills) {
    struct Case {
        const char* what;
        std::int64_t buffered, waiting, capacity;
        int pps;
        bool playing;
        LaserPlan want;
    };
    // At 30000 points a second: 25 ms ahead is 750 points, 55 ms behind 1650, 10 ms low 300.
    const Case cases[] = {
        {"nothing yet", 0, 0, 1800, 30000, false, {0, 0, 0}},
        {"all waiting goes", 500, 300, 1800, 30000, true, {0, 300, 0}},
        {"dry soon, nothing waiting: blanked up to the low mark", 50, 0, 1800, 30000, true, {0, 0, 250}},
        {"dry soon, a little waiting: it and blanked points", 50, 30, 1800, 30000, true, {0, 30, 220}},
        {"not begun: no blanked points", 0, 30, 1800, 30000, false, {0, 30, 0}},
        {"far behind: down to 25 ms", 100, 2000, 1800, 30000, true, {1350, 650, 0}},
        {"behind in the DAC: only what waits can go", 1500, 400, 1800, 30000, true, {400, 0, 0}},
        {"no room: the rest waits", 1500, 1000, 1800, 100000, true, {0, 300, 0}},
        {"just within: nothing skipped", 1000, 650, 1800, 30000, true, {0, 650, 0}},
        {"a reported count above its size", 2000, 10, 1800, 100000, true, {0, 0, 0}},
        {"a small DAC is filled no further than its size", 0, 0, 100, 30000, true, {0, 0, 100}},
    };
    for (const Case& c : cases) {
        const LaserPlan got = planLaserSend(c.buffered, c.waiting, c.capacity, c.pps, c.playing);
        EXPECT_EQ(got.skip, c.want.skip) << c.what;
        EXPECT_EQ(got.send, c.want.send) << c.what;
        EXPECT_EQ(got.fill, c.want.fill) << c.what;
    }
}

// At 30000 points a second: above 16 ms (480 points) for a whole half second, down to 12 ms (360).
TEST(LaserPacing, TrimsABacklogThatStayedHigh) {
    struct Step {
        double at;
        std::int64_t queued, waiting, skip;
    };
    const Step steps[] = {
        {0.0, 900, 500, 0},  {0.2, 481, 100, 0}, {0.4, 2000, 1500, 0},
        {0.5, 700, 400, 121},  // the least of the half second was 481
        {0.7, 479, 100, 0},  {1.0, 900, 600, 0},  // 479 is below 480: nothing skipped
        {1.5, 1000, 300, 300},  // the least was 900, but only what waits can go
        {1.6, 5000, 4000, 0},
    };
    BacklogTrim trim(30000);
    for (const Step& s : steps) EXPECT_EQ(trim.excess(s.queued, s.waiting, s.at), s.skip) << s.at;
}

// Points a gate passes lit before the first dark one, and lit after it, over `count` points.
struct Lit {
    int before = 0, after = 0;
};
template <class Path>
Lit run(StillGate& gate, int count, Path path) {
    Lit lit;
    bool darkSeen = false;
    for (int k = 0; k < count; ++k) {
        const bool dark = gate.dark(path(k).first, path(k).second);
        if (!dark) (darkSeen ? lit.after : lit.before)++;
        darkSeen = darkSeen || dark;
    }
    return lit;
}

TEST(LaserStillBeam, DarkAfterFiftyMillisecondsWithinTheSquareLitWhenItMoves) {
    const int pps = 30000, limit = pps / 20;
    using P = std::pair<std::int16_t, std::int16_t>;
    {
        StillGate gate(pps);
        const Lit lit = run(gate, 3 * limit, [](int) { return P{100, -200}; });
        EXPECT_EQ(lit.before, limit);
        EXPECT_EQ(lit.after, 0);
        EXPECT_TRUE(gate.still());
        // Out of the square, lit at once; back to standing, dark again after the time.
        EXPECT_FALSE(gate.dark(100 + LASER_STILL_SQUARE + 1, -200));
        EXPECT_FALSE(gate.still());
        EXPECT_EQ(run(gate, 2 * limit, [](int) { return P{5000, 5000}; }).before, limit);
    }
    {
        // A tiny figure, within the square, is a still beam too.
        StillGate gate(pps);
        const Lit lit = run(gate, 3 * limit, [](int k) {
            return P{static_cast<std::int16_t>(LASER_STILL_SQUARE / 2 * std::sin(k * 0.1)),
                     static_cast<std::int16_t>(LASER_STILL_SQUARE / 2 * std::cos(k * 0.1))};
        });
        EXPECT_EQ(lit.before, limit);
        EXPECT_EQ(lit.after, 0);
    }
    {
        // A figure just wider than the square never is.
        StillGate gate(pps);
        const Lit lit = run(gate, 10 * limit, [](int k) {
            return P{static_cast<std::int16_t>(LASER_STILL_SQUARE * std::sin(k * 0.01)), 0};
        });
        EXPECT_EQ(lit.before, 10 * limit);
    }
}

} // namespace
