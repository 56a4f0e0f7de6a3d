// A stereo path as points at a point rate, as a laser projector takes them: point j is the path at
// time j / pps, on the straight line between the two samples around it (as the scope's picture
// joins them), X from the left channel and Y from the right, full scale to +-32767 with Y up.
// The show file and the live laser stream take their points from here, so both are the same.
#pragma once

#include <cmath>
#include <cstdint>

constexpr int PATH_FULL_SCALE = 32767;
// The ILDA test pattern's rate; galvanometers of laser projectors run from about 1k to 100k.
constexpr int DEFAULT_PATH_PPS = 30000;
constexpr int MIN_PATH_PPS = 1000;
constexpr int MAX_PATH_PPS = 100000;

// Sample values to a coordinate: v x 32767 rounded half away from zero (a half added or taken,
// then cut); beyond full scale at the edge, not a number at the centre.
inline std::int16_t pathCoordinate(double v) {
    if (!(std::abs(v) <= 1.0)) v = std::isnan(v) ? 0.0 : std::copysign(1.0, v);
    const double scaled = v * PATH_FULL_SCALE;
    return static_cast<std::int16_t>(scaled + std::copysign(0.5, scaled));
}

// Off the screen, or not a number: a point the beam must not light, as the picture leaves it dark.
inline bool pathOnScreen(double x, double y) { return std::abs(x) <= 1.0 && std::abs(y) <= 1.0; }

// Where the next point falls among the samples: sample position j x rate / pps = below + over /
// pps, sample `below` plus over x (1 / pps) of the step to the next.
struct PathCursor {
    int pps = 0, rate = 0;
    std::int64_t point = 0;          // the next point
    std::int64_t below = 0;          // the sample at or before its time
    std::int64_t over = 0;           // how far past it, in 1/pps of a sample period
    std::int64_t taken = 0;          // samples taken so far
    float held[2] = {0.f, 0.f};      // the last of them
};

inline PathCursor makePathCursor(int pps, int rate) {
    PathCursor c;
    c.pps = pps;
    c.rate = rate;
    return c;
}

// Points up to the time of the last of `samples` samples: every one has both samples around it.
inline std::int64_t pathPointsReady(std::int64_t samples, int pps, int rate) {
    return samples < 1 ? 0 : (samples - 1) * pps / rate + 1;
}

// Calls emit(j, x, y) for the points from c.point up to `until` (at most pathPointsReady of the
// samples so far), x and y the path in sample units. `samples` holds the interleaved stereo
// samples from sample `first` on, the one before it is c.held.
template <class Emit>
inline void forEachPathPoint(PathCursor& c, const float* samples, std::int64_t first, std::int64_t until, Emit&& emit) {
    const int pps = c.pps;
    const std::int64_t whole = c.rate / pps, part = c.rate % pps;
    const double step = 1.0 / pps;
    const float held[2] = {c.held[0], c.held[1]};
    std::int64_t below = c.below, over = c.over;
    for (std::int64_t j = c.point; j < until; ++j) {
        const float* a = below < first ? held : samples + (below - first) * 2;
        double x = a[0], y = a[1];
        if (over != 0) {
            const float* b = samples + (below + 1 - first) * 2;
            const double t = static_cast<double>(over) * step;
            x += (static_cast<double>(b[0]) - x) * t;
            y += (static_cast<double>(b[1]) - y) * t;
        }
        emit(j, x, y);
        below += whole;
        over += part;
        if (over >= pps) {
            over -= pps;
            ++below;
        }
    }
    c.below = below;
    c.over = over;
    if (until > c.point) c.point = until;
}

// After the caller has taken `count` samples (count > 0) and emitted what they complete.
inline void takePathSamples(PathCursor& c, const float* samples, std::int64_t count) {
    c.held[0] = samples[(count - 1) * 2];
    c.held[1] = samples[(count - 1) * 2 + 1];
    c.taken += count;
}
