#include "glow.h"

#include "spot.h"

#include <algorithm>
#include <cmath>

namespace {

// Several spot widths: a halo, not a wider spot.
constexpr float kHaloSpots = 8.f;
// The halo's blur is this many of its standard deviations at the reduced resolution: enough that
// the upsampling draws no squares.
constexpr float kReducedSigmas = 2.5f;
// A quarter of the resolution at most: coarser, the halo's shape would show the grid.
constexpr int kMaxFactor = 4;
constexpr float kTapReach = 3.f;

// Rows summed down first, so the work per screen pixel is a plain vector add.
void reduce(const float* lit, BeamGlow& g) {
    const int n = g.size, f = g.factor, m = g.reduced;
    float* sum = g.row.data();
    for (int j = 0; j < m; ++j) {
        std::fill(g.row.begin(), g.row.end(), 0.f);
        for (int r = j * f; r < std::min(n, (j + 1) * f); ++r) {
            const float* from = lit + static_cast<std::size_t>(r) * static_cast<std::size_t>(n);
            for (int c = 0; c < n; ++c) sum[c] += from[c];
        }
        float* to = g.small.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(m);
        for (int i = 0; i < m; ++i) {
            const int end = std::min(n, (i + 1) * f);
            float s = 0.f;
            for (int c = i * f; c < end; ++c) s += sum[c];
            to[i] = s;
        }
    }
}

// A Gaussian's weights a pixel apart out to `reach` of its standard deviations, summing to 1.
std::vector<float> gaussianTaps(float sigma, float reach) {
    const int last = static_cast<int>(std::ceil(reach * sigma));
    std::vector<float> taps;
    float total = 0.f;
    for (int k = -last; k <= last; ++k) {
        taps.push_back(std::exp(-0.5f * static_cast<float>(k * k) / (sigma * sigma)));
        total += taps.back();
    }
    for (float& t : taps) t /= total;
    return taps;
}

// An m x m image blurred by `taps` along both axes, through `scratch`. Light that the blur
// carries past the edge is lost, as off the screen.
void blurSquare(std::vector<float>& image, std::vector<float>& scratch, int m, const std::vector<float>& tapList) {
    const int reach = static_cast<int>(tapList.size() / 2);
    const float* taps = tapList.data() + reach;
    const std::size_t side = static_cast<std::size_t>(m);
    scratch.assign(side * side, 0.f);
    // Across the rows into `scratch`, then down the columns back into `image`; both a tap at a
    // time along a whole row, so the work runs on vectors.
    for (int r = 0; r < m; ++r) {
        const float* in = image.data() + static_cast<std::size_t>(r) * side;
        float* out = scratch.data() + static_cast<std::size_t>(r) * side;
        for (int k = -reach; k <= reach; ++k) {
            const float w = taps[k];
            for (int i = std::max(0, -k); i < std::min(m, m - k); ++i) out[i] += w * in[i + k];
        }
    }
    std::fill(image.begin(), image.end(), 0.f);
    for (int r = 0; r < m; ++r) {
        const int a = std::max(-reach, -r), b = std::min(reach, m - 1 - r);
        float* out = image.data() + static_cast<std::size_t>(r) * side;
        for (int k = a; k <= b; ++k) {
            const float w = taps[k];
            const float* in = scratch.data() + static_cast<std::size_t>(r + k) * side;
            for (int i = 0; i < m; ++i) out[i] += w * in[i];
        }
    }
}

void blur(BeamGlow& g) {
    blurSquare(g.small, g.blurred, g.reduced, g.taps);
    std::swap(g.small, g.blurred);
}

// The halo's rows widened to the screen's width, once a frame: m rows of n, so that each screen
// row is a mix of two of them. Columns lie between reduced centres as rows do.
void widen(BeamGlow& g) {
    const int n = g.size, m = g.reduced, f = g.factor;
    // A reduced pixel holds the light of factor^2 screen pixels.
    const float halo = g.share / static_cast<float>(f * f);
    for (int j = 0; j < m; ++j) {
        const float* line = g.blurred.data() + static_cast<std::size_t>(j) * m;
        float* h = g.wide.data() + static_cast<std::size_t>(j) * n;
        for (int c = 0; c < n; ++c) {
            const std::size_t at = static_cast<std::size_t>(c);
            const float left = line[g.below[at]];
            h[c] = halo * (left + g.toAbove[at] * (line[g.above[at]] - left));
        }
    }
}

// The halo worked out for the frame; then each row of what shows is glowRow's.
void prepareGlow(const float* lit, BeamGlow& g) {
    reduce(lit, g);
    blur(g);
    widen(g);
}

void glowRow(const float* lit, const BeamGlow& g, int r, float* to) {
    const int n = g.size;
    const float keep = 1.f - g.share;
    const float* up = g.wide.data() + static_cast<std::size_t>(g.below[static_cast<std::size_t>(r)]) * n;
    const float* down = g.wide.data() + static_cast<std::size_t>(g.above[static_cast<std::size_t>(r)]) * n;
    const float w = g.toAbove[static_cast<std::size_t>(r)];
    const float* from = lit + static_cast<std::size_t>(r) * static_cast<std::size_t>(n);
    for (int c = 0; c < n; ++c) to[c] = keep * from[c] + up[c] + w * (down[c] - up[c]);
}

void glowInto(const float* lit, BeamGlow& g, float* out) {
    prepareGlow(lit, g);
    for (int r = 0; r < g.size; ++r) glowRow(lit, g, r, out + static_cast<std::size_t>(r) * static_cast<std::size_t>(g.size));
}

} // namespace

