/*
 * Checks the ILDA options one at a time, then checks them together against the render's length.
 * Both functions answer with an error line, or with an empty string when there is nothing to
 * object to. parseIldaOption stores one value a call; ildaLengthError needs the final settings,
 * because the points in a frame depend on pps and fps together.
 */
#include "render/ilda_options.h"

#include "cli/cli.h"
#include "cli/excerpt.h"
#include "laser/points/colour.h"
#include "core/figure.h"
#include "render/score/render.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

std::string bad(const std::string& option, const std::string& value, const std::string& why) {
    return option + " " + quotedExcerpt(value) + ": " + why;
}

} // namespace

std::string parseIldaOption(const std::string& name, const std::string& value, IldaSettings& settings) {
    long n = 0;
    if (name == "--ilda-format") {
        // The text itself is compared, so "01" or "1x" is refused and atoi below sees only an
        // accepted number.
        if (value != std::to_string(ILDA_FORMAT_INDEXED) && value != std::to_string(ILDA_FORMAT_TRUE))
            return bad(name, value, "1 (the 64-colour palette) or 5 (true colour) expected");
        settings.format = std::atoi(value.c_str());
    } else if (name == "--ilda-fps") {
        if (!cli::parseWhole(value, 1, MAX_ILDA_FPS, n))
            return bad(name, value, "a whole number of frames a second from 1 to " + std::to_string(MAX_ILDA_FPS) + " expected");
        settings.fps = static_cast<int>(n);
    } else if (name == "--ilda-pps") {
        if (!cli::parseWhole(value, MIN_ILDA_PPS, MAX_ILDA_PPS, n))
            return bad(name, value, "a whole number of points a second from " + std::to_string(MIN_ILDA_PPS) + " to " +
                                        std::to_string(MAX_ILDA_PPS) + " expected");
        settings.pps = static_cast<int>(n);
    } else if (name == "--ilda-colour") {
        if (!parseLaserColour(value, settings.colour))
            return bad(name, value, "six hex digits RRGGBB expected, as " + ildaColourText(DEFAULT_ILDA_COLOUR));
    }
    return {};
}

std::string ildaLengthError(const IldaSettings& s, double seconds, const std::string& secondsText) {
    // Points a frame, rounded up; fps must be at least 1 here. With a limit of 65535, 100000
    // points a second at 1 frame a second is too many, and least becomes 2, which gives 50000 a
    // frame.
    if (const std::int64_t perFrame = (s.pps + s.fps - 1) / s.fps; perFrame > ILDA_MAX_RECORDS) {
        const int least = (s.pps + ILDA_MAX_RECORDS - 1) / ILDA_MAX_RECORDS;
        return bad("--ilda-fps", std::to_string(s.fps),
                   "at " + std::to_string(s.pps) + " points a second a frame would hold over " + std::to_string(ILDA_MAX_RECORDS) +
                       " points; " + std::to_string(least) + " frames a second or more expected");
    }
    const std::int64_t samples = frameCount(seconds);
    if (samples < 1) return bad("--seconds", secondsText, "shorter than a sample: no point for the ILDA file");
    // Past the last frame an ILDA file can number, whatever the rates: checked before counting exactly.
    const double longest = static_cast<double>(ILDA_MAX_RECORDS) / s.fps;
    // The extra second leaves lengths near the limit to the exact count. At 30 frames a second and
    // a limit of 65535, longest is 2184.5 s.
    if (seconds > longest + 1.0 || ildaFrameCount(samples, s.fps, s.pps) > ILDA_MAX_RECORDS) {
        char most[64];
        std::snprintf(most, sizeof most, "%.6g", longest);
        return bad("--seconds", secondsText, "an ILDA file holds at most " + std::to_string(ILDA_MAX_RECORDS) + " frames, " +
                                                 most + " s at " + std::to_string(s.fps) + " frames a second");
    }
    return {};
}
