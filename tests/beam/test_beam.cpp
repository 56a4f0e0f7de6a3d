#include "beam/beam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

using Frames = std::vector<float>;  // interleaved x, y

Frames stillPoint(float x, float y, int frames) {
    Frames f;
    for (int i = 0; i < frames; ++i) f.insert(f.end(), {x, y});
    return f;
}

Frames circle(float radius, int frames, int turns = 1) {
    Frames f;
    for (int i = 0; i <= frames; ++i) {
        const double a = 2 * kPi * turns * i / frames;
        f.push_back(static_cast<float>(radius * std::cos(a)));
        f.push_back(static_cast<float>(radius * std::sin(a)));
    }
    return f;
}

Frames line(float x0, float y0, float x1, float y1, int segments) {
    Frames f;
    for (int i = 0; i <= segments; ++i) {
        const float u = static_cast<float>(i) / static_cast<float>(segments);
        f.push_back(x0 + u * (x1 - x0));
        f.push_back(y0 + u * (y1 - y0));
    }
    return f;
}

BeamScreen drawn(int size, const Frames& f) {
    BeamScreen s = makeBeamScreen(size);
    drawBeam(s, f.data(), f.size() / 2, 2, nullptr);
    return s;
}

float at(const BeamScreen& s, int col, int row) { return s.energy[static_cast<std::size_t>(row) * s.size + col]; }

double total(const BeamScreen& s) { return std::accumulate(s.energy.begin(), s.energy.end(), 0.0); }

// Distance of the pixel centre from a point in screen units.
double distance(int col, int row, double x, double y) { return std::hypot(col + 0.5 - x, row + 0.5 - y); }

} // namespace

TEST(Beam, StillPointLightsOneSpotAndNothingElse) {
    const int size = 64;
    const struct {
        float x, y;
    } points[] = {{0.01f, 0.02f}, {0.3f, -0.55f}, {-0.71f, 0.13f}};
    for (const auto& p : points) {
        SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
        const BeamScreen s = drawn(size, stillPoint(p.x, p.y, 100));
        const double cx = beamColumn(p.x, size), cy = beamRow(p.y, size);
        // 99 segments of one sample period each, all of it on the screen.
        EXPECT_NEAR(total(s), 99.0, 1e-3);
        float brightest = 0.f;
        int bc = -1, br = -1;
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c) {
                if (at(s, c, r) > brightest) {
                    brightest = at(s, c, r);
                    bc = c;
                    br = r;
                }
                if (distance(c, r, cx, cy) > 1.5 * std::sqrt(2.0)) {
                    EXPECT_EQ(at(s, c, r), 0.f) << c << "," << r;
                }
            }
        EXPECT_EQ(bc, static_cast<int>(cx));
        EXPECT_EQ(br, static_cast<int>(cy));
    }
}

// At the right and bottom edges the spot is cut, never wrapped to the next row's left edge nor
// written past the screen: cells after the screen stand guard, as drawing goes by `size` alone.
TEST(Beam, ASpotAtTheLastColumnOrRowLightsOnlyItsNeighbourhood) {
    const int size = 16;
    const struct {
        int col, row;
    } spots[] = {{size - 1, size / 2}, {size - 1, size - 2}, {size - 1, size - 1}, {size / 2, size - 1}};
    for (const auto& p : spots) {
        SCOPED_TRACE(testing::Message() << "pixel " << p.col << ", " << p.row);
        BeamScreen s = makeBeamScreen(size);
        const std::size_t guard = 2 * static_cast<std::size_t>(size);
        s.energy.resize(s.energy.size() + guard, 0.f);
        // The centre of the pixel, still.
        const float x = (static_cast<float>(p.col) + 0.5f) / size * 2.f - 1.f;
        const float y = 1.f - (static_cast<float>(p.row) + 0.5f) / size * 2.f;
        const Frames f = stillPoint(x, y, 2);
        drawBeam(s, f.data(), 2, 2, nullptr);
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c) {
                if (std::abs(c - p.col) > 1 || std::abs(r - p.row) > 1) {
                    EXPECT_EQ(at(s, c, r), 0.f) << c << "," << r;
                }
            }
        EXPECT_FLOAT_EQ(at(s, p.col, p.row), 0.75f * 0.75f);
        for (std::size_t i = 0; i < guard; ++i) EXPECT_EQ(s.energy[static_cast<std::size_t>(size) * size + i], 0.f);
    }
}

