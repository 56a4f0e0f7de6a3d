// The beam's look as zefo-render and zefo-scope both take it on the command line.
#pragma once

#include "beam/look.h"

#include <string>

// Takes "--beam" or "--glow" and its value; empty when good, else the usage error.
std::string parseLookOption(const std::string& name, const std::string& value, BeamLook& look);
// What --help says of each, with the default spot for that size.
std::string beamOptionMeaning(int size);
std::string glowOptionMeaning();