float beamHaloWidth(float spot) { return kHaloSpots * std::max(spot, MIN_BEAM_SPOT); }

BeamGlow makeBeamGlow(int size, float spot, float share) {
    BeamGlow g;
    g.share = std::clamp(share, 0.f, MAX_BEAM_GLOW);
    g.size = std::max(size, 0);
    if (g.share <= 0.f || g.size == 0) return g;
    const float width = beamHaloWidth(spot);
    g.factor = std::clamp(static_cast<int>(width / kReducedSigmas), 1, kMaxFactor);
    g.reduced = (g.size + g.factor - 1) / g.factor;
    const float sigma = width / static_cast<float>(g.factor);
    g.taps = gaussianTaps(sigma, kTapReach);
    const std::size_t cells = static_cast<std::size_t>(g.reduced) * static_cast<std::size_t>(g.reduced);
    g.small.assign(cells, 0.f);
    g.blurred.assign(cells, 0.f);
    g.row.assign(static_cast<std::size_t>(g.size), 0.f);
    g.wide.assign(static_cast<std::size_t>(g.reduced) * static_cast<std::size_t>(g.size), 0.f);
    // A screen pixel's centre in reduced pixels, between the two reduced centres around it; held
    // at the outermost past them. The same for a row and a column.
    for (int c = 0; c < g.size; ++c) {
        const float u = (static_cast<float>(c) + 0.5f) / static_cast<float>(g.factor) - 0.5f;
        const int lo = static_cast<int>(std::floor(u));
        const float w = u - static_cast<float>(lo);
        g.below.push_back(std::clamp(lo, 0, g.reduced - 1));
        g.above.push_back(std::clamp(lo + 1, 0, g.reduced - 1));
        g.toAbove.push_back(lo < 0 || lo + 1 > g.reduced - 1 ? 0.f : w);
    }
    g.spot = spot;
    return g;
}

const BeamScreen& shownBeam(const BeamScreen& lit, BeamGlow& glow) {
    if (glow.share <= 0.f || glow.size != lit.size || lit.size == 0) return lit;
    // Made on first use: a screen lit in place needs none.
    if (glow.shown.size != lit.size) glow.shown = makeBeamScreen(lit.size, glow.spot);
    glowInto(lit.energy.data(), glow, glow.shown.energy.data());
    return glow.shown;
}

void glowInPlace(BeamScreen& lit, BeamGlow& glow) {
    if (glow.share <= 0.f || glow.size != lit.size || lit.size == 0) return;
    glowInto(lit.energy.data(), glow, lit.energy.data());
}

void shownToBytes(const BeamScreen& lit, BeamGlow& glow, float exposure, bool graticule, bool blueFirst,
                  std::vector<std::uint8_t>& out) {
    if (glow.share <= 0.f || glow.size != lit.size || lit.size == 0) {
        beamRowsToBytes(lit.size, [&lit](int r) { return lit.energy.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(lit.size); },
                        exposure, graticule, blueFirst, out);
        return;
    }
    prepareGlow(lit.energy.data(), glow);
    // reduce's sums are spent: the row buffer holds each shown row in turn.
    beamRowsToBytes(lit.size, [&](int r) {
        glowRow(lit.energy.data(), glow, r, glow.row.data());
        return static_cast<const float*>(glow.row.data());
    }, exposure, graticule, blueFirst, out);
}

void spreadSharpBeam(BeamScreen& screen, float spot) {
    screen.spot = std::clamp(spot, 0.f, MAX_BEAM_SPOT);
    if (screen.spot <= 0.f) return;
    // The sharp spot is a quadratic B-spline, of variance 3/12 along each axis; the blur adds the rest.
    constexpr float kSharpVariance = 0.25f;
    const float drawn = drawnSpot(screen);
    const float rest = drawn * drawn - kSharpVariance;
    if (!(rest > 0.f)) return;
    std::vector<float> scratch;
    blurSquare(screen.energy, scratch, screen.size, gaussianTaps(std::sqrt(rest), kSpotReach));
}
