#include "beam/beam.h"

#include "beam/spot.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The spot is a quadratic B-spline, three pixels wide: close to a Gaussian of half a pixel, and
// its copies a pixel apart sum to one, so a line drawn from it is even at any angle.
// Segments are cut to this margin around the screen, so a wild sample cannot cost a long walk.
constexpr float kMargin = 2.f;
constexpr float kDiagonalBias = 1.0001f;

struct Weights3 {
    int first;  // index of the first of the three pixels
    float w[3];
};

// Spots lie within the margin, so after this offset truncation is the floor (and far cheaper
// than std::floor).
constexpr float kFloorOffset = kMargin + 2.f;

Weights3 spotWeights(float at) {
    const int centre = static_cast<int>(at + kFloorOffset) - static_cast<int>(kFloorOffset);
    const float t = at - static_cast<float>(centre) - 0.5f;  // offset from the pixel centre, [-0.5, 0.5)
    const float lo = 0.5f - t, hi = 0.5f + t;
    return {centre - 1, {0.5f * lo * lo, 0.75f - t * t, 0.5f * hi * hi}};
}

// A spot whose three rows and columns are all on the screen.
inline void addSpotInside(float* e, int n, float col, float row, float energy) {
    const Weights3 wx = spotWeights(col), wy = spotWeights(row);
    float* line = e + static_cast<std::ptrdiff_t>(wy.first) * n + wx.first;
    for (int j = 0; j < 3; ++j, line += n) {
        const float wj = wy.w[j] * energy;
        line[0] += wx.w[0] * wj;
        line[1] += wx.w[1] * wj;
        line[2] += wx.w[2] * wj;
    }
}

void addSpotClipped(BeamScreen& s, float col, float row, float energy) {
    const Weights3 wx = spotWeights(col), wy = spotWeights(row);
    const int n = s.size;
    for (int j = 0; j < 3; ++j) {
        const int r = wy.first + j;
        if (r < 0 || r >= n) continue;
        for (int i = 0; i < 3; ++i) {
            const int c = wx.first + i;
            if (c < 0 || c >= n) continue;
            s.energy[static_cast<std::size_t>(r) * n + c] += wx.w[i] * wy.w[j] * energy;
        }
    }
}

// Liang-Barsky: the part of p + u d, u in [0, 1], inside [lo, hi] on both axes.
bool clip(float px, float py, float dx, float dy, float lo, float hi, float& u0, float& u1) {
    u0 = 0.f;
    u1 = 1.f;
    const float p[4] = {-dx, dx, -dy, dy};
    const float q[4] = {px - lo, hi - px, py - lo, hi - py};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.f) {
            if (q[i] < 0.f) return false;
            continue;
        }
        const float r = q[i] / p[i];
        if (p[i] < 0.f) u0 = std::max(u0, r);
        else u1 = std::min(u1, r);
    }
    return u0 <= u1;
}

template <bool kInside> void addSpot(BeamScreen& s, float col, float row, float energy) {
    if (kInside) addSpotInside(s.energy.data(), s.size, col, row, energy);
    else addSpotClipped(s, col, row, energy);
}

// The spot walks the segment. A segment shorter than a pixel along its major axis lights one spot
// at its middle. A longer one is cut where it crosses pixel boundaries across its major axis, and
// each part lights a spot at its middle with its share of the energy: a spot per pixel, a pixel
// apart along the major axis, which is what keeps the line even, and the segment's energy exact.
template <bool kInside>
void walkSegment(BeamScreen& s, float x0, float y0, float dx, float dy, float energy) {
    // A hair of bias towards x, so a diagonal line's segments, equal but for rounding, all walk
    // the same axis: where the axis changes, the columns' light is not exact for a pixel or two.
    const bool steep = std::fabs(dy) > std::fabs(dx) * kDiagonalBias;
    const float m0 = steep ? y0 : x0, n0 = steep ? x0 : y0;
    const float dm = steep ? dy : dx, dn = steep ? dx : dy;
    if (std::fabs(dm) < 1.f) {
        addSpot<kInside>(s, x0 + 0.5f * dx, y0 + 0.5f * dy, energy);
        return;
    }
    const float slope = dn / dm;
    const float perPixel = energy / std::fabs(dm);
    const float a = std::min(m0, m0 + dm), b = std::max(m0, m0 + dm);
    const int first = static_cast<int>(a + kFloorOffset) - static_cast<int>(kFloorOffset);
    for (int k = first; static_cast<float>(k) < b; ++k) {
        const float lo = std::max(a, static_cast<float>(k)), hi = std::min(b, static_cast<float>(k + 1));
        if (!(hi > lo)) continue;
        const float m = static_cast<float>(k) + 0.5f;
        const float n = n0 + (0.5f * (lo + hi) - m0) * slope;
        if (steep) addSpot<kInside>(s, n, m, perPixel * (hi - lo));
        else addSpot<kInside>(s, m, n, perPixel * (hi - lo));
    }
}

