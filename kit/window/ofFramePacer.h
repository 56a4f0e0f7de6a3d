// Frame pacing of the window loop's idle step, apart from GLUT so a test can drive it with its
// own clock.
#pragma once

#include <cstdint>
#include <functional>

struct ofFrameClock {
    std::function<uint64_t()> nowMillis;   // whole milliseconds of the elapsed-time clock
    std::function<void(int)> sleepMillis;  // called with 0 too: a zero sleep is still a sleep
};

struct ofFramePacer {
    int periodMillis = 0;  // 0: no frame rate set, no pacing
    uint64_t prevMillis = 0;

    void setFrameRate(int framesPerSecond);
    // How long the idle step sleeps before its update, or -1 for no sleep.
    int sleepBeforeUpdate(uint64_t nowMillis, uint64_t framesDrawn) const;
};

// One idle step: sleep as paced, note the time, run one update, ask for one redraw. A late frame
// is not made up for.
void ofRunIdleStep(ofFramePacer& pacer, const ofFrameClock& clock, uint64_t framesDrawn,
                   const std::function<void()>& update, const std::function<void()>& requestRedraw);
