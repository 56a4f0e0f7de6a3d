#include "picture.h"

#include <algorithm>

ScopePicture makeScopePicture(int size, const Persistence& p, bool graticule) {
    ScopePicture pic;
    pic.persistence = p;
    pic.graticule = graticule;
    pic.screen = makeBeamScreen(size);
    beamToRgb(pic.screen, p.exposure, graticule, pic.rgb);
    return pic;
}

void resizeScopePicture(ScopePicture& picture, int size) {
    if (picture.screen.size == size) return;
    picture.screen = makeBeamScreen(size);
    beamToRgb(picture.screen, picture.persistence.exposure, picture.graticule, picture.rgb);
}

void advancePicture(ScopePicture& picture, const float* frames, std::size_t count, float elapsedSeconds) {
    advancePhosphor(picture.screen, picture.persistence, frames, count, elapsedSeconds, picture.last, picture.hasLast);
    beamToRgb(picture.screen, picture.persistence.exposure, picture.graticule, picture.rgb);
}

SquareView squareView(int windowWidth, int windowHeight) {
    SquareView v;
    v.side = std::max(0, std::min(windowWidth, windowHeight));
    v.x = (windowWidth - v.side) / 2;
    v.y = (windowHeight - v.side) / 2;
    return v;
}