// A sample that is not finite breaks the trace: neither segment that meets it lights anything.
TEST(Beam, SamplesThatAreNotFiniteDrawNothing) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float wild[][2] = {{nan, 0.f}, {0.f, nan}, {inf, 0.1f}, {0.1f, -inf}, {-inf, inf}, {nan, nan}};
    for (const auto& w : wild) {
        SCOPED_TRACE(testing::Message() << w[0] << ", " << w[1]);
        const Frames f = {0.1f, 0.2f, w[0], w[1], -0.3f, 0.1f};
        EXPECT_EQ(total(drawn(32, f)), 0.0);
        // Also as where the beam came from.
        BeamScreen s = makeBeamScreen(32);
        BeamPoint from{w[0], w[1]};
        drawBeam(s, f.data(), 1, 2, &from);
        EXPECT_EQ(total(s), 0.0);
    }
}

TEST(Beam, CircleLightsARingWithADarkMiddle) {
    const int size = 128;
    const float radius = 0.6f;
    const BeamScreen s = drawn(size, circle(radius, 2000));
    const double ringPx = radius * size / 2.0;
    double inRing = 0;
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            const double d = distance(c, r, size / 2.0, size / 2.0);
            if (std::fabs(d - ringPx) > 2.5) {
                EXPECT_EQ(at(s, c, r), 0.f) << c << "," << r;
            } else {
                inRing += at(s, c, r);
            }
        }
    EXPECT_NEAR(inRing, 2000.0, 0.1);
    // Even all the way round: a uniform speed lights every quadrant alike (quadrants, so the
    // pixel grid cuts each the same way).
    std::vector<double> sector(4, 0.0);
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            const double a = std::atan2(r + 0.5 - size / 2.0, c + 0.5 - size / 2.0) + kPi;
            sector[std::min<std::size_t>(3, static_cast<std::size_t>(a / (2 * kPi) * 4))] += at(s, c, r);
        }
    for (double e : sector) EXPECT_NEAR(e, 2000.0 / 4, 2000.0 / 4 * 0.005);
}

TEST(Beam, FullScaleLandsOnTheEdges) {
    const int size = 100;
    // Corners at exactly +-1: each corner's pixel is the brightest of its neighbourhood.
    const struct {
        float x, y;
        int col, row;
    } corners[] = {{-1.f, 1.f, 0, 0}, {1.f, 1.f, size - 1, 0}, {-1.f, -1.f, 0, size - 1}, {1.f, -1.f, size - 1, size - 1}};
    for (const auto& k : corners) {
        SCOPED_TRACE(testing::Message() << k.x << ", " << k.y);
        const BeamScreen s = drawn(size, stillPoint(k.x, k.y, 10));
        EXPECT_GT(at(s, k.col, k.row), 0.f);
        const float peak = *std::max_element(s.energy.begin(), s.energy.end());
        EXPECT_EQ(at(s, k.col, k.row), peak);
        // A quarter of the spot stays on the screen.
        EXPECT_NEAR(total(s), 9 * 0.25, 1e-4);
    }
    // A full-scale square lights the outermost rows and columns along their whole length.
    Frames square;
    for (const auto& seg : {line(-1, 1, 1, 1, 400), line(1, 1, 1, -1, 400), line(1, -1, -1, -1, 400), line(-1, -1, -1, 1, 400)})
        square.insert(square.end(), seg.begin(), seg.end());
    const BeamScreen s = drawn(size, square);
    for (int i = 0; i < size; ++i) {
        EXPECT_GT(at(s, i, 0), 0.f);
        EXPECT_GT(at(s, i, size - 1), 0.f);
        EXPECT_GT(at(s, 0, i), 0.f);
        EXPECT_GT(at(s, size - 1, i), 0.f);
    }
    for (int r = 3; r < size - 3; ++r)
        for (int c = 3; c < size - 3; ++c) EXPECT_EQ(at(s, c, r), 0.f);
}

