// The Gaussian spot swept along each step, and the glow around it.
#include "beam/beam.h"
#include "core/figure.h"
#include "beam/glow.h"
#include "render/score/render.h"
#include "beam/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

using Frames = std::vector<float>;  // interleaved x, y

// Screen units to signal coordinates, so tests can place the beam on pixels.
float signalX(double col, int size) { return static_cast<float>(col / size * 2.0 - 1.0); }
float signalY(double row, int size) { return static_cast<float>(1.0 - row / size * 2.0); }

// A straight stroke in screen units, `steps` steps from (c0, r0) to (c1, r1).
Frames stroke(int size, double c0, double r0, double c1, double r1, int steps) {
    Frames f;
    for (int i = 0; i <= steps; ++i) {
        const double u = static_cast<double>(i) / steps;
        f.push_back(signalX(c0 + u * (c1 - c0), size));
        f.push_back(signalY(r0 + u * (r1 - r0), size));
    }
    return f;
}

BeamScreen drawn(int size, float spot, const Frames& f) {
    BeamScreen s = makeBeamScreen(size, spot);
    drawBeam(s, f.data(), f.size() / 2, 2, nullptr);
    return s;
}

// The zefo50 figure at its defaults, `frames` samples of it.
Frames figure(std::int64_t frames) {
    Frames f;
    renderScore({ZEFO50_CARRIER_HZ, DEFAULT_PARAM1, DEFAULT_PARAM2, DEFAULT_PARAM3, DEFAULT_PARAM4}, frames, {},
                [&](const float* s, int n, std::int64_t) {
                    f.insert(f.end(), s, s + 2 * n);
                    return true;
                });
    return f;
}

double total(const std::vector<float>& e) { return std::accumulate(e.begin(), e.end(), 0.0); }

// The pixels that differ, and the first of them, rather than two screens in full.
testing::AssertionResult sameLight(const BeamScreen& a, const BeamScreen& b) {
    if (a.energy.size() != b.energy.size()) return testing::AssertionFailure() << "sizes differ";
    std::size_t differ = 0, first = 0;
    for (std::size_t i = 0; i < a.energy.size(); ++i)
        if (a.energy[i] != b.energy[i] && differ++ == 0) first = i;
    if (differ == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << differ << " pixels differ, the first at " << first << ": " << a.energy[first]
                                       << " against " << b.energy[first];
}

} // namespace

// Across a long straight stroke, away from its ends, the light falls off as a Gaussian of the
// spot's width, whatever the stroke's direction.
TEST(Spot, AcrossALongStrokeTheProfileIsAGaussianOfTheSpotsWidth) {
    const int size = 160;
    for (const float spot : {0.8f, 2.f, 5.5f}) {
        for (const double degrees : {0.0, 27.0, 45.0, 90.0, 151.0}) {
            SCOPED_TRACE(testing::Message() << "spot " << spot << ", " << degrees << " degrees");
            const double a = degrees * kPi / 180, ux = std::cos(a), uy = std::sin(a);
            const double cx = 80.3, cy = 79.6, half = 60;
            const BeamScreen s =
                drawn(size, spot, stroke(size, cx - half * ux, cy - half * uy, cx + half * ux, cy + half * uy, 400));
            // Light by distance across the stroke, from the pixels of its middle part.
            double weight = 0, first = 0, second = 0, peak = 0;
            std::vector<std::pair<double, double>> samples;
            for (int r = 0; r < size; ++r)
                for (int c = 0; c < size; ++c) {
                    const double x = c + 0.5 - cx, y = r + 0.5 - cy;
                    if (std::fabs(x * ux + y * uy) > half - 8 * spot) continue;
                    const double d = -x * uy + y * ux, e = s.energy[static_cast<std::size_t>(r) * size + c];
                    weight += e;
                    first += e * d;
                    second += e * d * d;
                    peak = std::max(peak, e);
                    samples.emplace_back(d, e);
                }
            const double mean = first / weight, width = std::sqrt(second / weight - mean * mean);
            EXPECT_NEAR(mean, 0.0, 0.01 * spot);
            EXPECT_NEAR(width, spot, 0.01 * spot);
            // Point by point: the light at every pixel is the Gaussian at its distance, of the
            // height that fits best.
            double fit = 0, norm = 0;
            for (const auto& [d, e] : samples) {
                const double g = std::exp(-0.5 * d * d / (spot * spot));
                fit += e * g;
                norm += g * g;
            }
            const double height = fit / norm;
            double worst = 0;
            for (const auto& [d, e] : samples)
                worst = std::max(worst, std::fabs(e - height * std::exp(-0.5 * d * d / (spot * spot))));
            EXPECT_LT(worst, 0.03 * peak);
        }
    }
}

