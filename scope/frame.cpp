#include "frame.h"

#include <algorithm>
#include <cstdint>

bool advanceScopeTick(ScopePicture& picture, ScopeTick& tick, SampleRing& ring, int side, bool paused,
                      float elapsedSeconds) {
    const bool resized = picture.screen.size != side;
    if (resized) {
        resizeScopePicture(picture, side);
        tick.lit = false;
    }
    if (paused) ring.discardWaiting();
    const std::uint64_t droppedBefore = ring.dropped();
    const std::size_t n = ring.take(tick.samples.data(), tick.samples.size() / 2);
    // Across frames given up (drawing fell behind, or paused) the beam would draw a line the
    // sound never took.
    if (paused || ring.dropped() != droppedBefore) picture.hasLast = false;
    if (n == 0 && !tick.lit) return resized;
    advancePicture(picture, tick.samples.data(), n, elapsedSeconds);
    // The fade ends each pixel at exactly zero, so a dark screen stays as it is.
    const auto& energy = picture.screen.energy;
    tick.lit = std::any_of(energy.begin(), energy.end(), [](float e) { return e != 0.f; });
    return true;
}

void clearScopePicture(ScopePicture& picture, ScopeTick& tick) {
    picture.screen = makeBeamScreen(picture.screen.size, picture.screen.spot);
    picture.hasLast = false;
    beamToRgb(picture.screen, picture.persistence.exposure, picture.graticule, picture.rgb);
    tick.lit = false;
}