TEST(Beam, TheSpotReachesAPixelAndAHalfAndNoFurther) {
    const int size = 40;
    // Screen units off the left edge, on the centre row: the first column's centre is half a unit
    // inside, so a spot lights it from less than one unit off.
    const struct {
        float off;
        bool lit;
    } rows[] = {{0.2f, true}, {0.9f, true}, {1.1f, false}, {1.5f, false}, {1.9f, false}, {2.5f, false}, {40.f, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.off);
        const float x = -1.f - r.off * 2.f / size;
        const BeamScreen s = drawn(size, stillPoint(x, 0.01f, 5));
        EXPECT_EQ(total(s) > 0.0, r.lit);
        for (int row = 0; row < size; ++row)
            for (int col = 1; col < size; ++col) EXPECT_EQ(at(s, col, row), 0.f);
    }
}

TEST(Beam, YUpIsTheTopRow) {
    const BeamScreen s = drawn(20, stillPoint(0.f, 0.8f, 3));
    double top = 0, bottom = 0;
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c) (r < 10 ? top : bottom) += at(s, c, r);
    EXPECT_GT(top, 0.0);
    EXPECT_EQ(bottom, 0.0);
}

TEST(Beam, EachSegmentCarriesOneSamplePeriodHoweverLong) {
    const int size = 200;
    // A closed trace whose speed varies twentyfold: the light adds up to one sample period a
    // segment, whatever the segments' lengths.
    for (const int segments : {40, 400, 4000}) {
        SCOPED_TRACE(segments);
        Frames f;
        for (int k = 0; k <= segments; ++k) {
            const double u = 2 * kPi * k / segments;
            const double a = u + 0.9 * std::sin(u);
            f.push_back(static_cast<float>(0.8 * std::cos(a)));
            f.push_back(static_cast<float>(0.5 * std::sin(a)));
        }
        EXPECT_NEAR(total(drawn(size, f)), segments, segments * 1e-4);
    }
    // The same line walked ten times slower is ten times brighter.
    const BeamScreen slow = drawn(size, line(-0.5f, 0.f, 0.5f, 0.f, 100));
    const BeamScreen fast = drawn(size, line(-0.5f, 0.f, 0.5f, 0.f, 10));
    const int col = size / 2 + 3, row = size / 2;
    EXPECT_NEAR(at(slow, col, row) / at(fast, col, row), 10.0, 0.05);
}

TEST(Beam, LinesAreEvenAtAnyAngle) {
    const int size = 256;
    for (const double degrees : {0.0, 7.0, 30.0, 45.0, 63.0, 90.0, 131.0}) {
        SCOPED_TRACE(degrees);
        const double a = degrees * kPi / 180;
        const float dx = static_cast<float>(0.8 * std::cos(a)), dy = static_cast<float>(0.8 * std::sin(a));
        // Few long segments: the evenness must come from the spot's walk, not from the samples.
        const BeamScreen s = drawn(size, line(-dx, -dy, dx, dy, 7));
        // Light across the line in each column (or row, for the steep ones) of its middle part:
        // the same everywhere on an even line.
        const bool steep = std::fabs(dy) > std::fabs(dx);
        std::vector<double> across;
        for (int i = size / 2 - 60; i < size / 2 + 60; ++i) {
            double sum = 0;
            for (int j = 0; j < size; ++j) sum += steep ? at(s, j, i) : at(s, i, j);
            across.push_back(sum);
        }
        const auto [lo, hi] = std::minmax_element(across.begin(), across.end());
        EXPECT_LT((*hi - *lo) / *hi, 0.01) << *lo << " .. " << *hi;
    }
}

