// The beam's look as zefo-render and zefo-scope both take it on the command line.
#pragma once

#include "beam/glow.h"

#include <string>

struct BeamLook {
    float spot = -1.f;  // pixels; below 0: defaultBeamSpot of the picture's size
    float glow = DEFAULT_BEAM_GLOW;
};

float lookSpot(const BeamLook& look, int size);

// Takes "--beam" or "--glow" and its value; empty when good, else the usage error.
std::string parseLookOption(const std::string& name, const std::string& value, BeamLook& look);
// What --help says of each, with the default spot for that size.
std::string beamOptionMeaning(int size);
std::string glowOptionMeaning();
