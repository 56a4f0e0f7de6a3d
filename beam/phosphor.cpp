#include "phosphor.h"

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
                     float elapsedSeconds, BeamPoint& last, bool& hasLast, RowTeam& team) {
    const std::size_t n = static_cast<std::size_t>(screen.size);
    const float factor = fadeFactor(p, elapsedSeconds);
    team.run(screen.size, 1, [&](int, int first, int end) {
        fadeBeam(screen.energy.data() + static_cast<std::size_t>(first) * n, static_cast<std::size_t>(end - first) * n, factor);
    });
    if (count > 0) {
        if (!hasLast) {
            last = {frames[0], frames[1]};
            hasLast = true;
        }
        drawBeam(screen, frames, count, 2, &last, team);
    }
    team.run(screen.size, 1, [&](int, int first, int end) {
        holdLight(screen.energy.data() + static_cast<std::size_t>(first) * n, static_cast<std::size_t>(end - first) * n,
                  p.levels.black, p.hold);
    });
}