TEST(Beam, ConsecutiveCallsJoinIntoOneTrace) {
    const Frames f = circle(0.5f, 300);
    const std::size_t frames = f.size() / 2;
    BeamScreen whole = makeBeamScreen(96), pieces = makeBeamScreen(96);
    BeamPoint from{f[0], f[1]};
    drawBeam(whole, f.data() + 2, frames - 1, 2, &from);
    EXPECT_EQ(from.x, f[f.size() - 2]);
    EXPECT_EQ(from.y, f[f.size() - 1]);
    BeamPoint last{f[0], f[1]};
    for (std::size_t k = 1; k < frames; k += 37) drawBeam(pieces, f.data() + 2 * k, std::min<std::size_t>(37, frames - k), 2, &last);
    EXPECT_EQ(whole.energy, pieces.energy);
}

TEST(Beam, ExtraChannelsAreIgnored) {
    const Frames xy = circle(0.4f, 100);
    Frames xyz;
    for (std::size_t i = 0; i < xy.size(); i += 2) xyz.insert(xyz.end(), {xy[i], xy[i + 1], 9.f});
    BeamScreen a = drawn(64, xy), b = makeBeamScreen(64);
    drawBeam(b, xyz.data(), xyz.size() / 3, 3, nullptr);
    EXPECT_EQ(a.energy, b.energy);
}

TEST(Beam, WildSamplesLoseTheirLightWithoutHarm) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const Frames f = {0.f, 0.f, 1e30f, 0.f, nan, 0.5f, 0.2f, 0.2f, 0.2f, inf, -1e38f, -1e38f, 3.f, 3.f};
    const BeamScreen s = drawn(64, f);
    for (float e : s.energy) EXPECT_TRUE(std::isfinite(e));
    // Only the part of the first segment on the screen (half of it, ending at +1) lights anything.
    EXPECT_GT(total(s), 0.0);
    EXPECT_LT(total(s), 1e-6);
}

TEST(Beam, FadeScalesEveryPixel) {
    BeamScreen s = drawn(32, circle(0.5f, 50));
    const std::vector<float> before = s.energy;
    fadeBeam(s, 0.25f);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(s.energy[i], before[i] * 0.25f);
    // Light faded past any exposure is dark, not a subnormal number.
    s.energy.assign(s.energy.size(), 1e-19f);
    fadeBeam(s, 0.05f);
    EXPECT_EQ(*std::max_element(s.energy.begin(), s.energy.end()), 0.f);
}

TEST(BeamRgb, BlackWithoutLightGreenWithIt) {
    const BeamScreen s = drawn(64, circle(0.5f, 500));
    std::vector<std::uint8_t> rgb;
    beamToRgb(s, beamAutoExposure(s), false, rgb);
    ASSERT_EQ(rgb.size(), 64u * 64u * 3u);
    int lit = 0;
    for (std::size_t i = 0; i < s.energy.size(); ++i) {
        const std::uint8_t* p = &rgb[i * 3];
        if (s.energy[i] == 0.f) {
            EXPECT_EQ(p[0] | p[1] | p[2], 0) << i;
            continue;
        }
        ++lit;
        EXPECT_GE(p[1], p[0]);
        EXPECT_GE(p[1], p[2]);
    }
    EXPECT_GT(lit, 0);
    // More light is never darker.
    std::vector<std::uint8_t> brighter;
    beamToRgb(s, beamAutoExposure(s) * 4, false, brighter);
    for (std::size_t i = 0; i < rgb.size(); ++i) EXPECT_GE(brighter[i], rgb[i]);
}

