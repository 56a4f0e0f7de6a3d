/*
 * Keeps the scope's picture: builds the screen, its glow and the bytes to show for a given size,
 * advances them by one frame at a time, and places the square in a window.
 */
#include "scope/picture.h"

#include <algorithm>

namespace {

// The spot depends on the size, so screen, glow and rgb are rebuilt together and always match.
void makeScreen(ScopePicture& pic, int size) {
    const float spot = lookSpot(pic.look, size);
    pic.screen = makeBeamScreen(size, spot);
    pic.glow = makeBeamGlow(size, spot, pic.look.glow);
    beamToRgb(pic.screen, pic.persistence.exposure, pic.graticule, pic.rgb);
}

} // namespace

ScopePicture makeScopePicture(int size, const Persistence& p, bool graticule, const BeamLook& look) {
    ScopePicture pic;
    pic.persistence = p;
    pic.graticule = graticule;
    pic.look = look;
    makeScreen(pic, size);
    return pic;
}

void resizeScopePicture(ScopePicture& picture, int size) {
    // At an unchanged size the light on the screen is kept.
    if (picture.screen.size != size) makeScreen(picture, size);
}

void advancePicture(ScopePicture& picture, const float* frames, std::size_t count, float elapsedSeconds) {
    advancePhosphor(picture.screen, picture.persistence, frames, count, elapsedSeconds, picture.last, picture.hasLast);
    shownToBytes(picture.screen, picture.glow, picture.persistence.exposure, picture.graticule, false, picture.rgb);
}

SquareView squareView(int windowWidth, int windowHeight) {
    SquareView v;
    v.side = std::max(0, std::min(windowWidth, windowHeight));
    // An 800 x 600 window gives side 600, x 100 and y 0.
    v.x = (windowWidth - v.side) / 2;
    v.y = (windowHeight - v.side) / 2;
    return v;
}
