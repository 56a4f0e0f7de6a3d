// One tick of the scope's clock, apart from the window so a test can drive it: what came since
// the last tick goes into the picture, and the window is told whether there is anything new to
// show. A dark screen with no new sound is left alone, and so is a beam held still (silence)
// once its dot has settled, so an idle scope draws nothing.
#pragma once

#include "scope/capture.h"
#include "scope/picture.h"
#include "scope/ring.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// What one tick may draw: a tenth of a second. When ticks come slower than that, the oldest
// samples give way.
constexpr std::size_t kMaxFramesPerTick = kCaptureRate / 10;
// A longer wait for the next samples is sound that stopped coming, not a gap between the
// device's calls: a sound server may hand over 85 ms at once, and stall for half a second on a
// busy machine; a dot held through such a stall would otherwise be lit again and redrawn.
constexpr float kLongestGapSeconds = 1.f;

// A beam standing at one point, kept across ticks.
struct StillBeam {
    float seconds = 0.f;  // stood still up to the last samples, while the picture was drawn
    float unfed = 0.f;    // since samples last came
};

struct ScopeTick {
    std::vector<float> samples = std::vector<float>(2 * kMaxFramesPerTick);
    bool lit = false;  // light is left on the screen, still fading
    std::vector<std::uint8_t> shown;  // the picture before the last tick, to tell a change by
    StillBeam still;
};

// Whether every one of `count` interleaved stereo frames lies at `at`.
bool beamStandsAt(const float* frames, std::size_t count, BeamPoint at);

// How long a beam must stand at one point before its picture stops changing but for the jitter
// of each tick's length (how many samples came, how long it took): by then all light it left
// elsewhere has faded to black, and the point's own has settled.
float settleSeconds(const Persistence& p);

// Whether a tick `elapsed` seconds long leaves the picture as it is: the beam has stood still
// for `settle` seconds, sound coming (`fed`), and has not moved (`moved`: a sample elsewhere, or
// none shown while paused). A gap in the sound shorter than kLongestGapSeconds keeps it standing.
bool leaveStillPicture(StillBeam& s, bool fed, bool moved, float elapsed, float settle);

// Fits the picture to `side` pixels, takes the waiting samples (none while paused: the trace
// fades as it would with the sound gone) and advances the picture by `elapsedSeconds`.
// Returns whether the picture changed.
bool advanceScopeTick(ScopePicture& picture, ScopeTick& tick, SampleRing& ring, int side, bool paused,
                      float elapsedSeconds);

// A picture of sound that no longer comes would pass for a live one.
void clearScopePicture(ScopePicture& picture, ScopeTick& tick);