// The part of the step from a to b near enough to the screen to light it, in screen units; false
// when none is.
bool clippedStep(const BeamScreen& s, BeamPoint a, BeamPoint b, SweptStep& step) {
    const float x0 = beamColumn(a.x, s.size), y0 = beamRow(a.y, s.size);
    const float dx = beamColumn(b.x, s.size) - x0, dy = beamRow(b.y, s.size) - y0;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(dx) || !std::isfinite(dy)) return false;
    // A spot farther off the screen than its reach lights nothing on it.
    const float margin = s.spot > 0.f ? kSpotReach * drawnSpot(s) + 1.f : kMargin;
    float u0, u1;
    if (!clip(x0, y0, dx, dy, -margin, static_cast<float>(s.size) + margin, u0, u1)) return false;
    const float cx0 = x0 + u0 * dx, cy0 = y0 + u0 * dy;
    // A segment cut at the margin keeps only its share of the sample period's energy.
    step = {cx0, cy0, x0 + u1 * dx - cx0, y0 + u1 * dy - cy0, u1 - u0};
    return true;
}

void addSegment(BeamScreen& s, BeamPoint a, BeamPoint b) {
    SweptStep step;
    if (!clippedStep(s, a, b, step)) return;
    const float cx0 = step.x, cy0 = step.y, cdx = step.dx, cdy = step.dy, energy = step.energy;
    if (s.spot > 0.f) {
        addSweptSpot(s, cx0, cy0, cdx, cdy, energy);
        return;
    }
    const float far = static_cast<float>(s.size - 1);
    const bool inside = std::min(cx0, cx0 + cdx) >= 1.f && std::max(cx0, cx0 + cdx) < far &&
                        std::min(cy0, cy0 + cdy) >= 1.f && std::max(cy0, cy0 + cdy) < far;
    if (inside) walkSegment<true>(s, cx0, cy0, cdx, cdy, energy);
    else walkSegment<false>(s, cx0, cy0, cdx, cdy, energy);
}

// Steps gathered for addSweptSpots until their light would take about this many floats: the
// scratch stays a few megabytes however long a call's trace is.
constexpr float kStepLightBudget = float(1 << 20);

// At most the pixels a step lights: its outline's rows by its widest row.
float stepPixels(const SweptStep& p, float reach) {
    const float wide = 2.f * reach + 2.f;
    return (std::fabs(p.dx) + wide) * (std::fabs(p.dy) + wide);
}

} // namespace

float defaultBeamSpot(int size) {
    return std::clamp(BEAM_SPOT_PER_PIXEL * static_cast<float>(size), MIN_BEAM_SPOT, MAX_BEAM_SPOT);
}

BeamScreen makeBeamScreen(int size, float spot) {
    BeamScreen s;
    s.size = std::max(size, 0);
    s.spot = std::clamp(spot, 0.f, MAX_BEAM_SPOT);
    s.energy.assign(static_cast<std::size_t>(s.size) * static_cast<std::size_t>(s.size), 0.f);
    return s;
}

namespace {

// Where the trace starts: `last`, else the first sample, and k the first sample to go to.
BeamPoint traceStart(const float* samples, const BeamPoint* last, std::size_t& k) {
    k = last ? 0 : 1;
    return last ? *last : BeamPoint{samples[0], samples[1]};
}

} // namespace

void drawBeam(BeamScreen& screen, const float* samples, std::size_t frames, int channels, BeamPoint* last) {
    if (frames == 0 || channels < 2 || screen.size <= 0) return;
    std::size_t k = 0;
    BeamPoint from = traceStart(samples, last, k);
    for (; k < frames; ++k) {
        const float* f = samples + k * static_cast<std::size_t>(channels);
        const BeamPoint to{f[0], f[1]};
        addSegment(screen, from, to);
        from = to;
    }
    if (last) *last = from;
}

