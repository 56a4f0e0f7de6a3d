// A recall's fade: a straight line within the sending pace, ending exactly on the cue.
#include "panel/cues/fade.h"
#include "panel/base/pacing.h"
#include "panel/base/base_constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace std::chrono_literals;
using panel::Clock;

namespace {

// One send as the receiver would see it: the time on the hand-stepped clock and the value that
// went out. runFade gathers these per input, and the tests hold them against the fade's line.
struct Sent {
    Clock::time_point at;
    float value;
};

// The panel's loop on a clock stepped by hand: the fade steps every sending gap, its values go
// to the pacer, held ones go out when due with the value the input has then.
std::map<std::string, std::vector<Sent>> runFade(const std::vector<panel::FadeLine>& lines, Clock::duration length,
                                                  Clock::time_point t0) {
    const auto gap = panel::gapFor(panel::SENDS_PER_SECOND);
    panel::SendPacer pacer(gap);
    panel::Fade fade;
    std::map<std::string, float> values;
    std::map<std::string, std::vector<Sent>> sent;
    fade.start(lines, length, t0);
    Clock::time_point nextStep = t0;
    // The fade ending is not enough to stop: its last value may still be held by the pacer, and
    // leaving then would lose the send that lands on the cue.
    for (Clock::time_point now = t0; fade.running() || pacer.nextDue(); now += 1ms) {
        for (const auto& c : pacer.takeDue(now)) sent[c].push_back({now, values[c]});
        if (fade.running() && now >= nextStep) {
            for (const auto& [input, v] : fade.step(now)) {
                // Stored before the offer, so that if the pacer holds this input, takeDue later
                // sends the newest value rather than the one that was refused.
                values[input] = v;
                if (pacer.offer(input, now)) sent[input].push_back({now, v});
            }
            // Counted from now, not from the previous nextStep, so steps are at least a gap apart.
            // At 60 sends a second the gap is about 16.7 ms, which this 1 ms clock stretches to 17
            // ms, or about 59 steps a second; the 0.9 in the count check leaves room for that.
            nextStep = now + gap;
        }
    }
    return sent;
}

} // namespace

TEST(Fade, AStraightLineWithinThePaceEndingExactlyOnTheCue) {
    const std::vector<panel::FadeLine> lines = {{"zefo_param1", 0.1f, 1.5f}, {"zefo_param2", 2.5f, -2.5f}};
    // A start away from the clock's epoch, so a fade that measured from zero instead of from t0
    // would miss the line.
    const Clock::time_point t0 = Clock::time_point{} + 123ms;
    const auto gap = panel::gapFor(panel::SENDS_PER_SECOND);
    for (double seconds : {0.1, 0.5, 1.0, 2.0, 7.3, 30.0}) {
        const Clock::duration length = panel::fadeLength(seconds);
        const auto sent = runFade(lines, length, t0);
        for (const auto& line : lines) {
            const auto& s = sent.at(line.input);
            SCOPED_TRACE(line.input + " over " + std::to_string(seconds) + " s");
            // Every step of the pace used: about 60 a second.
            EXPECT_GE(s.size(), static_cast<std::size_t>(seconds * panel::SENDS_PER_SECOND * 0.9));
            for (std::size_t i = 0; i < s.size(); ++i) {
                if (i > 0) {
                    EXPECT_GE(s[i].at - s[i - 1].at, gap);
                }
                // Held to 1 because the last send may fall after the end. Halfway, zefo_param1
                // should be at 0.1 + 1.4 * 0.5 = 0.8 and the falling zefo_param2 at 0.
                const double share = std::min(1.0, std::chrono::duration<double>(s[i].at - t0) / length);
                EXPECT_NEAR(s[i].value, line.from + (line.to - line.from) * share, 1e-5);
            }
            EXPECT_EQ(s.back().value, line.to);  // exactly, not nearly
            EXPECT_GE(s.back().at, t0 + length);
            // The step before the last can fall just short of the end, so the final one comes up
            // to a gap later, plus one tick of the loop's clock.
            EXPECT_LE(s.back().at, t0 + length + gap + 1ms);
        }
    }
}

TEST(Fade, ZeroJumpsAtOnce) {
    const auto sent = runFade({{"zefo_param1", 0.1f, 0.7f}}, panel::fadeLength(0), Clock::time_point{});
    ASSERT_EQ(sent.at("zefo_param1").size(), 1u);
    EXPECT_EQ(sent.at("zefo_param1")[0].value, 0.7f);
    EXPECT_EQ(sent.at("zefo_param1")[0].at, Clock::time_point{});
}

TEST(Fade, ATouchedInputLeavesTheFadeAndANewRecallReplacesIt) {
    panel::Fade fade;
    const Clock::time_point t0{};
    fade.start({{"a", 0, 1}, {"b", 0, 1}}, 1s, t0);
    fade.drop("a");
    auto step = fade.step(t0 + 500ms);
    ASSERT_EQ(step.size(), 1u);
    EXPECT_EQ(step[0].first, "b");
    EXPECT_FLOAT_EQ(step[0].second, 0.5f);
    // Input b is still fading here, so a result holding c alone shows that start replaces the old
    // lines. One of c's two seconds has passed at the next step: 2 + 2 * 0.5 = 3.
    fade.start({{"c", 2, 4}}, 2s, t0 + 500ms);
    step = fade.step(t0 + 1500ms);
    ASSERT_EQ(step.size(), 1u);
    EXPECT_EQ(step[0].first, "c");
    EXPECT_FLOAT_EQ(step[0].second, 3.0f);
    fade.drop("c");
    // Half of c's time is left, yet with no input remaining the fade counts as over.
    EXPECT_FALSE(fade.running());
}

TEST(Fade, LengthsHeldToThePagesSteps) {
    // Lengths round to tenths, so 29.96 becomes 30; above 30 they are held there, and negative or
    // non-finite ones become 0.
    const std::pair<double, double> cases[] = {
        {0, 0}, {0.1, 0.1}, {0.14, 0.1}, {2, 2}, {29.96, 30}, {31, 30}, {-1, 0}, {NAN, 0}, {INFINITY, 0}};
    for (const auto& [in, out] : cases) EXPECT_NEAR(panel::clampFadeSeconds(in), out, 1e-9) << in;
    EXPECT_EQ(panel::fadeLength(2), std::chrono::duration_cast<Clock::duration>(2s));
}

TEST(Fade, InBeatsFollowsATempoChangeWhileItRuns) {
    // Four beats: two at 120 BPM take a second, the other two at 60 take two more.
    const struct {
        Clock::duration after;
        double bpm;
        float value;
    } steps[] = {{500ms, 120, 0.25f}, {1000ms, 120, 0.5f}, {2000ms, 60, 0.75f}, {3000ms, 60, 1.0f}};
    panel::Fade fade;
    const Clock::time_point t0{};
    fade.startBeats({{"zefo_param2", 0, 1}}, 4, t0);
    for (const auto& s : steps) {
        // The tempo passed applies to the time since the previous step. At 2000 ms, one second at
        // 60 BPM adds one beat to the two already run, giving 3 / 4 = 0.75; applying 60 to the
        // whole two seconds would give 0.5.
        const auto values = fade.step(t0 + s.after, s.bpm);
        ASSERT_EQ(values.size(), 1u);
        EXPECT_NEAR(values[0].second, s.value, 1e-6);
    }
    EXPECT_FALSE(fade.running());
}
