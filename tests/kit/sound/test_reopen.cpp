// A stream that failed is closed once and tried again about once a second, never every frame.
#include "kit/sound/ofSoundDevice.h"

#include <gtest/gtest.h>

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(WatchStream, ClosesOnceThenRetriesAtACalmPace) {
    const Clock::time_point t0{};
    Clock::time_point nextTry{};
    bool open = true;
    int closes = 0, tries = 0;
    // Frames at 60 a second for 4 s; the sound server is gone for the first 2.5 s.
    std::vector<std::pair<int, ofSoundChange>> changes;
    for (int frame = 0; frame < 240; ++frame) {
        const bool serverUp = frame >= 150;
        const auto now = t0 + milliseconds(frame * 1000 / 60);
        const ofSoundChange c = ofSoundWatch(
            open, !serverUp, now, nextTry,
            [&] {
                ++closes;
                open = false;
            },
            [&] {
                ++tries;
                return open = serverUp;
            });
        if (c != ofSoundChange::none) changes.emplace_back(frame, c);
    }
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(tries, 3) << "one try a second: at 1 s and 2 s in vain, at 3 s back";
    const std::vector<std::pair<int, ofSoundChange>> want = {{0, ofSoundChange::lost}, {180, ofSoundChange::back}};
    EXPECT_EQ(changes, want);
}

TEST(WatchStream, ComesBackOnTheFirstTryThatOpens) {
    Clock::time_point nextTry{};
    const Clock::time_point t0{};
    bool open = false;
    int tries = 0;
    EXPECT_EQ(ofSoundWatch(open, false, t0, nextTry, [] {}, [&] { return ++tries, false; }), ofSoundChange::none);
    EXPECT_EQ(nextTry, t0 + kRetryPeriod);
    EXPECT_EQ(ofSoundWatch(open, false, t0 + milliseconds(999), nextTry, [] {}, [&] { return ++tries, true; }),
              ofSoundChange::none);
    EXPECT_EQ(tries, 1) << "tried again before its time";
    EXPECT_EQ(ofSoundWatch(open, false, t0 + kRetryPeriod, nextTry, [] {}, [&] { return ++tries, true; }),
              ofSoundChange::back);
    // An open stream that has not failed is left alone.
    EXPECT_EQ(ofSoundWatch(true, false, t0 + kRetryPeriod * 5, nextTry, [] { FAIL(); }, [] { return false; }),
              ofSoundChange::none);
}
