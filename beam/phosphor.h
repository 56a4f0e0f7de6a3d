// The phosphor between displayed frames: how the beam's light fades, one law for the live scope
// and the rendered video, so both show the same look frame for frame.
#pragma once

#include "beam/beam.h"
#include "beam/rows.h"

#include <cstddef>
#include <vector>

// Time for an unplayed trace to fade out, in milliseconds.
constexpr int DEFAULT_PERSISTENCE_MS = 1000;
constexpr int MIN_PERSISTENCE_MS = 1, MAX_PERSISTENCE_MS = 60000;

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
    // The most light a pixel keeps: the ceiling, raised by what the glow takes from the pixel
    // itself, so its core can still burn white.
    float hold = 0.f;
    float timeConstant = 0.f;  // seconds for the light to fall to 1/e
};

// A pixel at full brightness falls below kDarkByte within `seconds`, with a margin left for
// the frame period and the capture's latency. glow as makeBeamGlow's.
Persistence makePersistence(float seconds, float exposure = 1.f, float glow = 0.f);
float fadeFactor(const Persistence& p, float elapsedSeconds);

// One displayed frame's light: faded by the time since the previous frame, then the new frames
// drawn (interleaved stereo, joined to `last` once `hasLast`), then held between black and
// p.hold. Show it with beamToRgb at p.exposure.
void advancePhosphor(BeamScreen& screen, const Persistence& p, const float* frames, std::size_t count,
                     float elapsedSeconds, BeamPoint& last, bool& hasLast);
// Per row of a screen, whether it may hold light: a row marked 0 holds none, and the passes over
// the screen skip it, to the bit the same. Most of a video's rows are dark most of the time.
using LitRows = std::vector<char>;

// The same with the fade and the hold in bands of rows across `team`; `lit`, when given, kept up
// to date (a size other than the screen's: all rows may be lit).
void advancePhosphor(BeamScreen& screen, const Persistence& p, const float* frames, std::size_t count,
                     float elapsedSeconds, BeamPoint& last, bool& hasLast, RowTeam& team, LitRows* lit = nullptr);
