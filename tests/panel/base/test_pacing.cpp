// At most 60 messages a second per control, the last value always sent; floods are told apart.
#include "panel/base/pacing.h"
#include "panel/base/base_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>

using namespace std::chrono_literals;
using panel::Clock;

namespace {

// Sends per control when a finger moves every `step` for `span`, held moves going out on time.
struct Sends {
    std::map<std::string, std::vector<Clock::time_point>> sent;
};

Sends moveEvery(Clock::duration step, Clock::duration span, const std::vector<std::string>& controls) {
    panel::SendPacer pacer(panel::gapFor(panel::SENDS_PER_SECOND));
    Sends run;
    const Clock::time_point t0{};
    for (Clock::time_point now = t0; now <= t0 + span; now += 1ms) {
        for (const auto& c : pacer.takeDue(now)) run.sent[c].push_back(now);
        if ((now - t0) % step == 0ms)
            for (const auto& c : controls)
                if (pacer.offer(c, now)) run.sent[c].push_back(now);
    }
    for (Clock::time_point now = t0 + span;; now += 1ms) {
        const auto due = pacer.nextDue();
        if (!due) break;
        for (const auto& c : pacer.takeDue(*due)) run.sent[c].push_back(*due);
    }
    return run;
}

} // namespace

TEST(SendPacer, AtMostSixtyASecondPerControlAndTheLastMoveGoesOut) {
    const std::vector<std::string> controls = {"zefo_param1", "zefo_param3", "/3/xy1"};
    for (auto step : {1ms, 5ms, 16ms, 17ms, 40ms}) {
        const Sends run = moveEvery(step, 2000ms, controls);
        for (const auto& c : controls) {
            const auto& times = run.sent.at(c);
            for (std::size_t i = 1; i < times.size(); ++i)
                EXPECT_GE(times[i] - times[i - 1], panel::gapFor(panel::SENDS_PER_SECOND)) << c;
            // The last move goes out no later than one gap after it.
            const auto lastMove = Clock::time_point{} + 2000ms / step * step;
            EXPECT_GE(times.back(), lastMove) << c << " step " << step.count();
            EXPECT_LE(times.back(), lastMove + panel::gapFor(panel::SENDS_PER_SECOND)) << c << " step " << step.count();
            // Moves slower than the limit all go out as they come.
            if (step >= 17ms) {
                EXPECT_EQ(times.size(), 2000 / step.count() + 1) << c << " step " << step.count();
            }
        }
    }
}

TEST(SendPacer, AFirstMoveGoesOutAtOnceAndAHeldOneWaitsItsGap) {
    panel::SendPacer pacer(10ms);
    const Clock::time_point t0{};
    EXPECT_TRUE(pacer.offer("a", t0));
    EXPECT_TRUE(pacer.offer("b", t0 + 1ms)) << "controls do not hold each other up";
    EXPECT_FALSE(pacer.offer("a", t0 + 2ms));
    EXPECT_FALSE(pacer.offer("a", t0 + 3ms));
    EXPECT_EQ(pacer.nextDue(), t0 + 10ms);
    EXPECT_TRUE(pacer.takeDue(t0 + 9ms).empty());
    EXPECT_EQ(pacer.takeDue(t0 + 10ms), std::vector<std::string>{"a"});
    EXPECT_FALSE(pacer.nextDue());
    EXPECT_FALSE(pacer.offer("a", t0 + 15ms)) << "the held send started a new gap";
    EXPECT_TRUE(pacer.offer("b", t0 + 15ms));
}

