/*
 * Turns a frame rate into a whole-millisecond period and sleeps off what is left of it before each
 * update.
 */
#include "kit/window/ofFramePacer.h"

void ofFramePacer::setFrameRate(int framesPerSecond) {
    // 60 frames a second gives 16 ms; above 1000 the division gives 0, which means no pacing.
    periodMillis = framesPerSecond > 0 ? 1000 / framesPerSecond : 0;
}

int ofFramePacer::sleepBeforeUpdate(uint64_t nowMillis, uint64_t framesDrawn) const {
    if (framesDrawn == 0 || periodMillis <= 0) return -1;
    const int64_t gap = static_cast<int64_t>(nowMillis - prevMillis);
    if (gap > periodMillis) return -1;
    return static_cast<int>(periodMillis - gap);
}

void ofRunIdleStep(ofFramePacer& pacer, const ofFrameClock& clock, uint64_t framesDrawn,
                   const std::function<void()>& update, const std::function<void()>& requestRedraw) {
    const int sleepFor = pacer.sleepBeforeUpdate(clock.nowMillis(), framesDrawn);
    if (sleepFor >= 0) clock.sleepMillis(sleepFor);
    // Read again after the sleep, so the next gap includes this update's own running time.
    pacer.prevMillis = clock.nowMillis();
    update();
    requestRedraw();
}
