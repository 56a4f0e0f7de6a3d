// The laser's colour: the show file's and the live stream's, by default the scope's green.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using LaserColour = std::array<std::uint8_t, 3>;  // red, green, blue

// The scope's trace at full light.
LaserColour defaultLaserColour();
// Six hex digits RRGGBB; false, `colour` untouched, for anything else.
bool parseLaserColour(const std::string& text, LaserColour& colour);
// "52ff61"
std::string laserColourText(const LaserColour& colour);