void drawBeam(BeamScreen& screen, const float* samples, std::size_t frames, int channels, BeamPoint* last,
              RowTeam& team, const RowWork& before, const RowWork& after) {
    const auto rows = [&](const RowWork& work) {
        if (work) team.run(screen.size, 1, [&](int, int first, int end) { work(first, end); });
    };
    if (screen.spot <= 0.f || team.bands() < 2 || frames == 0 || channels < 2 || screen.size <= 0) {
        rows(before);
        drawBeam(screen, samples, frames, channels, last);
        rows(after);
        return;
    }
    std::size_t k = 0;
    BeamPoint from = traceStart(samples, last, k);
    thread_local std::vector<SweptStep> steps;
    steps.clear();
    const float reach = kSpotReach * drawnSpot(screen);
    float pixels = 0.f;
    bool started = false;
    for (; k < frames; ++k) {
        const float* f = samples + k * static_cast<std::size_t>(channels);
        const BeamPoint to{f[0], f[1]};
        SweptStep step;
        if (clippedStep(screen, from, to, step)) {
            steps.push_back(step);
            pixels += stepPixels(step, reach);
            if (pixels >= kStepLightBudget) {
                addSweptSpots(screen, steps.data(), steps.size(), team, started ? RowWork() : before);
                started = true;
                steps.clear();
                pixels = 0.f;
            }
        }
        from = to;
    }
    addSweptSpots(screen, steps.data(), steps.size(), team, started ? RowWork() : before, after);
    if (last) *last = from;
}

void fadeBeam(BeamScreen& screen, float factor) { fadeBeam(screen.energy.data(), screen.energy.size(), factor); }

void fadeBeam(float* energy, std::size_t count, float factor) {
    // Light far below any exposure goes to zero before it decays into subnormal numbers, whose
    // arithmetic is many times slower.
    constexpr float kDark = 1e-20f;
    for (std::size_t i = 0; i < count; ++i) {
        const float faded = energy[i] * factor;
        energy[i] = faded < kDark ? 0.f : faded;
    }
}

namespace {

// Pixels between looks at a stop: a few milliseconds of work.
constexpr std::size_t kPixelsPerLook = std::size_t{1} << 20;

bool stopAsked(const std::function<bool()>& stopped, std::size_t i) {
    return i % kPixelsPerLook == 0 && i != 0 && stopped && stopped();
}

} // namespace

float beamAutoExposure(const BeamScreen& screen, const std::function<bool()>& stopped) {
    std::vector<float> lit;
    lit.reserve(screen.energy.size() / 8);
    for (std::size_t i = 0; i < screen.energy.size(); ++i) {
        if (stopAsked(stopped, i)) return 1.f;
        if (screen.energy[i] > 0.f) lit.push_back(screen.energy[i]);
    }
    if (lit.empty()) return 1.f;
    // Near full light at the brightest hundredth, so the rest keeps its gradations.
    const auto at = lit.begin() + static_cast<std::ptrdiff_t>(BEAM_EXPOSED_SHARE * static_cast<float>(lit.size() - 1));
    std::nth_element(lit.begin(), at, lit.end());
    return BEAM_LIGHT_AT_SHARE / *at;
}

namespace {

constexpr std::uint8_t kGrid[3] = {52, 58, 52};
constexpr int kDivisions = 8;
constexpr int kTicksPerDivision = 5;

std::uint8_t toByte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); }

void toneColour(float x, std::uint8_t* rgb) {
    const float v = std::pow(-std::expm1(-x), BEAM_DISPLAY_GAMMA);
    const float white = BEAM_CORE_WHITE * v * v * v * v;
    for (int c = 0; c < 3; ++c) rgb[c] = toByte(v * (BEAM_GREEN[c] + (1.f - BEAM_GREEN[c]) * white));
}

// The curve looked up by the float's exponent and top mantissa bits: a step of under half a
// percent, finer than 8-bit output can show, for a fraction of the cost of the curve itself.
// Below the range the colour is black; above it, full light.
constexpr int kToneLowExponent = -24, kToneHighExponent = 6, kToneMantissaBits = 8;
const float kToneLow = std::ldexp(1.f, kToneLowExponent), kToneHigh = std::ldexp(1.f, kToneHighExponent);
constexpr int kToneEntries = (kToneHighExponent - kToneLowExponent) << kToneMantissaBits;

