// The glow: a share of the beam's light spread into a halo several spot widths wide, as light
// scatters in a tube's glass. Worked out at a reduced resolution, as a halo has no fine detail.
#pragma once

#include "beam/beam.h"
#include "beam/phosphor.h"
#include "beam/rows.h"

#include <vector>

constexpr float MAX_BEAM_GLOW = 1.f;
constexpr float DEFAULT_BEAM_GLOW = 0.3f;

// The halo's standard deviation in spot widths: a halo, not a wider spot.
constexpr float BEAM_HALO_SPOTS = 8.f;
// It is blurred at a resolution reduced so that its standard deviation is this many reduced
// pixels (enough that the upsampling draws no squares), by a quarter at most (coarser, its shape
// would show the grid), out to BEAM_HALO_TAP_REACH of its standard deviations.
constexpr float BEAM_HALO_REDUCED_SIGMAS = 2.5f;
constexpr int BEAM_HALO_MAX_FACTOR = 4;
constexpr float BEAM_HALO_TAP_REACH = 3.f;

struct BeamGlow {
    float share = 0.f;  // 0: no halo, what shows is the light itself
    int size = 0;       // the screen's side
    float spot = 0.f;   // the screen's
    int factor = 1;     // screen pixels a side per reduced pixel
    int reduced = 0;    // reduced pixels a side
    std::vector<float> taps;             // the halo's blur, one side to the other
    std::vector<float> small, blurred;   // reduced x reduced
    std::vector<int> cellFirst;          // the first screen row (or column) of each reduced one, and the end
    bool halves = false;                 // the first row of each cell but the first lies on its edge: half in each
    std::vector<int> below, above;       // per screen row (or column): the reduced ones it lies between
    std::vector<float> toAbove;          // and its weight of the second
    std::vector<float> bandRows;         // a screen row's width of scratch for each band of rows
    std::vector<float> wide;             // the halo's reduced rows at the screen's width
    std::vector<char> smallLit, haloLit; // reduced rows that may hold light, before the blur and after
    BeamScreen shown;                    // for shownBeam
};

// The halo's standard deviation in pixels, for the screen's spot (0: the sharp beam).
float beamHaloWidth(float spot);
// share 0 to 1 of the light in the halo, for a screen of `size` with that spot.
BeamGlow makeBeamGlow(int size, float spot, float share);

// The light as it shows: `lit` itself without a glow, else glow.shown, worked out afresh. Both
// hold the same light but for what the halo takes past the screen's edges.
const BeamScreen& shownBeam(const BeamScreen& lit, BeamGlow& glow);
// The same in place, for a screen whose light is needed no more.
void glowInPlace(BeamScreen& lit, BeamGlow& glow);
// shownBeam's light straight to beamToRgb's colours (blue first when asked), a row at a time, so
// the glowing screen is never written whole and read back.
void shownToBytes(const BeamScreen& lit, BeamGlow& glow, float exposure, bool graticule, bool blueFirst,
                  std::vector<std::uint8_t>& out);
// The same in bands of rows across `team` (each but the last a multiple of `align` rows);
// done(band, first, end), when given, is called on the band's thread as soon as its rows of `out`
// are ready, while they are still in the cache. False when any done was.
using BandDone = std::function<bool(int band, int first, int end)>;
bool shownToBytes(const BeamScreen& lit, BeamGlow& glow, float exposure, bool graticule, bool blueFirst,
                  std::vector<std::uint8_t>& out, RowTeam& team, int align, const BandDone& done);
// shownBeam's light as beamRowsToYuv's video, in bands of rows across `team` (`align` even);
// `rows`, when given, the screen's lit rows (advancePhosphor's): the dark ones are skipped.
void shownToYuv(const BeamScreen& lit, BeamGlow& glow, float exposure, std::uint8_t* const planes[3],
                const int strides[3], RowTeam& team, int align, const LitRows* rows = nullptr);

// A screen drawn with the sharp beam (spot 0) given `spot` in one blur: the picture drawing each
// step with that spot makes, but for light that would have spread in from past the edges. For a
// long trace seen only once at its end, at a fraction of the cost of drawing every step wide.
// From MIN_SPREAD_SPOT up: a narrower spot drawn step by step samples a Gaussian finer than a
// pixel, which a blur of the sharp beam does not match.
constexpr float MIN_SPREAD_SPOT = 1.f;
void spreadSharpBeam(BeamScreen& screen, float spot);
