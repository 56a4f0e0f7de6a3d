// One tick of the scope's clock, apart from the window so a test can drive it: what came since
// the last tick goes into the picture, and the window is told whether there is anything new to
// show. A dark screen with no new sound is left alone, so an idle scope draws nothing.
#pragma once

#include "capture.h"
#include "picture.h"
#include "ring.h"

#include <cstddef>
#include <vector>

// What one tick may draw: a tenth of a second. When ticks come slower than that, the oldest
// samples give way.
constexpr std::size_t kMaxFramesPerTick = kCaptureRate / 10;

struct ScopeTick {
    std::vector<float> samples = std::vector<float>(2 * kMaxFramesPerTick);
    bool lit = false;  // light is left on the screen, still fading
};

// Fits the picture to `side` pixels, takes the waiting samples (none while paused: the trace
// fades as it would with the sound gone) and advances the picture by `elapsedSeconds`.
// Returns whether the picture changed.
bool advanceScopeTick(ScopePicture& picture, ScopeTick& tick, SampleRing& ring, int side, bool paused,
                      float elapsedSeconds);

// A picture of sound that no longer comes would pass for a live one.
void clearScopePicture(ScopePicture& picture, ScopeTick& tick);
