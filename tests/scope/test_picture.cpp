#include "core/figure.h"
#include "scope/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 256;

std::array<std::uint8_t, 3> rgbAt(const ScopePicture& pic, int col, int row) {
    const std::size_t i = (static_cast<std::size_t>(row) * pic.screen.size + col) * 3;
    return {pic.rgb[i], pic.rgb[i + 1], pic.rgb[i + 2]};
}

int brightest(const std::array<std::uint8_t, 3>& c) { return *std::max_element(c.begin(), c.end()); }

int brightestAnywhere(const ScopePicture& pic) {
    return pic.rgb.empty() ? 0 : *std::max_element(pic.rgb.begin(), pic.rgb.end());
}

// `seconds` of a still beam at (x, y), delivered at `fps`.
void holdStill(ScopePicture& pic, float x, float y, float seconds, float fps) {
    const std::size_t perFrame = static_cast<std::size_t>(SAMPLE_RATE / fps);
    std::vector<float> samples;
    for (std::size_t i = 0; i < perFrame; ++i) {
        samples.push_back(x);
        samples.push_back(y);
    }
    for (float t = 0.f; t < seconds; t += 1.f / fps) advancePicture(pic, samples.data(), perFrame, 1.f / fps);
}

// Frames with nothing captured, for `seconds` in steps that follow `steps` round and round.
void darkFor(ScopePicture& pic, float seconds, const std::vector<float>& steps) {
    float t = 0.f;
    for (std::size_t k = 0; t < seconds; ++k) {
        const float dt = std::min(steps[k % steps.size()], seconds - t);
        advancePicture(pic, nullptr, 0, dt);
        t += dt;
    }
}

TEST(ScopePicture, SamplesLandOnTheirPixels) {
    // Pixel (col, row) sits at x = (col + 0.5) / side * 2 - 1, y = 1 - (row + 0.5) / side * 2.
    const std::array<int, 2> targets[] = {{0, 0}, {255, 0}, {0, 255}, {255, 255}, {128, 128}, {192, 32}, {40, 200}};
    for (const auto& t : targets) {
        SCOPED_TRACE("pixel " + std::to_string(t[0]) + "," + std::to_string(t[1]));
        ScopePicture pic = makeScopePicture(kSide, makePersistence(1.f), false);
        const float x = (static_cast<float>(t[0]) + 0.5f) / kSide * 2.f - 1.f;
        const float y = 1.f - (static_cast<float>(t[1]) + 0.5f) / kSide * 2.f;
        // One sample: enough light to see, too little to saturate and hide where the centre is.
        const float sample[] = {x, y};
        advancePicture(pic, sample, 1, 1.f / 60.f);
        const auto peak = std::max_element(pic.screen.energy.begin(), pic.screen.energy.end());
        const int at = static_cast<int>(peak - pic.screen.energy.begin());
        EXPECT_EQ(at % kSide, t[0]);
        EXPECT_EQ(at / kSide, t[1]);
        for (int row = 0; row < kSide; ++row)
            for (int col = 0; col < kSide; ++col) {
                if (brightest(rgbAt(pic, col, row)) > 0) {
                    EXPECT_LE(std::abs(col - t[0]), 1) << "light at " << col << "," << row;
                    EXPECT_LE(std::abs(row - t[1]), 1) << "light at " << col << "," << row;
                }
            }
        EXPECT_GE(brightest(rgbAt(pic, t[0], t[1])), kDarkByte);
    }
}

TEST(ScopePicture, FramesJoinIntoOneTrace) {
    // A beam that jumps between frames draws the jump: the segment from the last sample of one
    // frame to the first of the next.
    ScopePicture pic = makeScopePicture(kSide, makePersistence(1.f), false);
    const float left[] = {-0.5f, 0.f};
    const float right[] = {0.5f, 0.f};
    advancePicture(pic, left, 1, 1.f / 60.f);
    advancePicture(pic, right, 1, 1.f / 60.f);
    const int row = kSide / 2;
    for (int col = 0; col < kSide; ++col) {
        const bool between = col >= kSide / 4 && col <= 3 * kSide / 4;
        const bool beyond = col < kSide / 4 - 2 || col > 3 * kSide / 4 + 2;
        if (between) {
            EXPECT_GT(brightest(rgbAt(pic, col, row)), 0) << "column " << col;
        } else if (beyond) {
            EXPECT_EQ(brightest(rgbAt(pic, col, row)), 0) << "column " << col;
        }
    }
}

