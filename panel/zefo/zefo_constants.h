// zefo's side of the panel: its inputs, its announcement and the picture of its figure.
#pragma once

#include "core/controls.h"

#include <chrono>
#include <cstddef>

namespace panel {

constexpr int DEFAULT_OSC_PORT = CONTROLLER_PORT;  // where zefo announces its inputs
constexpr const char* LOOPBACK = "127.0.0.1";

// The XY pad moves these two inputs: across, then up.
constexpr const char* XY_ACROSS = "zefo_param1";
constexpr const char* XY_UP = "zefo_param3";

// Announced names are outside input.
constexpr std::size_t MAX_NAME_BYTES = 64;
constexpr std::size_t MAX_NAMES = 64;
constexpr const char* NAME_FORBIDDEN = " #*,/?[]{}";

// zefo's own inputs: what each does, and the values that shape the figure. The ratio is value / 3,
// held at 0.05 below 0.15 (zefo's default 0.1 among them), an ellipse at 1.5 and broken past it;
// the pen offset is an affine map of the value that changes sign near -0.34, so the star (-0.40)
// needs negative values; a gain is value / 3 + 0.1.
struct InputRange {
    const char* name;
    const char* meaning;
    double min, max;
};
constexpr InputRange ZEFO_INPUTS[] = {
    {"zefo_param1", "lobes", 0.1, 1.5},
    {"zefo_param2", "pen offset", -2.5, 2.5},
    {"zefo_param3", "X gain", 0.0, 3.0},
    {"zefo_param4", "Y gain", 0.0, 3.0},
};
// Any other announced name.
constexpr double VALUE_MIN = 0.0;
constexpr double VALUE_MAX = 3.0;

// The announcement is small; a flood of them may hold no more than this while waiting.
constexpr std::size_t MAX_QUEUED_OSC_BYTES = 4u << 20;
constexpr std::chrono::milliseconds OSC_POLL{10};
constexpr std::chrono::seconds STATUS_EVERY{1};
// An announcement that changes nothing refreshes the viewers' "heard" at most this often.
constexpr std::chrono::seconds HEARD_REFRESH_EVERY{1};

// zefo announces every 101 frames at 20 a second; missing two announcements means it is gone.
constexpr std::chrono::milliseconds ANNOUNCE_PERIOD{5050};
constexpr std::chrono::milliseconds NOT_HEARD_AFTER = 2 * ANNOUNCE_PERIOD;

// The picture: 80 ms of the figure (four turns at 50 Hz), every second frame.
constexpr int FIGURE_FRAMES = 3840;
constexpr int FIGURE_STRIDE = 2;

} // namespace panel