// The viewers' figure is one control that every source of moves offers: LFOs ticking, a fade, a
// finger. Whatever the mix, it goes out at most once a frame of a 60 Hz display, the figure of
// the last move always goes out within a gap of it, and moves slower than that all go out at once.
TEST(SendPacer, TheViewersFigureAtMostSixtyASecondAndTheLastMoveShown) {
    const auto gap = panel::gapFor(panel::FIGURES_PER_SECOND);
    EXPECT_LE(gap, 1000ms / 60 + 1ms);
    EXPECT_GE(gap, 1000ms / 60);
    struct Case {
        const char* what;
        std::vector<Clock::duration> periods;  // one a source, each offering from t0 on
        Clock::duration span;
    };
    const Case cases[] = {
        {"four LFOs ticking at 1 kHz", {1ms, 1ms, 1ms, 1ms}, 2000ms},
        {"LFOs at odd rates and a fade", {3ms, 7ms, 11ms, 5ms}, 2000ms},
        {"one finger at 120 Hz", {8ms}, 1000ms},
        {"a slow source: every move shown", {40ms}, 1000ms},
    };
    for (const Case& c : cases) {
        panel::SendPacer pacer(gap);
        const Clock::time_point t0{};
        std::vector<Clock::time_point> sent;
        Clock::time_point lastMove = t0;
        std::size_t moves = 0;
        for (Clock::time_point now = t0; now <= t0 + c.span; now += 1ms) {
            if (!pacer.takeDue(now).empty()) sent.push_back(now);
            for (const auto period : c.periods) {
                if ((now - t0) % period != 0ms) continue;
                ++moves;
                lastMove = now;
                if (pacer.offer("view", now)) sent.push_back(now);
            }
        }
        if (const auto due = pacer.nextDue()) {
            EXPECT_FALSE(pacer.takeDue(*due).empty()) << c.what;
            sent.push_back(*due);
        }
        ASSERT_FALSE(sent.empty()) << c.what;
        for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i] - sent[i - 1], gap) << c.what << " #" << i;
        EXPECT_LE(sent.size(), static_cast<std::size_t>(c.span / gap) + 1) << c.what;
        EXPECT_GE(sent.back(), lastMove) << c.what;
        EXPECT_LE(sent.back(), lastMove + gap) << c.what;
        if (c.periods.size() == 1 && c.periods[0] >= gap) {
            EXPECT_EQ(sent.size(), moves) << c.what;
        }
    }
}

TEST(FloodGuard, AdmitsABurstThenTheRate) {
    const Clock::time_point t0{};
    panel::FloodGuard guard(100, 50, t0);
    int admitted = 0;
    while (guard.admit(t0)) ++admitted;
    EXPECT_EQ(admitted, 50);
    EXPECT_FALSE(guard.admit(t0 + 5ms));
    EXPECT_TRUE(guard.admit(t0 + 20ms));  // two tokens back
    admitted = 0;
    for (auto t = t0 + 20ms; t < t0 + 1020ms; t += 1ms) admitted += guard.admit(t) ? 1 : 0;
    EXPECT_NEAR(admitted, 100, 2);
}

TEST(FloodGuard, CostlyMessagesRunOutSooner) {
    const Clock::time_point t0{};
    panel::FloodGuard guard(panel::FLOOD_MESSAGES_PER_SECOND, panel::FLOOD_BURST, t0);
    int admitted = 0;
    while (guard.admit(t0, panel::DROPPED_MESSAGE_COST)) ++admitted;
    EXPECT_EQ(admitted, static_cast<int>(panel::FLOOD_BURST / panel::DROPPED_MESSAGE_COST));
}

TEST(FloodGuard, ASixtyHertzFingerOnEveryControlIsNoFlood) {
    const Clock::time_point t0{};
    panel::FloodGuard guard(panel::FLOOD_MESSAGES_PER_SECOND, panel::FLOOD_BURST, t0);
    for (auto t = t0; t < t0 + 10s; t += 1ms)
        for (int control = 0; control < 5; ++control)
            if ((t - t0) % 16ms == 0ms) {
                ASSERT_TRUE(guard.admit(t));
            }
}

// 2,000 refusals in a second make two lines: the first, then one with the count.
TEST(LineThrottle, TheFirstLineAtOnceThenOneASecondWithACount) {
    panel::LineThrottle throttle(1s);
    const Clock::time_point t0{};
    std::size_t lines = 0, counted = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto now = t0 + i * 500us;
        if (throttle.offer(now)) ++lines;
        if (const std::size_t n = throttle.takeCount(now)) {
            ++lines;
            counted += n;
        }
    }
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(throttle.nextDue(), t0 + 1s);
    EXPECT_EQ(throttle.takeCount(t0 + 999ms), 0u);
    EXPECT_EQ(throttle.takeCount(t0 + 1s), 1999u);
    EXPECT_FALSE(throttle.nextDue());
    // Seldom ones each get their own line.
    EXPECT_FALSE(throttle.offer(t0 + 1500ms));
    EXPECT_EQ(throttle.takeCount(t0 + 2s), 1u);
    EXPECT_TRUE(throttle.offer(t0 + 3s));
    EXPECT_TRUE(throttle.offer(t0 + 4s));
}

TEST(FloodGuard, ARefusedMessageCostsMoreThanAFrameOrATakenOne) {
    const struct {
        std::optional<std::string> refused;
        double cost;
    } cases[] = {
        {std::nullopt, 1}, {std::string(), 1}, {std::string("malformed JSON"), panel::DROPPED_MESSAGE_COST}};
    for (const auto& c : cases) EXPECT_EQ(panel::floodCost(c.refused), c.cost) << c.refused.value_or("(a frame)");
}