// A step lights the screen with one sample period of light, however long it is and whichever
// way it goes; a still beam too.
TEST(Spot, AStepsLightIsTheSameWhateverItsLengthAndDirection) {
    const int size = 128;
    for (const float spot : {0.3f, 0.5f, 1.3f, 4.f}) {
        for (const double length : {0.0, 1e-4, 0.02, 0.4, 1.0, 3.7, 20.0, 55.0}) {
            for (const double degrees : {0.0, 13.0, 45.0, 90.0, 200.0, 317.0}) {
                SCOPED_TRACE(testing::Message() << "spot " << spot << ", " << length << " px at " << degrees);
                const double a = degrees * kPi / 180;
                const double c0 = 63.37 - 0.5 * length * std::cos(a), r0 = 64.81 - 0.5 * length * std::sin(a);
                const Frames f = stroke(size, c0, r0, c0 + length * std::cos(a), r0 + length * std::sin(a), 1);
                EXPECT_NEAR(total(drawn(size, spot, f).energy), 1.0, 1e-5);
            }
        }
    }
}

// Along a stroke the light a pixel gets is inversely proportional to the beam's speed.
TEST(Spot, LightAlongAStrokeFallsAsOneOverTheSpeed) {
    const int size = 128;
    const float spot = 1.5f;
    for (const double degrees : {0.0, 33.0}) {
        SCOPED_TRACE(testing::Message() << degrees << " degrees");
        const double a = degrees * kPi / 180, ux = std::cos(a), uy = std::sin(a);
        double slowest = 0;
        for (const double speed : {0.25, 0.5, 1.0, 2.0, 4.0, 8.0}) {
            // The same 80 pixels of path at each speed, in px per sample.
            const int steps = static_cast<int>(std::lround(80 / speed));
            const BeamScreen s = drawn(size, spot, stroke(size, 64 - 40 * ux, 64 - 40 * uy, 64 + 40 * ux, 64 + 40 * uy, steps));
            // The light within a spot's width of the middle of the path.
            double near = 0;
            for (int r = 0; r < size; ++r)
                for (int c = 0; c < size; ++c)
                    if (std::hypot(c + 0.5 - 64, r + 0.5 - 64) < 10) near += s.energy[static_cast<std::size_t>(r) * size + c];
            if (slowest == 0) slowest = near * speed;
            EXPECT_NEAR(near * speed / slowest, 1.0, 0.01) << speed << " px a sample";
        }
    }
}

