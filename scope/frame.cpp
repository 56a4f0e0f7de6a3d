#include "scope/frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

bool beamStandsAt(const float* frames, std::size_t count, BeamPoint at) {
    for (std::size_t i = 0; i < count; ++i)
        if (frames[2 * i] != at.x || frames[2 * i + 1] != at.y) return false;
    return true;
}

float settleSeconds(const Persistence& p) {
    // The brightest light a pixel keeps, faded until it shows black.
    return p.timeConstant * std::max(0.f, std::log(p.hold / p.levels.black));
}

bool leaveStillPicture(StillBeam& s, bool fed, bool moved, float elapsed, float settle) {
    const bool held = s.seconds >= settle;
    if (moved) {
        s = {};
        return false;
    }
    if (fed) {
        // A sound server may hand over samples in bursts: the beam stood through the gap.
        if (!held) s.seconds += s.unfed + elapsed;
        s.unfed = 0.f;
        return held;
    }
    s.unfed += elapsed;
    if (s.unfed < kLongestGapSeconds) return held;
    // The sound has stopped coming: the point's light fades from here, a gap's time late rather
    // than dimmed at once.
    s = {};
    return false;
}

bool advanceScopeTick(ScopePicture& picture, ScopeTick& tick, SampleRing& ring, int side, bool paused,
                      float elapsedSeconds) {
    const bool resized = picture.screen.size != side;
    if (resized) {
        resizeScopePicture(picture, side);
        tick.lit = false;
        tick.still = {};
    }
    if (paused) ring.discardWaiting();
    const std::uint64_t droppedBefore = ring.dropped();
    // Paused, none is taken: the capture may have pushed some since the discard.
    const std::size_t n = paused ? 0 : ring.take(tick.samples.data(), tick.samples.size() / 2);
    const bool stands = n > 0 && picture.hasLast && beamStandsAt(tick.samples.data(), n, picture.last);
    // Across frames given up (drawing fell behind, or paused) the beam would draw a line the
    // sound never took; one that stands where it stood draws none.
    if (paused || (ring.dropped() != droppedBefore && !stands)) picture.hasLast = false;
    const bool moved = paused || (n > 0 && !stands);
    if (leaveStillPicture(tick.still, n > 0, moved, elapsedSeconds, settleSeconds(picture.persistence))) return false;
    if (n == 0 && !tick.lit) return resized;
    // Swapped, not copied: the next picture is written whole.
    std::swap(tick.shown, picture.rgb);
    advancePicture(picture, tick.samples.data(), n, elapsedSeconds);
    // The fade ends each pixel at exactly zero, so a dark screen stays as it is.
    const auto& energy = picture.screen.energy;
    tick.lit = std::any_of(energy.begin(), energy.end(), [](float e) { return e != 0.f; });
    return resized || picture.rgb != tick.shown;
}

void clearScopePicture(ScopePicture& picture, ScopeTick& tick) {
    picture.screen = makeBeamScreen(picture.screen.size, picture.screen.spot);
    picture.hasLast = false;
    beamToRgb(picture.screen, picture.persistence.exposure, picture.graticule, picture.rgb);
    tick.lit = false;
    tick.still = {};
}
