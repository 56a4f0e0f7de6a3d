// What the scope shows: the shared beam picture, faded like a phosphor by the time between
// frames. No window or sound card is needed, so all of it can be tested directly.
#pragma once

#include "beam.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Brightness bounds of the beam's colour curve, found by asking the curve itself, so the fade
// keeps its promise whatever the curve looks like.
struct BeamLevels {
    float black;    // below this energy a pixel is (0, 0, 0)
    float dark;     // below this every channel is under kDarkByte
    float ceiling;  // at or above this a pixel is as bright as it gets
};
constexpr int kDarkByte = 16;
BeamLevels findBeamLevels(float exposure);

struct Persistence {
    float exposure = 1.f;
    BeamLevels levels{};
    float timeConstant = 0.f;  // seconds for the light to fall to 1/e
};

// A pixel at full brightness falls below kDarkByte within `seconds`, with a margin left for
// the frame period and the capture's latency.
Persistence makePersistence(float seconds, float exposure = 1.f);
float fadeFactor(const Persistence& p, float elapsedSeconds);

struct ScopePicture {
    Persistence persistence;
    bool graticule = false;
    BeamScreen screen;
    BeamPoint last;
    bool hasLast = false;
    std::vector<std::uint8_t> rgb;  // beamToRgb's layout, refreshed by advancePicture
};

ScopePicture makeScopePicture(int size, const Persistence& p, bool graticule);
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
