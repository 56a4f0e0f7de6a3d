// What the scope shows: the shared beam picture, faded like a phosphor by the time between
// frames. No window or sound card is needed, so all of it can be tested directly.
#pragma once

#include "beam/beam.h"
#include "beam/look.h"
#include "beam/phosphor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct ScopePicture {
    Persistence persistence;
    bool graticule = false;
    BeamLook look;  // the spot follows the picture's size unless given
    BeamScreen screen;
    BeamGlow glow;
    BeamPoint last;
    bool hasLast = false;
    std::vector<std::uint8_t> rgb;  // beamToRgb's layout, refreshed by advancePicture
};

// The sharp beam without a look; a glow should be the persistence's too.
ScopePicture makeScopePicture(int size, const Persistence& p, bool graticule, const BeamLook& look = {0.f, 0.f});
// Square side change (a resized window): a fresh screen at the new size, the beam's position kept.
void resizeScopePicture(ScopePicture& picture, int size);
// One displayed frame: fade by the time since the previous one, then draw the new frames
// (interleaved stereo, joined to the previous frame's last sample) and refresh `rgb`.
void advancePicture(ScopePicture& picture, const float* frames, std::size_t count, float elapsedSeconds);

// Where the square picture sits in a window: centred, its side the window's shorter side.
// x and y count from the window's top-left corner.
struct SquareView {
    int x = 0, y = 0, side = 0;
};
SquareView squareView(int windowWidth, int windowHeight);
