// The beam's look: how wide its spot and how much of its light in a halo.
#pragma once

#include "beam/glow.h"

struct BeamLook {
    float spot = -1.f;  // pixels; below 0: defaultBeamSpot of the picture's size
    float glow = DEFAULT_BEAM_GLOW;
};

float lookSpot(const BeamLook& look, int size);
