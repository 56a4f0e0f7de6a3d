/*
 * Converts the laser's colour between float channels, three bytes and six hex digits.
 */
#include "laser/points/colour.h"

#include "beam/beam.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Clamped before the cast, so values out of range end at 0 or 255 rather than wrapping; 0.5 gives
// 128.
std::uint8_t channelByte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); }

} // namespace

LaserColour defaultLaserColour() {
    return {channelByte(BEAM_GREEN[0]), channelByte(BEAM_GREEN[1]), channelByte(BEAM_GREEN[2])};
}

bool parseLaserColour(const std::string& text, LaserColour& colour) {
    // Checked first because strtoul alone would also take a sign, leading blanks or a 0x prefix.
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    const unsigned long rgb = std::strtoul(text.c_str(), nullptr, 16);
    // Each cast keeps the low byte, so 52ff61 splits into 52, ff and 61.
    colour = {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb)};
    return true;
}

std::string laserColourText(const LaserColour& colour) {
    char text[7];
    std::snprintf(text, sizeof text, "%02x%02x%02x", colour[0], colour[1], colour[2]);
    return text;
}