int toneIndex(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    constexpr int kBias = 127;
    return static_cast<int>((bits >> (23 - kToneMantissaBits)) - (static_cast<std::uint32_t>(kToneLowExponent + kBias) << kToneMantissaBits));
}

struct ToneTable {
    std::uint8_t colour[kToneEntries][3];
    std::uint8_t full[3];
};

const ToneTable& toneTable() {
    static const ToneTable table = [] {
        ToneTable t{};
        for (int i = 0; i < kToneEntries; ++i) {
            const int exponent = kToneLowExponent + (i >> kToneMantissaBits);
            const float mantissa = 1.f + (static_cast<float>(i & ((1 << kToneMantissaBits) - 1)) + 0.5f) /
                                             static_cast<float>(1 << kToneMantissaBits);
            toneColour(std::ldexp(mantissa, exponent), t.colour[i]);
        }
        toneColour(kToneHigh, t.full);
        return t;
    }();
    return table;
}

template <bool kBlueFirst> void addGrid(std::uint8_t* p) {
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255, p[c] + kGrid[kBlueFirst ? 2 - c : c]));
}

// Rows [first, end) of the grid, so a band of rows can be finished on its own.
template <bool kBlueFirst> void drawGraticule(int n, std::uint8_t* picture, int first, int end) {
    auto at = [&](int col, int row) { return picture + (static_cast<std::size_t>(row) * n + col) * 3; };
    std::vector<char> isLine(static_cast<std::size_t>(n), 0);
    for (int k = 0; k <= kDivisions; ++k) isLine[static_cast<std::size_t>(std::min(n - 1, k * n / kDivisions))] = 1;
    for (int row = first; row < end; ++row)
        for (int col = 0; col < n; ++col)
            if (isLine[static_cast<std::size_t>(row)] || isLine[static_cast<std::size_t>(col)]) addGrid<kBlueFirst>(at(col, row));
    // Minor ticks across the centre lines.
    const int centre = std::min(n - 1, n / 2);
    const int half = std::max(1, n / 160);
    const int ticks = kDivisions * kTicksPerDivision;
    const auto mine = [&](int row) { return row >= first && row < end; };
    for (int k = 1; k < ticks; ++k) {
        const int p = k * n / ticks;
        if (isLine[static_cast<std::size_t>(p)]) continue;
        for (int o = -half; o <= half; ++o) {
            const int q = centre + o;
            if (q < 0 || q >= n || q == centre) continue;
            if (mine(q)) addGrid<kBlueFirst>(at(p, q));
            if (mine(p)) addGrid<kBlueFirst>(at(q, p));
        }
    }
}

} // namespace

namespace {

// kBlueFirst writes each pixel's bytes the other way round. Rows [first, end) of a picture
// already `n` a side.
template <bool kBlueFirst>
bool beamToBytes(int n, const BeamRows& rows, float exposure, bool graticule, std::uint8_t* out, int first, int end,
                 const std::function<bool()>& stopped) {
    const ToneTable& tones = toneTable();
    const std::size_t width = static_cast<std::size_t>(std::max(n, 0));
    const std::size_t rowsPerLook = std::max<std::size_t>(1, kPixelsPerLook / std::max<std::size_t>(width, 1));
    for (std::size_t r = static_cast<std::size_t>(first); r < static_cast<std::size_t>(end); ++r) {
        if (r % rowsPerLook == 0 && r != 0 && stopped && stopped()) return false;
        const float* row = rows(static_cast<int>(r));
        std::uint8_t* line = out + r * width * 3;
        for (std::size_t i = 0; i < width; ++i) {
            const float x = row[i] * exposure;
            std::uint8_t* p = line + i * 3;
            if (!(x >= kToneLow)) {  // also NaN
                p[0] = p[1] = p[2] = 0;
                continue;
            }
            const std::uint8_t* c = x < kToneHigh ? tones.colour[toneIndex(x)] : tones.full;
            p[0] = c[kBlueFirst ? 2 : 0];
            p[1] = c[1];
            p[2] = c[kBlueFirst ? 0 : 2];
        }
    }
    if (graticule && n > 0) drawGraticule<kBlueFirst>(n, out, first, end);
    return true;
}

template <bool kBlueFirst>
bool beamToBytes(int n, const BeamRows& rows, float exposure, bool graticule, std::vector<std::uint8_t>& out,
                 const std::function<bool()>& stopped) {
    const std::size_t width = static_cast<std::size_t>(std::max(n, 0));
    // Every byte is written, so a picture of the same size is reused as it stands.
    out.resize(width * width * 3);
    return beamToBytes<kBlueFirst>(n, rows, exposure, graticule, out.data(), 0, std::max(n, 0), stopped);
}

BeamRows screenRows(const BeamScreen& screen) {
    return [&screen](int r) { return screen.energy.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(screen.size); };
}

} // namespace