TEST(ScopePicture, LevelsMatchTheColourCurve) {
    for (const float exposure : {0.25f, 1.f, 40.f}) {
        SCOPED_TRACE("exposure " + std::to_string(exposure));
        const BeamLevels l = findBeamLevels(exposure);
        ASSERT_GT(l.black, 0.f);
        ASSERT_LT(l.black, l.dark);
        ASSERT_LT(l.dark, l.ceiling);
        auto colour = [&](float e) {
            BeamScreen s = makeBeamScreen(1);
            s.energy[0] = e;
            std::vector<std::uint8_t> rgb;
            beamToRgb(s, exposure, false, rgb);
            return std::array<std::uint8_t, 3>{rgb[0], rgb[1], rgb[2]};
        };
        EXPECT_EQ(colour(l.black), (std::array<std::uint8_t, 3>{}));
        EXPECT_NE(colour(l.black * 1.01f), (std::array<std::uint8_t, 3>{}));
        EXPECT_LT(brightest(colour(l.dark)), kDarkByte);
        EXPECT_GE(brightest(colour(l.dark * 1.01f)), kDarkByte);
        EXPECT_EQ(colour(l.ceiling), colour(1e30f));
        EXPECT_NE(colour(l.ceiling * 0.99f), colour(1e30f));
    }
}