TEST(BeamRgb, AutoExposureShowsShortAndLongTracesAlike) {
    // The same circle drawn for ten times as long: the same picture, bright but not all burnt out.
    std::vector<int> peaks;
    for (const int turns : {1, 10}) {
        SCOPED_TRACE(turns);
        const BeamScreen s = drawn(64, circle(0.5f, 500 * turns, turns));
        std::vector<std::uint8_t> rgb;
        beamToRgb(s, beamAutoExposure(s), false, rgb);
        peaks.push_back(*std::max_element(rgb.begin(), rgb.end()));
        EXPECT_GE(peaks.back(), 200);
        EXPECT_LT(peaks.back(), 255);
    }
    EXPECT_NEAR(peaks[0], peaks[1], 2);
    const BeamScreen dark = makeBeamScreen(8);
    EXPECT_EQ(beamAutoExposure(dark), 1.f);
}

// A huge picture looks at a stop as it goes and gives up at once; unasked, the same picture.
TEST(BeamRgb, AStopIsSeenPartWay) {
    const BeamScreen s = drawn(2048, circle(0.5f, 5000));
    std::vector<std::uint8_t> whole, part;
    const float exposure = beamAutoExposure(s);
    ASSERT_TRUE(beamToRgb(s, exposure, true, whole));
    int looks = 0;
    EXPECT_EQ(beamAutoExposure(s, [&] { return ++looks == 2; }), 1.f);
    EXPECT_EQ(looks, 2);
    looks = 0;
    EXPECT_FALSE(beamToRgb(s, exposure, true, part, [&] { return ++looks == 2; }));
    EXPECT_EQ(looks, 2);
    looks = 0;
    EXPECT_EQ(beamAutoExposure(s, [&] { return ++looks < 0; }), exposure);
    EXPECT_TRUE(beamToRgb(s, exposure, true, part, [&] { return ++looks < 0; }));
    EXPECT_GT(looks, 4);
    EXPECT_EQ(part, whole);
}

TEST(BeamRgb, BrightnessRisesSmoothlyWithLight) {
    // One pixel's light over fourteen orders of magnitude: black at the bottom, full light at the
    // top, never darker for more light and never a jump of more than a few levels.
    BeamScreen s = makeBeamScreen(1);
    std::vector<std::uint8_t> rgb;
    int last = 0;
    for (double x = 1e-12; x < 1e3; x *= 1.01) {
        s.energy[0] = static_cast<float>(x);
        beamToRgb(s, 1.f, false, rgb);
        const int green = rgb[1];
        if (x < 1e-8) {
            EXPECT_EQ(green, 0) << x;
        }
        EXPECT_GE(green, last) << x;
        EXPECT_LE(green - last, 4) << x;
        EXPECT_GE(rgb[1], rgb[0]);
        EXPECT_GE(rgb[1], rgb[2]);
        last = green;
    }
    EXPECT_EQ(last, 255);
    // Light the screen cannot hold stays dark rather than lighting the picture wrong.
    for (const float wild : {-1.f, std::numeric_limits<float>::quiet_NaN()}) {
        s.energy[0] = wild;
        beamToRgb(s, 1.f, false, rgb);
        EXPECT_EQ(rgb, std::vector<std::uint8_t>(3, 0));
    }
}

TEST(BeamRgb, GraticuleOnlyWhenAsked) {
    const BeamScreen s = makeBeamScreen(80);
    std::vector<std::uint8_t> plain, grid;
    beamToRgb(s, 1.f, false, plain);
    beamToRgb(s, 1.f, true, grid);
    EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [](std::uint8_t v) { return v == 0; }));
    // The frame, the centre lines, and dark squares between.
    auto px = [&](int c, int r) { return grid[(static_cast<std::size_t>(r) * 80 + c) * 3 + 1]; };
    for (int i = 0; i < 80; ++i) {
        EXPECT_GT(px(i, 0), 0);
        EXPECT_GT(px(0, i), 0);
        EXPECT_GT(px(i, 79), 0);
        EXPECT_GT(px(79, i), 0);
        EXPECT_GT(px(i, 40), 0);
        EXPECT_GT(px(40, i), 0);
    }
    EXPECT_EQ(px(5, 5), 0);
    EXPECT_EQ(px(25, 55), 0);
}