// A spot at an edge or corner lights only the screen: what falls off it is lost, nothing wraps
// to the other side and nothing is written past the end (cells after the screen stand guard;
// before it, the sanitizer build is the guard).
TEST(Spot, AtTheEdgesAndCornersNothingIsWrittenOutsideTheScreen) {
    const int size = 40;
    const float spot = 3.f;
    const struct {
        double c0, r0, c1, r1;
        double onScreen;  // of the step's light, by the Gaussian's share over the screen
    } cases[] = {
        {0, 20, 0, 20, 0.5},      {40, 20, 40, 20, 0.5},   {20, 0, 20, 0, 0.5},     {20, 40, 20, 40, 0.5},
        {0, 0, 0, 0, 0.25},       {40, 40, 40, 40, 0.25},  {0, 40, 0, 40, 0.25},    {40, 0, 40, 0, 0.25},
        {-2, 20, -2, 30, 0.2525}, {41, -1, 41, -1, -1},    {-30, 20, 70, 20, -1},   {20, -500, 20, 500, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.c0 << "," << c.r0 << " to " << c.c1 << "," << c.r1);
        BeamScreen s = makeBeamScreen(size, spot);
        const std::size_t guard = 4 * static_cast<std::size_t>(size);
        s.energy.resize(s.energy.size() + guard, 0.f);
        const Frames f = stroke(size, c.c0, c.r0, c.c1, c.r1, 1);
        drawBeam(s, f.data(), 2, 2, nullptr);
        for (std::size_t i = 0; i < guard; ++i) EXPECT_EQ(s.energy[static_cast<std::size_t>(size) * size + i], 0.f);
        s.energy.resize(static_cast<std::size_t>(size) * size);
        // Only pixels within the spot's reach of the segment (a short step's box around it)
        // are lit: no wrap to the far side.
        const double dx = c.c1 - c.c0, dy = c.r1 - c.r0, l2 = dx * dx + dy * dy;
        for (int r = 0; r < size; ++r)
            for (int col = 0; col < size; ++col) {
                const double px = col + 0.5, py = r + 0.5;
                const double u = l2 > 0 ? std::clamp(((px - c.c0) * dx + (py - c.r0) * dy) / l2, 0.0, 1.0) : 0.0;
                if (std::hypot(px - c.c0 - u * dx, py - c.r0 - u * dy) > 4 * spot * std::sqrt(2.0) + 1) {
                    EXPECT_EQ(s.energy[static_cast<std::size_t>(r) * size + col], 0.f) << col << "," << r;
                }
            }
        if (c.onScreen >= 0) {
            EXPECT_NEAR(total(s.energy), c.onScreen, 0.02);
        }
    }
}

// A sample that is not finite breaks the trace: neither step that meets it lights anything.
TEST(Spot, SamplesThatAreNotFiniteBreakTheTrace) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (const float wild : {nan, inf, -inf}) {
        SCOPED_TRACE(wild);
        const Frames f = {0.1f, 0.2f, 0.15f, 0.2f, wild, 0.1f, -0.3f, wild, -0.3f, 0.1f, -0.35f, 0.1f};
        const BeamScreen s = drawn(32, 2.f, f);
        // The first step and the last: two sample periods of light, no more.
        EXPECT_NEAR(total(s.energy), 2.0, 1e-5);
        for (const float e : s.energy) EXPECT_TRUE(std::isfinite(e));
    }
}

// Drawn by a team, steps and rows in bands, the screen is the one a thread alone draws, to the
// bit: the same light added to each pixel in the same order. Long steps, steps off the edges and
// breaks in the trace among them; and a trace long enough to be drawn in parts.
TEST(Spot, ATeamDrawsTheScreenOneThreadDraws) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Frames mixed = figure(3000);
    const Frames edges = {-1.2f, 0.9f, 1.3f, -0.99f, 0.99f, 1.f, nan, 0.f, -0.2f, 0.1f, -0.9f, -1.05f, 0.98f, 0.97f};
    mixed.insert(mixed.end(), edges.begin(), edges.end());
    const Frames sweeps = stroke(640, -30, 5, 700, 630, 40);
    const struct {
        int size;
        float spot;
        const Frames& frames;
    } cases[] = {{96, 0.5f, mixed}, {200, 1.7f, mixed}, {640, 1.f, sweeps}, {333, 6.f, mixed}, {64, 0.f, mixed}};
    for (const auto& c : cases) {
        for (const int threads : {2, 3}) {
            SCOPED_TRACE(testing::Message() << c.size << " px, spot " << c.spot << ", " << threads << " threads");
            const BeamScreen alone = drawn(c.size, c.spot, c.frames);
            BeamScreen shared = makeBeamScreen(c.size, c.spot);
            RowTeam team(threads);
            drawBeam(shared, c.frames.data(), c.frames.size() / 2, 2, nullptr, team);
            EXPECT_TRUE(sameLight(shared, alone));
            // Joined to where the last call left the beam, as a frame after another.
            BeamPoint lastAlone{0.1f, -0.4f}, lastShared = lastAlone;
            BeamScreen again = alone;
            drawBeam(again, c.frames.data(), c.frames.size() / 2, 2, &lastAlone);
            drawBeam(shared, c.frames.data(), c.frames.size() / 2, 2, &lastShared, team);
            EXPECT_TRUE(sameLight(shared, again));
            EXPECT_EQ(lastShared.x, lastAlone.x);
            EXPECT_EQ(lastShared.y, lastAlone.y);
        }
    }
}

