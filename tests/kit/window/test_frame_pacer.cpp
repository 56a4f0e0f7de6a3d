#include "kit/window/ofFramePacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A clock that moves only when the loop sleeps or a frame's work says it took time.
struct FakeLoop {
    uint64_t now = 1000;
    std::vector<int> sleeps;  // -1: the step did not sleep
    int updates = 0;
    int redraws = 0;
    bool slept = false;
    ofFrameClock clock{[this] { return now; },
                       [this](int ms) {
                           sleeps.push_back(ms);
                           slept = true;
                           now += static_cast<uint64_t>(ms);
                       }};

    // One turn of the window loop: the idle step, then the frame's work (update and draw).
    void turn(ofFramePacer& pacer, uint64_t framesDrawn, int workMillis) {
        slept = false;
        ofRunIdleStep(pacer, clock, framesDrawn, [this] { ++updates; }, [this] { ++redraws; });
        if (!slept) sleeps.push_back(-1);
        now += static_cast<uint64_t>(workMillis);
    }
};

} // namespace

TEST(FramePacing, PeriodIsTheWholePartOfAThousandOverTheRate) {
    ofFramePacer p;
    p.setFrameRate(20);
    EXPECT_EQ(p.periodMillis, 50);
    p.setFrameRate(30);
    EXPECT_EQ(p.periodMillis, 33);
}

TEST(FramePacing, SleepsTheRestOfThePeriodAndNeverCatchesUp) {
    ofFramePacer pacer;
    pacer.setFrameRate(20);
    FakeLoop loop;
    // Work per frame: 10 ms, 80 ms (late), 10 ms, exactly 50 ms, 0 ms.
    const int work[] = {10, 80, 10, 50, 0};
    loop.turn(pacer, 1, 0);  // first paced step: prevMillis is still 0, so the gap is huge
    for (int w : work) loop.turn(pacer, 2, w);
    loop.turn(pacer, 3, 0);
    EXPECT_EQ(loop.sleeps, (std::vector<int>{-1, 50, 40, -1, 40, 0, 50}));
    EXPECT_EQ(loop.updates, 7);  // one update per step, no extra one after the late frame
    EXPECT_EQ(loop.redraws, 7);
}

TEST(FramePacing, NoSleepBeforeTheFirstFrameIsDrawnOrWithoutARate) {
    ofFramePacer unpaced;
    FakeLoop a;
    a.turn(unpaced, 5, 0);
    a.turn(unpaced, 6, 0);
    EXPECT_EQ(a.sleeps, (std::vector<int>{-1, -1}));

    ofFramePacer paced;
    paced.setFrameRate(20);
    FakeLoop b;
    b.turn(paced, 0, 0);
    b.turn(paced, 0, 0);
    EXPECT_EQ(b.sleeps, (std::vector<int>{-1, -1}));
}

TEST(FramePacing, PrevMillisIsTakenAfterTheSleep) {
    ofFramePacer pacer;
    pacer.setFrameRate(20);
    FakeLoop loop;
    pacer.prevMillis = loop.now;
    loop.turn(pacer, 1, 0);
    EXPECT_EQ(pacer.prevMillis, loop.now);
    EXPECT_EQ(loop.sleeps, (std::vector<int>{50}));
}
