#pragma once
// A value from outside held to its range: the LFOs' and the followers' fields, from the page, a
// cues file or OSCQuery, each said in one line when it was held.

#include <cmath>

namespace panel {

// clipped tells whether the value was held, so one line can say so.
struct Clipped {
    double value;
    bool clipped;
};

// Anything that is not a finite number gives the fallback.
inline Clipped clipTo(double v, double low, double high, double fallback) {
    if (!std::isfinite(v)) return {fallback, true};
    if (v < low) return {low, true};
    if (v > high) return {high, true};
    return {v, false};
}

} // namespace panel