// A trace no longer played goes dark within the persistence however the frames fall, and not
// long before: at a quarter of it the brightest spot still glows.
TEST(ScopePicture, AnUnplayedTraceFadesWithinThePersistence) {
    struct Case {
        float persistence;
        std::vector<float> steps;
    };
    const Case cases[] = {
        {1.f, {1.f / 60.f}},
        {1.f, {1.f / 20.f}},
        {1.f, {1.f / 144.f}},
        {1.f, {0.004f, 0.05f, 0.016f, 0.2f}},
        {0.25f, {1.f / 60.f}},
        {3.f, {1.f / 60.f}},
        {0.02f, {1.f / 60.f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("persistence " + std::to_string(c.persistence) + " s, first step " +
                     std::to_string(c.steps[0]) + " s");
        ScopePicture pic = makeScopePicture(kSide, makePersistence(c.persistence), false);
        // Long enough at one spot to reach the brightest a pixel can be.
        holdStill(pic, 0.1f, -0.2f, 2.f, 60.f);
        ASSERT_EQ(brightestAnywhere(pic), 255);
        if (c.persistence >= 0.25f) {
            ScopePicture early = pic;
            darkFor(early, c.persistence / 4.f, c.steps);
            EXPECT_GE(brightestAnywhere(early), kDarkByte) << "gone already at a quarter of the persistence";
        }
        darkFor(pic, c.persistence, c.steps);
        EXPECT_LT(brightestAnywhere(pic), kDarkByte);
    }
}

// What picture.h promises: full brightness goes dark by the persistence less the 0.1 s left for
// the frame period and the capture's latency (half the persistence when that is shorter).
TEST(ScopePicture, FullBrightnessIsDarkWithTheSlackToSpare) {
    for (const float persistence : {0.1f, 0.2f, 0.3f, 0.5f, 1.f, 3.f, 60.f}) {
        SCOPED_TRACE("persistence " + std::to_string(persistence) + " s");
        ScopePicture pic = makeScopePicture(kSide, makePersistence(persistence), false);
        holdStill(pic, -0.3f, 0.4f, 2.f, 60.f);
        ASSERT_EQ(brightestAnywhere(pic), 255);
        darkFor(pic, std::max(0.5f * persistence, persistence - 0.1f), {persistence > 5.f ? 0.05f : 1.f / 60.f});
        EXPECT_LT(brightestAnywhere(pic), kDarkByte);
    }
}

// The live programs' figure, played on and on, shows over its whole path: every sample's pixel is
// lit at whatever frame rate the picture is drawn.
TEST(ScopePicture, APlayedFigureStaysLitOverItsWholePath) {
    struct Case {
        float carrier;
        std::array<float, 4> params;
        float fps;
        float persistence;
    };
    const Case cases[] = {
        {ZEFO50_CARRIER_HZ, {DEFAULT_PARAM1, DEFAULT_PARAM2, DEFAULT_PARAM3, DEFAULT_PARAM4}, 60.f, 1.f},
        {ZEFO50_CARRIER_HZ, {0.6f, 0.2f, 0.5f, 0.5f}, 60.f, 1.f},
        {ZEFO50_CARRIER_HZ, {DEFAULT_PARAM1, DEFAULT_PARAM2, DEFAULT_PARAM3, DEFAULT_PARAM4}, 15.f, 1.f},
        {ZEFO1000_CARRIER_HZ, {DEFAULT_PARAM1, DEFAULT_PARAM2, DEFAULT_PARAM3, DEFAULT_PARAM4}, 60.f, 1.f},
        // Full-scale gains: the fastest beam the figure makes.
        {ZEFO50_CARRIER_HZ, {DEFAULT_PARAM1, 0.9f, 2.7f, 2.7f}, 60.f, 1.f},
        {ZEFO50_CARRIER_HZ, {DEFAULT_PARAM1, DEFAULT_PARAM2, DEFAULT_PARAM3, DEFAULT_PARAM4}, 60.f, 0.1f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("carrier " + std::to_string(c.carrier) + " param1 " + std::to_string(c.params[0]) +
                     " param3 " + std::to_string(c.params[2]) + " fps " + std::to_string(c.fps) +
                     " persistence " + std::to_string(c.persistence));
        const std::atomic<float> p1{c.params[0]}, p2{c.params[1]}, p3{c.params[2]}, p4{c.params[3]};
        ScopePicture pic = makeScopePicture(kSide * 2, makePersistence(c.persistence), false);
        const int perFrame = static_cast<int>(SAMPLE_RATE / c.fps);
        std::vector<float> samples(static_cast<std::size_t>(perFrame) * 2);
        std::vector<float> all;
        float phase = 0.f;
        for (float t = 0.f; t < 2.f; t += 1.f / c.fps) {
            // As the device delivers it: the phase wraps between buffers of BUFFER_SIZE frames.
            for (int done = 0; done < perFrame; done += BUFFER_SIZE) {
                const int n = std::min(BUFFER_SIZE, perFrame - done);
                renderFigure(samples.data() + done * 2, n, 2, SAMPLE_RATE, c.carrier, p1, p2, p3, p4, phase);
            }
            advancePicture(pic, samples.data(), samples.size() / 2, 1.f / c.fps);
            if (t > 1.5f) all.insert(all.end(), samples.begin(), samples.end());
        }
        const int side = pic.screen.size;
        int dim = 0, checked = 0;
        for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
            const int col = static_cast<int>(std::floor(beamColumn(all[i], side)));
            const int row = static_cast<int>(std::floor(beamRow(all[i + 1], side)));
            if (col < 0 || row < 0 || col >= side || row >= side) continue;
            ++checked;
            if (brightest(rgbAt(pic, col, row)) < kDarkByte) ++dim;
        }
        EXPECT_GT(checked, 0);
        EXPECT_EQ(dim, 0) << "of " << checked << " samples' pixels";
    }
}

TEST(ScopePicture, ResizingStartsAFreshScreenAtTheNewSide) {
    ScopePicture pic = makeScopePicture(kSide, makePersistence(1.f), true);
    holdStill(pic, 0.f, 0.f, 0.1f, 60.f);
    resizeScopePicture(pic, 100);
    EXPECT_EQ(pic.screen.size, 100);
    EXPECT_EQ(pic.rgb.size(), 100u * 100u * 3u);
    EXPECT_TRUE(std::all_of(pic.screen.energy.begin(), pic.screen.energy.end(), [](float e) { return e == 0.f; }));
    // The graticule stays with the picture.
    EXPECT_GT(brightest(rgbAt(pic, 0, 0)), 0);
}

TEST(SquareView, CentredWithTheShorterSide) {
    struct Case {
        int width, height;
        SquareView want;
    };
    const Case cases[] = {
        {640, 640, {0, 0, 640}},
        {800, 560, {120, 0, 560}},
        {560, 800, {0, 120, 560}},
        {801, 560, {120, 0, 560}},
        {560, 803, {0, 121, 560}},
        {1, 1000, {0, 499, 1}},
        {0, 480, {0, 240, 0}},
    };
    for (const auto& c : cases) {
        const SquareView v = squareView(c.width, c.height);
        EXPECT_EQ(v.x, c.want.x) << c.width << "x" << c.height;
        EXPECT_EQ(v.y, c.want.y) << c.width << "x" << c.height;
        EXPECT_EQ(v.side, c.want.side) << c.width << "x" << c.height;
    }
}

} // namespace
