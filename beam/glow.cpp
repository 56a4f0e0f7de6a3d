#include "beam/glow.h"

#include "beam/spot.h"

#include <algorithm>
#include <cmath>

namespace {

// Reduced rows [first, end), rows summed down first, so the work per screen pixel is a plain
// vector add; `sum` a screen row's width of scratch. A cell partly off the screen holds the light
// of its part on it alone: light at an edge casts the halo it casts anywhere else.
// Rows marked dark add nothing: a dark reduced row is all 0, and marked so.
void reduce(const float* lit, BeamGlow& g, const LitRows& rows, int first, int end, float* sum) {
    const int n = g.size, m = g.reduced;
    const auto at = [&](int j) { return g.cellFirst[static_cast<std::size_t>(j)]; };
    // A row or column on the edge between two cells gives each half its light.
    const auto half = [&](int j) { return g.halves && j > 0 && j < m; };
    for (int j = first; j < end; ++j) {
        float* to = g.small.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(m);
        const int a = at(j), b = at(j + 1), last = half(j + 1) ? b + 1 : b;
        const bool any = std::any_of(rows.begin() + a, rows.begin() + last, [](char on) { return on != 0; });
        g.smallLit[static_cast<std::size_t>(j)] = any ? 1 : 0;
        if (!any) {
            std::fill(to, to + m, 0.f);
            continue;
        }
        std::fill(sum, sum + n, 0.f);
        for (int r = a; r < last; ++r) {
            if (!rows[static_cast<std::size_t>(r)]) continue;
            const float* from = lit + static_cast<std::size_t>(r) * static_cast<std::size_t>(n);
            if ((r == a && half(j)) || r == b) {
                for (int c = 0; c < n; ++c) sum[c] += 0.5f * from[c];
            } else {
                for (int c = 0; c < n; ++c) sum[c] += from[c];
            }
        }
        for (int i = 0; i < m; ++i) {
            float s = 0.f;
            for (int c = half(i) ? at(i) + 1 : at(i); c < at(i + 1); ++c) s += sum[c];
            if (half(i)) s += 0.5f * sum[at(i)];
            if (half(i + 1)) s += 0.5f * sum[at(i + 1)];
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

// An m x m image blurred by `taps` along both axes, through `scratch` (m x m). Light
// that the blur carries past the edge is lost, as off the screen. Across the rows into
// `scratch`, then down the columns back into `image`; both a tap at a time along a whole row, so
// the work runs on vectors. Each pass over rows [first, end), so bands of rows can share it.
// `lit`, when given, marks the rows that may hold light (the rest are 0); blurDown marks its own
// rows in `litOut`.
void blurAcross(const float* image, float* scratch, int m, const std::vector<float>& tapList, int first, int end,
                const char* lit = nullptr) {
    const int reach = static_cast<int>(tapList.size() / 2);
    const float* taps = tapList.data() + reach;
    const std::size_t side = static_cast<std::size_t>(m);
    for (int r = first; r < end; ++r) {
        const float* in = image + static_cast<std::size_t>(r) * side;
        float* out = scratch + static_cast<std::size_t>(r) * side;
        std::fill(out, out + side, 0.f);
        if (lit && !lit[r]) continue;
        for (int k = -reach; k <= reach; ++k) {
            const float w = taps[k];
            for (int i = std::max(0, -k); i < std::min(m, m - k); ++i) out[i] += w * in[i + k];
        }
    }
}

void blurDown(float* image, const float* scratch, int m, const std::vector<float>& tapList, int first, int end,
              const char* lit = nullptr, char* litOut = nullptr) {
    const int reach = static_cast<int>(tapList.size() / 2);
    const float* taps = tapList.data() + reach;
    const std::size_t side = static_cast<std::size_t>(m);
    for (int r = first; r < end; ++r) {
        const int a = std::max(-reach, -r), b = std::min(reach, m - 1 - r);
        float* out = image + static_cast<std::size_t>(r) * side;
        std::fill(out, out + side, 0.f);
        bool any = false;
        for (int k = a; k <= b; ++k) {
            if (lit && !lit[r + k]) continue;
            any = true;
            const float w = taps[k];
            const float* in = scratch + static_cast<std::size_t>(r + k) * side;
            for (int i = 0; i < m; ++i) out[i] += w * in[i];
        }
        if (litOut) litOut[r] = any ? 1 : 0;
    }
}

void blurSquare(std::vector<float>& image, std::vector<float>& scratch, int m, const std::vector<float>& taps) {
    scratch.resize(static_cast<std::size_t>(m) * static_cast<std::size_t>(m));
    blurAcross(image.data(), scratch.data(), m, taps, 0, m);
    blurDown(image.data(), scratch.data(), m, taps, 0, m);
}

// The halo's rows widened to the screen's width, once a frame: m rows of n, so that each screen
// row is a mix of two of them. Columns lie between reduced centres as rows do.
void widen(BeamGlow& g, int first, int end) {
    const int n = g.size, m = g.reduced, f = g.factor;
    // A reduced pixel holds the light of factor^2 screen pixels.
    const float halo = g.share / static_cast<float>(f * f);
    for (int j = first; j < end; ++j) {
        const float* line = g.small.data() + static_cast<std::size_t>(j) * m;
        float* h = g.wide.data() + static_cast<std::size_t>(j) * n;
        if (!g.haloLit[static_cast<std::size_t>(j)]) {
            std::fill(h, h + n, 0.f);
            continue;
        }
        for (int c = 0; c < n; ++c) {
            const std::size_t at = static_cast<std::size_t>(c);
            const float left = line[g.below[at]];
            h[c] = halo * (left + g.toAbove[at] * (line[g.above[at]] - left));
        }
    }
}

// The halo worked out for the frame, its bands of rows across `team`; then each row of what
// shows is glowRow's.
// `rows`: the screen's lit rows, or empty when all may be.
void prepareGlow(const float* lit, BeamGlow& g, RowTeam& team, const LitRows& rows) {
    const std::size_t n = static_cast<std::size_t>(g.size);
    if (g.bandRows.size() < n * static_cast<std::size_t>(team.bands())) g.bandRows.assign(n * static_cast<std::size_t>(team.bands()), 0.f);
    const LitRows all(rows.size() == n ? 0 : n, 1);
    const LitRows& on = rows.size() == n ? rows : all;
    g.smallLit.resize(static_cast<std::size_t>(g.reduced));
    g.haloLit.resize(static_cast<std::size_t>(g.reduced));
    // Each round works on the rows the last one finished: a band goes on with its own rows.
    team.run(g.reduced, 1, [&](int band, int first, int end) {
        reduce(lit, g, on, first, end, g.bandRows.data() + n * static_cast<std::size_t>(band));
        blurAcross(g.small.data(), g.blurred.data(), g.reduced, g.taps, first, end, g.smallLit.data());
    });
    team.run(g.reduced, 1, [&](int, int first, int end) {
        blurDown(g.small.data(), g.blurred.data(), g.reduced, g.taps, first, end, g.smallLit.data(), g.haloLit.data());
        widen(g, first, end);
    });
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
    RowTeam alone;
    prepareGlow(lit, g, alone, {});
    for (int r = 0; r < g.size; ++r) glowRow(lit, g, r, out + static_cast<std::size_t>(r) * static_cast<std::size_t>(g.size));
}

} // namespace

float beamHaloWidth(float spot) { return BEAM_HALO_SPOTS * std::max(spot, MIN_BEAM_SPOT); }

BeamGlow makeBeamGlow(int size, float spot, float share) {
    BeamGlow g;
    g.share = std::clamp(share, 0.f, MAX_BEAM_GLOW);
    g.size = std::max(size, 0);
    if (g.share <= 0.f || g.size == 0) return g;
    const float width = beamHaloWidth(spot);
    g.factor = std::clamp(static_cast<int>(width / BEAM_HALO_REDUCED_SIGMAS), 1, BEAM_HALO_MAX_FACTOR);
    g.reduced = (g.size + g.factor - 1) / g.factor;
    const float sigma = width / static_cast<float>(g.factor);
    g.taps = gaussianTaps(sigma, BEAM_HALO_TAP_REACH);
    const std::size_t cells = static_cast<std::size_t>(g.reduced) * static_cast<std::size_t>(g.reduced);
    g.small.assign(cells, 0.f);
    g.blurred.assign(cells, 0.f);
    g.wide.assign(static_cast<std::size_t>(g.reduced) * static_cast<std::size_t>(g.size), 0.f);
    // The reduced grid centred on the screen, so a size that is not a multiple of the factor
    // leaves a part cell at both edges alike, not one at the right and bottom alone. A pixel
    // belongs to the cell its centre lies in; `spill`: the pixels the grid reaches past both edges.
    // An odd spill puts every edge between cells on a pixel's centre: that pixel lies half in each.
    const int spill = g.reduced * g.factor - g.size;
    const float offset = -0.5f * static_cast<float>(spill);
    for (int c = 0; c < g.size; ++c)
        while (static_cast<int>(g.cellFirst.size()) <= (2 * c + 1 + spill) / (2 * g.factor)) g.cellFirst.push_back(c);
    g.cellFirst.resize(static_cast<std::size_t>(g.reduced) + 1, g.size);
    g.halves = spill % 2 != 0;
    // A screen pixel's centre in reduced pixels, between the two reduced centres around it; held
    // at the outermost past them. The same for a row and a column.
    for (int c = 0; c < g.size; ++c) {
        const float u = (static_cast<float>(c) + 0.5f - offset) / static_cast<float>(g.factor) - 0.5f;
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
    RowTeam alone;
    shownToBytes(lit, glow, exposure, graticule, blueFirst, out, alone, 1, {});
}

namespace {

// The shown light's rows in bands across `team`: fn(band, first, end, rows, dark), dark(r) true
// for a row that shows nothing. `litRows` as prepareGlow's.
template <typename Band>
void shownBands(const BeamScreen& lit, BeamGlow& glow, RowTeam& team, int align, const Band& fn, const LitRows& litRows = {}) {
    const std::size_t n = static_cast<std::size_t>(lit.size);
    const bool glows = glow.share > 0.f && glow.size == lit.size && lit.size > 0;
    if (glows) prepareGlow(lit.energy.data(), glow, team, litRows);
    const bool known = litRows.size() == n;
    const auto dark = [&](int r) {
        const std::size_t at = static_cast<std::size_t>(r);
        if (!known || litRows[at]) return false;
        return !glows || (!glow.haloLit[static_cast<std::size_t>(glow.below[at])] &&
                          !glow.haloLit[static_cast<std::size_t>(glow.above[at])]);
    };
    team.run(lit.size, align, [&](int band, int first, int end) {
        // reduce's sums are spent: the band's row of scratch holds each shown row in turn.
        float* row = glows ? glow.bandRows.data() + n * static_cast<std::size_t>(band) : nullptr;
        fn(band, first, end, dark, [&](int r) {
            if (!glows) return static_cast<const float*>(lit.energy.data() + static_cast<std::size_t>(r) * n);
            glowRow(lit.energy.data(), glow, r, row);
            return static_cast<const float*>(row);
        });
    });
}

} // namespace

bool shownToBytes(const BeamScreen& lit, BeamGlow& glow, float exposure, bool graticule, bool blueFirst,
                  std::vector<std::uint8_t>& out, RowTeam& team, int align, const BandDone& done) {
    const std::size_t n = static_cast<std::size_t>(lit.size);
    // Every byte is written below, so a picture of the same size is reused as it stands.
    out.resize(n * n * 3);
    std::vector<char> good(static_cast<std::size_t>(team.bands()), 1);
    shownBands(lit, glow, team, align, [&](int band, int first, int end, const auto&, const BeamRows& rows) {
        beamRowsToBytes(lit.size, rows, exposure, graticule, blueFirst, out.data(), first, end);
        if (done && !done(band, first, end)) good[static_cast<std::size_t>(band)] = 0;
    });
    return std::all_of(good.begin(), good.end(), [](char g) { return g != 0; });
}

void shownToYuv(const BeamScreen& lit, BeamGlow& glow, float exposure, std::uint8_t* const planes[3],
                const int strides[3], RowTeam& team, int align, const LitRows* litRows) {
    const auto draw = [&](int, int first, int end, const auto& dark, const BeamRows& rows) {
        // Runs of dark pairs of rows in one go, runs of the rest in another.
        for (int r = first; r + 1 < end;) {
            const bool black = dark(r) && dark(r + 1);
            int to = r + 2;
            while (to + 1 < end && (dark(to) && dark(to + 1)) == black) to += 2;
            if (black) beamBlackYuv(lit.size, planes, strides, r, to);
            else beamRowsToYuv(lit.size, rows, exposure, planes, strides, r, to);
            r = to;
        }
    };
    if (litRows) shownBands(lit, glow, team, align, draw, *litRows);
    else shownBands(lit, glow, team, align, draw);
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
