#pragma once
// A show's settings in one call, for the tests of the ILDA bytes and of zefo-render's ILDA job.

#include "render/ilda/ilda.h"

inline IldaSettings settingsOf(int format, int fps, int pps, IldaColour colour = DEFAULT_ILDA_COLOUR) {
    IldaSettings s;
    s.format = format;
    s.fps = fps;
    s.pps = pps;
    s.colour = colour;
    return s;
}