// The figure with a wide spot and a glow against the sharp beam: the same light in all, the
// halo lit where the sharp beam leaves the screen black.
TEST(Glow, TheFigureKeepsItsLightWithAWideSpotAndAHalo) {
    // Wide enough that the halo stays on the screen.
    const int size = 512;
    const Frames samples = figure(SAMPLE_RATE / 10);
    const BeamScreen sharp = drawn(size, 0.f, samples);
    for (const float share : {0.f, 0.3f, 1.f}) {
        SCOPED_TRACE(testing::Message() << "glow " << share);
        const BeamScreen wide = drawn(size, 3.f, samples);
        BeamGlow glow = makeBeamGlow(size, wide.spot, share);
        const BeamScreen& shown = shownBeam(wide, glow);
        EXPECT_NEAR(total(shown.energy) / total(sharp.energy), 1.0, 0.005);
        // Lit where the sharp beam is dark: a little for the wide spot, more for the halo.
        std::size_t litOnlyWide = 0;
        for (std::size_t i = 0; i < shown.energy.size(); ++i)
            if (sharp.energy[i] == 0.f && shown.energy[i] > 1e-4f * 1) ++litOnlyWide;
        EXPECT_GT(litOnlyWide, share > 0.f ? shown.energy.size() / 8 : 100u);
    }
}

// The picture drawn sharp and spread once, as zefo-render's PNG is made, is the one drawn step by
// step with the spot, away from the edges: slow and fast parts, any direction, any spot so spread.
TEST(Spot, ASharpTraceSpreadOnceIsTheTraceDrawnWithTheSpot) {
    const int size = 256;
    const Frames samples = figure(SAMPLE_RATE / 25);
    for (const float spot : {MIN_SPREAD_SPOT, 1.5f, 4.f}) {
        SCOPED_TRACE(testing::Message() << "spot " << spot);
        const BeamScreen wide = drawn(size, spot, samples);
        BeamScreen spread = drawn(size, 0.f, samples);
        spreadSharpBeam(spread, spot);
        EXPECT_EQ(spread.spot, spot);
        EXPECT_NEAR(total(spread.energy) / total(wide.energy), 1.0, 1e-3);
        const float brightest = *std::max_element(wide.energy.begin(), wide.energy.end());
        double worst = 0;
        for (std::size_t i = 0; i < wide.energy.size(); ++i)
            worst = std::max(worst, static_cast<double>(std::fabs(spread.energy[i] - wide.energy[i])));
        EXPECT_LT(worst / brightest, 0.015);
    }
}

// Without a share, no halo and no copy: what shows is the screen itself.
TEST(Glow, NoShareShowsTheScreenItself) {
    const BeamScreen s = makeBeamScreen(32, 2.f);
    BeamGlow glow = makeBeamGlow(32, 2.f, 0.f);
    EXPECT_EQ(&shownBeam(s, glow), &s);
}

// The default spot is a fixed share of the picture's side, so a figure looks alike at any size.
TEST(Spot, TheDefaultSpotGrowsWithTheSize) {
    EXPECT_FLOAT_EQ(defaultBeamSpot(1024), 2 * defaultBeamSpot(512));
    EXPECT_FLOAT_EQ(defaultBeamSpot(2048), 2 * defaultBeamSpot(1024));
    EXPECT_GE(defaultBeamSpot(16), MIN_BEAM_SPOT);
    EXPECT_LE(defaultBeamSpot(8192), MAX_BEAM_SPOT);
}

