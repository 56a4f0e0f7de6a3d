// Command-line options of zefo-scope. Parsing is a pure function so it can be tested without a
// window or a sound card.
#pragma once

#include "beam/look.h"
#include "beam/phosphor.h"
#include "laser/points/colour.h"
#include "laser/points/path_points.h"
#include "laser/target.h"

#include <string>
#include <vector>

struct ScopeOptions {
    int device = -1;          // -1: the default input device
    bool list = false;
    int size = 640;           // pixels a side
    int persistenceMs = DEFAULT_PERSISTENCE_MS;
    bool graticule = false;
    BeamLook look;
    bool help = false;
    bool version = false;
    bool monitor = false;     // what the default output plays
    std::string file;         // a sound file to play and show; empty: capture
    bool loop = false;        // the file again and again
    // What the scope draws, streamed to a laser DAC too.
    bool laser = false;
    LaserTarget laserTarget;
    bool laserList = false;   // print the DACs heard and exit
    int laserPps = DEFAULT_PATH_PPS;
    LaserColour laserColour = defaultLaserColour();
    double laserSize = 1.0;
    bool laserArmed = false;  // lit from the start rather than blacked out
};

struct ScopeOptionsResult {
    ScopeOptions options;
    std::string error;  // empty when the arguments were good
};

ScopeOptionsResult parseScopeOptions(const std::vector<std::string>& args);
// With the beam's default for a window of `size`.
std::string scopeUsage(int size = ScopeOptions{}.size);
