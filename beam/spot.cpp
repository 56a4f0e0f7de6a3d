#include "beam/spot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Up to this length in spot widths a step is drawn as a Gaussian stretched along it to the same
// spread (variance s^2 + L^2 / 12): steps in a row then sum to a line even to 0.3 %, as the swept
// form does exactly, for one exponential a pixel instead of three. Longer steps take the swept
// form itself.
constexpr float kShortShare = 2.f;

// exp for |x| < 80, within a few parts in a million: the library's costs more than a row.
// Written so that a loop of it runs on vectors: no library calls, no conversion to an integer.
inline float fastExp(float x) {
    x = x < -80.f ? -80.f : x;
    x = x > 80.f ? 80.f : x;
    const float z = x * 1.44269504f;  // log2(e)
    // Rounded to the nearest whole number by the float's own rounding, which leaves that number
    // in the low bits of `rounded`.
    constexpr float kRound = 12582912.f;  // 1.5 * 2^23
    constexpr std::int32_t kRoundBits = 0x4B400000;
    const float rounded = z + kRound;
    const float f = z - (rounded - kRound);  // [-0.5, 0.5]
    float p = 1.33335581e-3f;
    p = p * f + 9.61812911e-3f;
    p = p * f + 5.55041087e-2f;
    p = p * f + 2.40226507e-1f;
    p = p * f + 6.93147181e-1f;
    p = p * f + 1.f;
    std::int32_t whole;
    std::memcpy(&whole, &rounded, sizeof whole);
    const std::int32_t bits = (whole - kRoundBits + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// Abramowitz and Stegun 7.1.26, within 1.5e-7: arithmetic alone, so a row of it vectorises.
inline float fastErf(float x) {
    const float a = x < 0.f ? -x : x;
    const float t = 1.f / (1.f + 0.3275911f * a);
    float p = 1.061405429f;
    p = p * t - 1.453152027f;
    p = p * t + 1.421413741f;
    p = p * t - 0.284496736f;
    p = p * t + 0.254829592f;
    const float e = 1.f - p * t * fastExp(-a * a);
    return x < 0.f ? -e : e;
}

// exp(A i^2 + B i + C) for i = 0 .. count - 1: no pixel waits for the one before, so the row
// runs on vectors.
inline void gaussianRow(float* out, int count, float a, float b, float c) {
    for (int i = 0; i < count; ++i) {
        const float k = static_cast<float>(i);
        out[i] = fastExp((a * k + b) * k + c);
    }
}

// One row of pixels around the segment: columns first .. first + count - 1.
struct Span {
    int row, first, count;
};

// Steps' light before it is added: each step's spans and their light, one after another.
struct Step {
    std::size_t spans, light;  // where its first span and its light begin
    int top, bottom;           // its rows, ends included
    float scale;               // energy over the light's sum
};

struct Stroke {
    std::vector<Span> spans;
    std::vector<float> light;
    std::vector<Step> steps;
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

float sum(const float* v, std::size_t n) {
    float part[4] = {};
    const std::size_t whole = n / 4 * 4;
    for (std::size_t i = 0; i < whole; i += 4)
        for (int k = 0; k < 4; ++k) part[k] += v[i + static_cast<std::size_t>(k)];
    for (std::size_t i = whole; i < n; ++i) part[0] += v[i];
    return (part[0] + part[1]) + (part[2] + part[3]);
}

} // namespace

float drawnSpot(const BeamScreen& s) { return std::max(s.spot, MIN_BEAM_SPOT); }

namespace {

// Appends the step's spans and light to `st`, with its place in them; false when it lights nothing.
bool lightStep(float sigma, float x0, float y0, float dx, float dy, float energy, Stroke& st) {
    const float reach = kSpotReach * sigma;
    const float length = std::hypot(dx, dy);
    const bool stretched = length <= kShortShare * sigma;
    float ux = 1.f, uy = 0.f;
    if (length > 0.f) {
        ux = dx / length;
        uy = dy / length;
    }
    // exp(-across d^2) across the segment; along it erf(along t), or when stretched
    // exp(-alongSquare t^2) from its middle.
    const float across = 0.5f / (sigma * sigma);
    const float along = 1.f / (sigma * std::sqrt(2.f));
    const float alongSquare = 0.5f / (sigma * sigma + length * length / 12.f);
    const float curve = stretched ? -(uy * uy * across + ux * ux * alongSquare) : -(uy * uy * across);

    const std::size_t firstSpan = st.spans.size(), firstLight = st.light.size();
    const float top = std::min(y0, y0 + length * uy) - reach, bottom = std::max(y0, y0 + length * uy) + reach;
    const int firstRow = static_cast<int>(std::ceil(top - 0.5f)), lastRow = static_cast<int>(std::floor(bottom - 0.5f));
    for (int row = firstRow; row <= lastRow; ++row) {
        const float y = static_cast<float>(row) + 0.5f;
        float lo, hi;
        if (stretched) {
            // A short step's box is hardly bigger than its outline, and costs nothing to find.
            lo = std::min(x0, x0 + dx) - reach;
            hi = std::max(x0, x0 + dx) + reach;
        } else if (!capsuleRow(y, x0, y0, ux, uy, length, reach, lo, hi)) {
            continue;
        }
        const int first = static_cast<int>(std::ceil(lo - 0.5f)), last = static_cast<int>(std::floor(hi - 0.5f));
        if (last < first) continue;
        const int count = last - first + 1;
        const std::size_t at = st.light.size();
        st.light.resize(at + static_cast<std::size_t>(count));
        float* out = st.light.data() + at;
        // t along the segment and d across it at the first pixel's centre; a pixel on, they
        // change by ux and -uy.
        const float rx = static_cast<float>(first) + 0.5f - x0, ry = y - y0;
        const float t0 = rx * ux + ry * uy, d0 = ry * ux - rx * uy;
        if (stretched) {
            const float m0 = t0 - 0.5f * length;
            gaussianRow(out, count, curve, 2 * (d0 * uy * across - m0 * ux * alongSquare),
                        -(d0 * d0 * across + m0 * m0 * alongSquare));
        } else {
            gaussianRow(out, count, curve, 2 * d0 * uy * across, -(d0 * d0 * across));
            const float t = t0;
            for (int i = 0; i < count; ++i) {
                const float ti = t + static_cast<float>(i) * ux;
                out[i] *= fastErf(along * ti) + fastErf(along * (length - ti));
            }
        }
        st.spans.push_back({row, first, count});
    }
    const float total = sum(st.light.data() + firstLight, st.light.size() - firstLight);
    if (!(total > 0.f)) {
        st.spans.resize(firstSpan);
        st.light.resize(firstLight);
        return false;
    }
    st.steps.push_back({firstSpan, firstLight, firstRow, lastRow, energy / total});
    return true;
}

// Step k's light on rows [first, end).
void addStep(BeamScreen& s, const Stroke& st, std::size_t k, int first, int end) {
    const Step& step = st.steps[k];
    if (step.bottom < first || step.top >= end) return;
    const std::size_t last = k + 1 < st.steps.size() ? st.steps[k + 1].spans : st.spans.size();
    const float scale = step.scale;
    const int n = s.size;
    const float* from = st.light.data() + step.light;
    for (std::size_t i = step.spans; i < last; ++i) {
        const Span& span = st.spans[i];
        const float* light = from;
        from += span.count;
        if (span.row < first || span.row >= end) continue;
        const int a = std::max(span.first, 0), b = std::min(span.first + span.count, n);
        float* line = s.energy.data() + static_cast<std::size_t>(span.row) * static_cast<std::size_t>(n);
        for (int c = a; c < b; ++c) line[c] += scale * light[c - span.first];
    }
}

} // namespace

void addSweptSpot(BeamScreen& s, float x0, float y0, float dx, float dy, float energy) {
    stroke.spans.clear();
    stroke.light.clear();
    stroke.steps.clear();
    if (lightStep(drawnSpot(s), x0, y0, dx, dy, energy, stroke)) addStep(s, stroke, 0, 0, s.size);
}

void addSweptSpots(BeamScreen& s, const SweptStep* steps, std::size_t count, RowTeam& team, const RowWork& before,
                   const RowWork& after) {
    // A thread_local is not captured: the helpers reach the caller's through this reference.
    thread_local std::vector<Stroke> scratch;
    std::vector<Stroke>& bands = scratch;
    const int parts = team.bands();
    if (bands.size() < static_cast<std::size_t>(parts)) bands.resize(static_cast<std::size_t>(parts));
    for (Stroke& st : bands) {
        st.spans.clear();
        st.light.clear();
        st.steps.clear();
    }
    const float sigma = drawnSpot(s);
    // One unit a band, so every band has its rows for `before` and its steps, however few.
    team.run(parts, 1, [&](int band, int, int) {
        int first, end;
        if (before) {
            rowBand(s.size, parts, 1, band, first, end);
            if (first < end) before(first, end);
        }
        rowBand(static_cast<int>(count), parts, 1, band, first, end);
        Stroke& st = bands[static_cast<std::size_t>(band)];
        for (int k = first; k < end; ++k) {
            const SweptStep& p = steps[k];
            lightStep(sigma, p.x, p.y, p.dx, p.dy, p.energy, st);
        }
    });
    // Every pixel takes its steps' light in the steps' order, as one thread drawing them would.
    team.run(s.size, 1, [&](int, int first, int end) {
        for (const Stroke& st : bands) {
            for (std::size_t k = 0; k < st.steps.size(); ++k) addStep(s, st, k, first, end);
        }
        if (after) after(first, end);
    });
}
