#include "spot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// exp and erf as plain arithmetic, so the loops over a row vectorise; a few parts in ten million
// off, far below anything the picture shows.

// x <= 0.
inline float expNegative(float x) {
    x = std::max(x, -80.f);
    const float z = x * 1.44269504f;  // log2(e)
    const float whole = static_cast<float>(static_cast<int>(z - 0.5f));
    const float f = z - whole;  // [-0.5, 0.5]
    float p = 1.33335581e-3f;
    p = p * f + 9.61812911e-3f;
    p = p * f + 5.55041087e-2f;
    p = p * f + 2.40226507e-1f;
    p = p * f + 6.93147181e-1f;
    p = p * f + 1.f;
    const std::int32_t bits = (static_cast<std::int32_t>(whole) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// Abramowitz and Stegun 7.1.26, within 1.5e-7.
inline float erfApprox(float x) {
    const float a = std::fabs(x);
    const float t = 1.f / (1.f + 0.3275911f * a);
    float p = 1.061405429f;
    p = p * t - 1.453152027f;
    p = p * t + 1.421413741f;
    p = p * t - 0.284496736f;
    p = p * t + 0.254829592f;
    const float y = 1.f - p * t * expNegative(-a * a);
    return std::copysign(y, x);
}

// Shorter than this share of the spot, a step is a still spot at its middle: the two error
// functions would cancel to rounding.
constexpr float kStillShare = 0.02f;

// One row of pixels around the segment: columns first .. first + count - 1.
struct Span {
    int row, first, count;
};

struct Stroke {
    std::vector<Span> spans;
    std::vector<float> light;
};

// Drawing is not shared across threads; each keeps its own scratch, grown once.
thread_local Stroke stroke;

// Columns whose centres lie within `reach` of the segment on the line at height y. The shape is
// convex, so the union of its end discs and its band is one interval.
bool capsuleRow(float y, float x0, float y0, float ux, float uy, float length, float reach, float& lo, float& hi) {
    lo = INFINITY;
    hi = -INFINITY;
    auto unite = [&](float a, float b) {
        lo = std::min(lo, std::min(a, b));
        hi = std::max(hi, std::max(a, b));
    };
    for (const float end : {0.f, length}) {
        const float ex = x0 + end * ux, ey = y0 + end * uy;
        const float h2 = reach * reach - (y - ey) * (y - ey);
        if (h2 >= 0.f) unite(ex - std::sqrt(h2), ex + std::sqrt(h2));
    }
    // The band: 0 <= t <= length and |d| <= reach, both linear in x on this line.
    const float ry = y - y0;
    float a = -INFINITY, b = INFINITY;
    auto within = [&](float slope, float offset, float from, float to) {
        // from <= offset + slope * (x - x0) <= to
        if (slope == 0.f) {
            if (offset < from || offset > to) a = INFINITY;
            return;
        }
        float p = (from - offset) / slope, q = (to - offset) / slope;
        if (p > q) std::swap(p, q);
        a = std::max(a, x0 + p);
        b = std::min(b, x0 + q);
    };
    within(ux, ry * uy, 0.f, length);
    within(-uy, ry * ux, -reach, reach);
    if (a <= b) unite(a, b);
    return lo <= hi;
}

float sum(const std::vector<float>& v) {
    float part[4] = {};
    const std::size_t n = v.size(), whole = n / 4 * 4;
    for (std::size_t i = 0; i < whole; i += 4)
        for (int k = 0; k < 4; ++k) part[k] += v[i + static_cast<std::size_t>(k)];
    for (std::size_t i = whole; i < n; ++i) part[0] += v[i];
    return (part[0] + part[1]) + (part[2] + part[3]);
}

} // namespace

float drawnSpot(const BeamScreen& s) { return std::max(s.spot, MIN_BEAM_SPOT); }

void addSweptSpot(BeamScreen& s, float x0, float y0, float dx, float dy, float energy) {
    const float sigma = drawnSpot(s);
    const float reach = kSpotReach * sigma;
    float length = std::hypot(dx, dy);
    const bool still = length < kStillShare * sigma;
    float ux = 1.f, uy = 0.f;
    if (still) {
        x0 += 0.5f * dx;
        y0 += 0.5f * dy;
        length = 0.f;
    } else {
        ux = dx / length;
        uy = dy / length;
    }
    const float across = -0.5f / (sigma * sigma);           // exp(across d^2)
    const float along = 1.f / (sigma * std::sqrt(2.f));      // erf(along t)

    stroke.spans.clear();
    stroke.light.clear();
    const float top = std::min(y0, y0 + length * uy) - reach, bottom = std::max(y0, y0 + length * uy) + reach;
    const int firstRow = static_cast<int>(std::ceil(top - 0.5f)), lastRow = static_cast<int>(std::floor(bottom - 0.5f));
    for (int row = firstRow; row <= lastRow; ++row) {
        const float y = static_cast<float>(row) + 0.5f;
        float lo, hi;
        if (!capsuleRow(y, x0, y0, ux, uy, length, reach, lo, hi)) continue;
        const int first = static_cast<int>(std::ceil(lo - 0.5f)), last = static_cast<int>(std::floor(hi - 0.5f));
        if (last < first) continue;
        const int count = last - first + 1;
        const std::size_t at = stroke.light.size();
        stroke.light.resize(at + static_cast<std::size_t>(count));
        float* out = stroke.light.data() + at;
        // t along the segment and d across it at the first pixel's centre, then a pixel on.
        const float rx = static_cast<float>(first) + 0.5f - x0, ry = y - y0;
        const float t0 = rx * ux + ry * uy, d0 = ry * ux - rx * uy;
        if (still) {
            for (int i = 0; i < count; ++i) {
                const float t = t0 + static_cast<float>(i) * ux, d = d0 - static_cast<float>(i) * uy;
                out[i] = expNegative(across * (d * d + t * t));
            }
        } else {
            for (int i = 0; i < count; ++i) {
                const float t = t0 + static_cast<float>(i) * ux, d = d0 - static_cast<float>(i) * uy;
                out[i] = expNegative(across * d * d) * (erfApprox(along * t) + erfApprox(along * (length - t)));
            }
        }
        stroke.spans.push_back({row, first, count});
    }
    const float total = sum(stroke.light);
    if (!(total > 0.f)) return;
    const float scale = energy / total;
    const int n = s.size;
    const float* from = stroke.light.data();
    for (const Span& span : stroke.spans) {
        const float* light = from;
        from += span.count;
        if (span.row < 0 || span.row >= n) continue;
        const int a = std::max(span.first, 0), b = std::min(span.first + span.count, n);
        float* line = s.energy.data() + static_cast<std::size_t>(span.row) * static_cast<std::size_t>(n);
        for (int c = a; c < b; ++c) line[c] += scale * light[c - span.first];
    }
}