// The halo is worked out on a reduced grid that covers the whole screen however the size divides:
// a screen lit evenly glows the same at its first and last column and row.
TEST(Glow, AnEvenlyLitScreenGlowsAlikeAtBothEdges) {
    for (const int size : {640, 641, 643, 1078, 1079, 1080, 130}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        BeamScreen lit = makeBeamScreen(size, defaultBeamSpot(size));
        std::fill(lit.energy.begin(), lit.energy.end(), 1.f);
        BeamGlow glow = makeBeamGlow(size, lit.spot, DEFAULT_BEAM_GLOW);
        const BeamScreen& shown = shownBeam(lit, glow);
        const auto at = [&](int col, int row) {
            return shown.energy[static_cast<std::size_t>(row) * static_cast<std::size_t>(size) + static_cast<std::size_t>(col)];
        };
        const int mid = size / 2, last = size - 1;
        EXPECT_NEAR(at(last, mid) / at(0, mid), 1.f, 1e-4f);
        EXPECT_NEAR(at(mid, last) / at(mid, 0), 1.f, 1e-4f);
        EXPECT_NEAR(at(last, last) / at(0, 0), 1.f, 1e-4f);
        EXPECT_NEAR(at(last, 0) / at(0, last), 1.f, 1e-4f);
    }
}

// A point of light on the first or last row or column casts the halo a point anywhere else casts,
// whatever part of the reduced grid's cell the screen holds there: as much light as the Gaussian
// leaves on the screen, and the mirror image of the point's at the opposite edge.
TEST(Glow, LightOnTheEdgesCastsItsHaloAsLightElsewhereDoes) {
    const float share = DEFAULT_BEAM_GLOW;
    for (const float spot : {2.f, 1.f}) {  // grids of 4 and 3 pixels
        for (const int size : {299, 300, 301, 302}) {
            SCOPED_TRACE(testing::Message() << size << " px, spot " << spot);
            const int last = size - 1, mid = size / 2;
            const double width = beamHaloWidth(spot);
            // The share of the Gaussian about pixel k's centre that falls on the screen, along one axis.
            const auto onScreen = [&](int k) {
                const double scale = width * std::sqrt(2.0);
                return 0.5 * (std::erf((size - k - 0.5) / scale) + std::erf((k + 0.5) / scale));
            };
            // The halo of a unit of light at (col, row): what shows but the point's own share.
            const auto halo = [&](int col, int row) {
                BeamScreen lit = makeBeamScreen(size, spot);
                const std::size_t point = static_cast<std::size_t>(row) * static_cast<std::size_t>(size) + static_cast<std::size_t>(col);
                lit.energy[point] = 1.f;
                BeamGlow glow = makeBeamGlow(size, spot, share);
                std::vector<float> h = shownBeam(lit, glow).energy;
                h[point] -= 1.f - share;
                return h;
            };
            for (const bool across : {true, false}) {
                SCOPED_TRACE(across ? "along a row" : "along a column");
                const auto at = [&](const std::vector<float>& e, int k, int other) {
                    const int col = across ? k : other, row = across ? other : k;
                    return e[static_cast<std::size_t>(row) * static_cast<std::size_t>(size) + static_cast<std::size_t>(col)];
                };
                for (const int k : {0, 1, 2, 3, mid}) {
                    SCOPED_TRACE(testing::Message() << "at " << k << " and " << last - k);
                    const std::vector<float> near = across ? halo(k, mid) : halo(mid, k);
                    const std::vector<float> far = across ? halo(last - k, mid) : halo(mid, last - k);
                    EXPECT_NEAR(total(near) / (share * onScreen(k) * onScreen(mid)), 1.0, 0.1);
                    EXPECT_NEAR(total(far) / (share * onScreen(last - k) * onScreen(mid)), 1.0, 0.1);
                    // The same halo the other way round, along the line of both points and a halo's
                    // width beside it; but at the point itself, where its own light drowns the halo's.
                    double worst = 0, brightest = 0;
                    for (int j = 0; j < size; ++j)
                        for (const int other : {mid, mid - static_cast<int>(width)}) {
                            if (j == k && other == mid) continue;
                            worst = std::max(worst, static_cast<double>(std::fabs(at(near, j, other) - at(far, last - j, other))));
                            brightest = std::max(brightest, static_cast<double>(at(near, j, other)));
                        }
                    EXPECT_LT(worst / brightest, 1e-4);
                }
            }
        }
    }
}
