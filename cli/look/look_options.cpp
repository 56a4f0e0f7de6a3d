/*
 * Checks and stores the two beam look options and words their help, taking the limits and defaults
 * from the beam constants so that errors and help quote the same ranges.
 */
#include "cli/look/look_options.h"

#include "beam/beam.h"
#include "beam/glow.h"
#include "cli/cli.h"

#include <cmath>
#include <cstdio>

namespace {

std::string number(float v) {
    char text[32];
    // %g drops trailing zeros, so 0.5 shows as "0.5" and 2 as "2".
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

} // namespace

std::string parseLookOption(const std::string& name, const std::string& value, BeamLook& look) {
    // Any name other than --beam is handled as the glow, so the caller must pass only those two.
    const bool spot = name == "--beam";
    const float top = spot ? MAX_BEAM_SPOT : MAX_BEAM_GLOW;
    float v = 0.f;
    // Written as a negated range so that nan, which fails every comparison, is refused; look stays
    // unchanged on an error.
    if (!cli::parseFloat(value, v) || !(v >= 0.f && v <= top))
        return name + " '" + value + "': " +
               (spot ? "a number of pixels from 0 to " : "a share of the light from 0 to ") + number(top) + " expected";
    (spot ? look.spot : look.glow) = v;
    return {};
}

std::string beamOptionMeaning(int size) {
    // Rounded as shown; the spot drawn is the exact share of the size.
    char spot[32];
    std::snprintf(spot, sizeof spot, "%.2f", static_cast<double>(defaultBeamSpot(size)));
    return "spot width (standard deviation), 0 to " + number(MAX_BEAM_SPOT) + " pixels (default " + spot + " at " +
           std::to_string(size) + " pixels)";
}

std::string glowOptionMeaning() {
    return "light share in a halo, 0 to " + number(MAX_BEAM_GLOW) + "; --beam 0 --glow 0: the old beam (default " +
           number(DEFAULT_BEAM_GLOW) + ")";
}
