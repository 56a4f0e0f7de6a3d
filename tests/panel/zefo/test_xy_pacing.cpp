// zefo's inputs as the pacer counts them: the XY pad and an input's own slider share its rate.
#include "panel/zefo/command.h"
#include "core/controls.h"
#include "panel/base/pacing.h"
#include "panel/base/base_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>

using namespace std::chrono_literals;
using panel::Clock;

namespace {

// The most sends that fall in any one-second window [t, t + 1 s).
std::size_t mostInASecond(const std::vector<Clock::time_point>& times) {
    std::size_t most = 0;
    for (std::size_t i = 0, j = 0; i < times.size(); ++i) {
        while (j < times.size() && times[j] < times[i] + 1s) ++j;
        most = std::max(most, j - i);
    }
    return most;
}

} // namespace

// Five minutes of a finger on the zefo_param1 slider and another on the XY pad, with the pacer's
// timer firing right on time, as the server has it: zefo hears of each input at most 60 times in
// any second, whichever control moves it.
TEST(SendPacer, NoMoreThanSixtyAnInputInAnyOneSecondWindow) {
    panel::SendPacer pacer(panel::gapFor(panel::SENDS_PER_SECOND));
    const std::string xy = XY_PAD_ADDRESS;
    std::map<std::string, std::vector<Clock::time_point>> heard;  // by input
    const auto sent = [&](const std::string& control, Clock::time_point at) {
        for (const auto& input : panel::inputsOf(control)) heard[input].push_back(at);
    };
    const Clock::time_point t0{};
    const auto end = t0 + 300s;
    // A minute of moves far faster than the pacer's gap, so every send is a held one on time;
    // then moves at uneven gaps, some well inside the gap and some just past it.
    const Clock::duration steps[] = {1ms, 3ms, 7ms, 16ms, 17ms, 250us, 33ms};
    std::size_t k = 0;
    Clock::time_point now = t0;
    while (now < end) {
        const Clock::time_point nextMove = now + (now < t0 + 60s ? 250us : steps[k % std::size(steps)]);
        ++k;
        for (auto due = pacer.nextDue(); due && *due <= nextMove; due = pacer.nextDue())
            for (const auto& c : pacer.takeDue(*due)) sent(c, *due);
        now = nextMove;
        const std::string control = k % 3 == 0 ? xy : "zefo_param1";
        if (pacer.offer(control, panel::inputsOf(control), now)) sent(control, now);
    }
    for (const char* input : {"zefo_param1", "zefo_param3"}) EXPECT_LE(mostInASecond(heard[input]), 60u) << input;
    EXPECT_GE(heard["zefo_param1"].size(), 300u * 50) << "far fewer than the moves allow";
    EXPECT_GE(heard["zefo_param3"].size(), 300u * 20) << "the pad starves behind the slider";
}

TEST(SendPacer, TheXyPadAndAnInputsOwnSliderShareItsRate) {
    panel::SendPacer pacer(10ms);
    const std::string xy = XY_PAD_ADDRESS;
    const Clock::time_point t0{};
    EXPECT_TRUE(pacer.offer(xy, panel::inputsOf(xy), t0));
    EXPECT_FALSE(pacer.offer("zefo_param1", t0 + 1ms)) << "the pad just moved zefo_param1";
    EXPECT_TRUE(pacer.offer("zefo_param2", t0 + 1ms));
    EXPECT_FALSE(pacer.offer(xy, panel::inputsOf(xy), t0 + 2ms));
    // Both held: the one held longer goes first, the other a gap later; neither is lost.
    EXPECT_EQ(pacer.nextDue(), t0 + 10ms);
    EXPECT_EQ(pacer.takeDue(t0 + 10ms), std::vector<std::string>{"zefo_param1"});
    EXPECT_EQ(pacer.nextDue(), t0 + 20ms);
    EXPECT_EQ(pacer.takeDue(t0 + 20ms), std::vector<std::string>{xy});
    EXPECT_FALSE(pacer.nextDue());
}

TEST(SendPacer, NamesThatCameAndWentAreForgotten) {
    panel::SendPacer pacer(panel::gapFor(panel::SENDS_PER_SECOND));
    const std::vector<std::string> pad = panel::inputsOf(XY_PAD_ADDRESS);
    Clock::time_point now{};
    // Each announcement names the pad's inputs and two fresh ones, each moved twice so one is held.
    for (int i = 0; i < 2000; ++i) {
        const std::vector<std::string> names = {pad[0], pad[1], "a" + std::to_string(i), "b" + std::to_string(i)};
        for (int twice = 0; twice < 2; ++twice) {
            for (const std::string& n : names) pacer.offer(n, now);
            pacer.offer(XY_PAD_ADDRESS, pad, now);
        }
        pacer.keepOnly(names);
        ASSERT_LE(pacer.entries(), 2 * (names.size() + 1)) << "after announcement " << i;
        now += 1ms;
    }
    // What is still announced still goes out: the held moves of the last set, the pad's among them.
    pacer.keepOnly({pad[0], pad[1], "a1999"});
    std::vector<std::string> due;
    for (auto at = pacer.nextDue(); at; at = pacer.nextDue()) {
        const auto some = pacer.takeDue(*at);
        due.insert(due.end(), some.begin(), some.end());
    }
    std::sort(due.begin(), due.end());
    EXPECT_EQ(due, (std::vector<std::string>{XY_PAD_ADDRESS, "a1999", pad[0], pad[1]}));
}
