#include "beam/phosphor.h"

#include "beam/spot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

std::array<std::uint8_t, 3> colourOf(float energy, float exposure) {
    BeamScreen one = makeBeamScreen(1);
    one.energy[0] = energy;
    std::vector<std::uint8_t> rgb;
    beamToRgb(one, exposure, false, rgb);
    if (rgb.size() < 3) return {};
    return {rgb[0], rgb[1], rgb[2]};
}

// The boundary of a predicate that holds for small energies and fails for large ones, found by
// bisection in log space between 1e-12 and 1e12.
template <typename Below>
float boundary(Below below) {
    double lo = -12.0, hi = 12.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (below(static_cast<float>(std::pow(10.0, mid)))) lo = mid;
        else hi = mid;
    }
    return static_cast<float>(std::pow(10.0, lo));
}

// Light above the hold would outlast the persistence without looking any brighter, and light
// below black costs colour work (and slow denormals) while showing nothing. Written without
// branches, and with the bounds passed by value, so the loop runs on vectors.
void holdLight(float* e, std::size_t count, float black, float hold) {
    for (std::size_t i = 0; i < count; ++i) e[i] = e[i] < black ? 0.f : std::min(e[i], hold);
}

bool anyLight(const float* e, std::size_t count) {
    return std::find_if(e, e + count, [](float v) { return v != 0.f; }) != e + count;
}

// Marks the rows that the beam from `from` through the frames can light.
void markDrawn(const BeamScreen& screen, BeamPoint from, const float* frames, std::size_t count, LitRows& lit) {
    const float size = static_cast<float>(screen.size);
    float top = INFINITY, bottom = -INFINITY;
    auto take = [&](float y) {
        const float row = beamRow(y, screen.size);
        if (!std::isfinite(row)) return;
        top = std::min(top, row);
        bottom = std::max(bottom, row);
    };
    take(from.y);
    for (std::size_t k = 0; k < count; ++k) take(frames[2 * k + 1]);
    if (!(top <= bottom)) return;
    // The spot's reach, or the sharp spot's three rows, and a row for rounding.
    const float reach = (screen.spot > 0.f ? kSpotReach * drawnSpot(screen) : 1.f) + 2.f;
    const int first = static_cast<int>(std::clamp(std::floor(top - reach), 0.f, size));
    const int end = static_cast<int>(std::clamp(std::ceil(bottom + reach) + 1.f, 0.f, size));
    std::fill(lit.begin() + first, lit.begin() + std::max(first, end), 1);
}

// Room left out of the persistence for the frame period and the capture's latency.
constexpr float kSlackSeconds = 0.1f;
// Aim below the dark level, not at it, so rounding cannot leave a pixel on the edge.
constexpr float kDarkMargin = 0.5f;

} // namespace

BeamLevels findBeamLevels(float exposure) {
    const auto full = colourOf(1e30f, exposure);
    BeamLevels l;
    l.black = boundary([&](float e) { return colourOf(e, exposure) == std::array<std::uint8_t, 3>{}; });
    l.dark = boundary([&](float e) {
        const auto c = colourOf(e, exposure);
        return std::all_of(c.begin(), c.end(), [](std::uint8_t v) { return v < kDarkByte; });
    });
    // The smallest energy that already shows as full brightness.
    const float belowFull = boundary([&](float e) { return colourOf(e, exposure) != full; });
    l.ceiling = belowFull;
    while (colourOf(l.ceiling, exposure) != full) l.ceiling *= 1.001f;
    return l;
}

Persistence makePersistence(float seconds, float exposure, float glow) {
    Persistence p;
    p.exposure = exposure;
    p.levels = findBeamLevels(exposure);
    // With the whole of the light in the halo, nothing of a pixel's own shows; a tenth is as far
    // as its hold needs to go.
    constexpr float kLeastOwnShare = 0.1f;
    p.hold = p.levels.ceiling / std::max(1.f - std::clamp(glow, 0.f, 1.f), kLeastOwnShare);
    const float reach = std::max(0.5f * seconds, seconds - kSlackSeconds);
    // The halo is never brighter than the brightest pixel, so this fades it in time too.
    const float span = std::log(p.hold / (kDarkMargin * p.levels.dark));
    p.timeConstant = reach / std::max(span, 1.f);
    return p;
}

float fadeFactor(const Persistence& p, float elapsedSeconds) {
    if (!(elapsedSeconds > 0.f)) return 1.f;
    return std::exp(-elapsedSeconds / p.timeConstant);
}

void advancePhosphor(BeamScreen& screen, const Persistence& p, const float* frames, std::size_t count,
                     float elapsedSeconds, BeamPoint& last, bool& hasLast) {
    RowTeam alone;
    advancePhosphor(screen, p, frames, count, elapsedSeconds, last, hasLast, alone);
}

void advancePhosphor(BeamScreen& screen, const Persistence& p, const float* frames, std::size_t count,
                     float elapsedSeconds, BeamPoint& last, bool& hasLast, RowTeam& team, LitRows* litRows) {
    const std::size_t n = static_cast<std::size_t>(screen.size);
    LitRows all;
    LitRows& lit = litRows ? *litRows : all;
    if (lit.size() != n) lit.assign(n, 1);
    auto row = [&](int r) { return screen.energy.data() + static_cast<std::size_t>(r) * n; };
    const float factor = fadeFactor(p, elapsedSeconds);
    const RowWork fade = [&](int first, int end) {
        for (int r = first; r < end; ++r)
            if (lit[static_cast<std::size_t>(r)]) fadeBeam(row(r), n, factor);
    };
    const RowWork hold = [&](int first, int end) {
        for (int r = first; r < end; ++r) {
            char& on = lit[static_cast<std::size_t>(r)];
            if (!on) continue;
            holdLight(row(r), n, p.levels.black, p.hold);
            on = anyLight(row(r), n) ? 1 : 0;
        }
    };
    if (count == 0) {
        team.run(screen.size, 1, [&](int, int first, int end) {
            fade(first, end);
            hold(first, end);
        });
        return;
    }
    if (!hasLast) {
        last = {frames[0], frames[1]};
        hasLast = true;
    }
    // Rows about to be lit are marked first: the fade of a dark one leaves it as it is.
    markDrawn(screen, last, frames, count, lit);
    drawBeam(screen, frames, count, 2, &last, team, fade, hold);
}