bool beamToRgb(const BeamScreen& screen, float exposure, bool graticule, std::vector<std::uint8_t>& rgb,
               const std::function<bool()>& stopped) {
    return beamToBytes<false>(screen.size, screenRows(screen), exposure, graticule, rgb, stopped);
}

void beamRowsToBytes(int size, const BeamRows& rows, float exposure, bool graticule, bool blueFirst,
                     std::vector<std::uint8_t>& out) {
    if (blueFirst) beamToBytes<true>(size, rows, exposure, graticule, out, {});
    else beamToBytes<false>(size, rows, exposure, graticule, out, {});
}

void beamRowsToBytes(int size, const BeamRows& rows, float exposure, bool graticule, bool blueFirst, std::uint8_t* out,
                     int first, int end) {
    if (blueFirst) beamToBytes<true>(size, rows, exposure, graticule, out, first, end, {});
    else beamToBytes<false>(size, rows, exposure, graticule, out, first, end, {});
}

namespace {

// beamToRgb's colours as BT.709 video at limited range, looked up by the curve's index, black
// first and full light last. Each entry packs luma in its top byte and chroma in two fields wide
// enough that four entries add up without spilling into each other: a 2x2 block's chroma is three
// additions. The luma bytes spill out of the top, unused.
constexpr int kToneBlack = 0, kToneFull = kToneEntries + 1;
constexpr int kCrShift = 11, kLumaShift = 24;
constexpr std::uint32_t kChromaField = (1u << kCrShift) - 1;

std::uint32_t packedYuv(const std::uint8_t* rgb) {
    constexpr float kR = 0.2126f, kB = 0.0722f, kG = 1.f - kR - kB;
    constexpr float kLuma = 219.f / 255.f, kChroma = 224.f / 255.f;
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float luma = kR * r + kG * g + kB * b;
    const auto y = static_cast<std::uint32_t>(std::lround(16.f + kLuma * luma));
    const auto cb = static_cast<std::uint32_t>(std::lround(128.f + kChroma * (b - luma) / (2.f * (1.f - kB))));
    const auto cr = static_cast<std::uint32_t>(std::lround(128.f + kChroma * (r - luma) / (2.f * (1.f - kR))));
    return y << kLumaShift | cr << kCrShift | cb;
}

const std::uint32_t* toneYuv() {
    static const std::vector<std::uint32_t> table = [] {
        std::vector<std::uint32_t> t(kToneEntries + 2);
        const ToneTable& tones = toneTable();
        const std::uint8_t black[3] = {0, 0, 0};
        t[kToneBlack] = packedYuv(black);
        for (int i = 0; i < kToneEntries; ++i) t[static_cast<std::size_t>(i) + 1] = packedYuv(tones.colour[i]);
        t[kToneFull] = packedYuv(tones.full);
        return t;
    }();
    return table.data();
}

// Each pixel's entry in the table; written so that it runs on vectors.
void toneEntries(const float* row, std::size_t width, float exposure, std::uint32_t* entry) {
    const float low = kToneLow, high = kToneHigh;
    for (std::size_t i = 0; i < width; ++i) {
        const float x = row[i] * exposure;
        const auto curve = static_cast<std::uint32_t>(toneIndex(x) + 1);
        // Below the range, and NaN, black.
        entry[i] = x >= low ? (x < high ? curve : static_cast<std::uint32_t>(kToneFull)) : static_cast<std::uint32_t>(kToneBlack);
    }
}

} // namespace

namespace {

// What beamRowsToYuv makes of a 2x2 block of black.
struct BlackYuv {
    std::uint8_t luma, cb, cr;
};

BlackYuv blackYuv() {
    const std::uint32_t black = toneYuv()[kToneBlack];
    const std::uint32_t sum = 4 * black;
    return {static_cast<std::uint8_t>(black >> kLumaShift), static_cast<std::uint8_t>(((sum & kChromaField) + 2) >> 2),
            static_cast<std::uint8_t>((((sum >> kCrShift) & kChromaField) + 2) >> 2)};
}

// Columns looked at together for black: most of a video's picture is.
constexpr std::size_t kBlackRun = 16;

} // namespace

void beamRowsToYuv(int size, const BeamRows& rows, float exposure, std::uint8_t* const planes[3], const int strides[3],
                   int first, int end) {
    const std::uint32_t* yuv = toneYuv();
    const BlackYuv dark = blackYuv();
    const std::size_t width = static_cast<std::size_t>(std::max(size, 0));
    thread_local std::vector<std::uint32_t> entries;
    entries.resize(2 * width);
    std::uint32_t* upper = entries.data();
    std::uint32_t* lower = upper + width;
    for (int r = first; r + 1 < end; r += 2) {
        toneEntries(rows(r), width, exposure, upper);
        toneEntries(rows(r + 1), width, exposure, lower);
        std::uint8_t* y0 = planes[0] + static_cast<std::ptrdiff_t>(r) * strides[0];
        std::uint8_t* y1 = y0 + strides[0];
        std::uint8_t* cb = planes[1] + static_cast<std::ptrdiff_t>(r / 2) * strides[1];
        std::uint8_t* cr = planes[2] + static_cast<std::ptrdiff_t>(r / 2) * strides[2];
        for (std::size_t from = 0; from + 1 < width; from += kBlackRun) {
            const std::size_t to = std::min(from + kBlackRun, width / 2 * 2);
            std::uint32_t any = 0;
            for (std::size_t i = from; i < to; ++i) any |= upper[i] | lower[i];
            static_assert(kToneBlack == 0, "black is the entry that ORs to nothing");
            if (any == 0) {
                std::memset(y0 + from, dark.luma, to - from);
                std::memset(y1 + from, dark.luma, to - from);
                std::memset(cb + from / 2, dark.cb, (to - from) / 2);
                std::memset(cr + from / 2, dark.cr, (to - from) / 2);
                continue;
            }
            for (std::size_t i = from; i < to; i += 2) {
                const std::uint32_t a = yuv[upper[i]], b = yuv[upper[i + 1]], c = yuv[lower[i]], d = yuv[lower[i + 1]];
                y0[i] = static_cast<std::uint8_t>(a >> kLumaShift);
                y0[i + 1] = static_cast<std::uint8_t>(b >> kLumaShift);
                y1[i] = static_cast<std::uint8_t>(c >> kLumaShift);
                y1[i + 1] = static_cast<std::uint8_t>(d >> kLumaShift);
                // Each chroma sample the mean of its four pixels'.
                const std::uint32_t sum = a + b + c + d;
                cb[i / 2] = static_cast<std::uint8_t>(((sum & kChromaField) + 2) >> 2);
                cr[i / 2] = static_cast<std::uint8_t>((((sum >> kCrShift) & kChromaField) + 2) >> 2);
            }
        }
    }
}

void beamBlackYuv(int size, std::uint8_t* const planes[3], const int strides[3], int first, int end) {
    const BlackYuv dark = blackYuv();
    // The pixels beamRowsToYuv writes: whole 2x2 blocks.
    const std::size_t width = static_cast<std::size_t>(std::max(size, 0)) / 2 * 2;
    for (int r = first; r + 1 < end; r += 2) {
        std::memset(planes[0] + static_cast<std::ptrdiff_t>(r) * strides[0], dark.luma, width);
        std::memset(planes[0] + static_cast<std::ptrdiff_t>(r + 1) * strides[0], dark.luma, width);
        std::memset(planes[1] + static_cast<std::ptrdiff_t>(r / 2) * strides[1], dark.cb, width / 2);
        std::memset(planes[2] + static_cast<std::ptrdiff_t>(r / 2) * strides[2], dark.cr, width / 2);
    }
}
