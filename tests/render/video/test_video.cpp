#include "scope/picture.h"
#include "render/video/video.h"

#include "core/figure.h"
#include "beam/look.h"
#include "render/score/render.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include <cmath>
#include <vector>

namespace {

// Stereo samples whose x is their own index, so a frame's samples tell where they came from.
std::vector<float> numbered(std::int64_t frames) {
    std::vector<float> s;
    for (std::int64_t i = 0; i < frames; ++i) s.insert(s.end(), {static_cast<float>(i), 0.f});
    return s;
}

// Feeds `samples` in the render's 512-frame buffers.
void feed(VideoPicture& v, const std::vector<float>& samples, const FrameSink& show) {
    const auto frames = static_cast<std::int64_t>(samples.size() / 2);
    for (std::int64_t first = 0; first < frames; first += BUFFER_SIZE)
        ASSERT_TRUE(takeVideoSamples(v, samples.data() + 2 * first, std::min<std::int64_t>(BUFFER_SIZE, frames - first),
                                     first, show));
    ASSERT_TRUE(finishVideoFrames(v, show));
}

} // namespace

TEST(VideoFrames, FrameKHoldsEverySampleBeforeItsEndTime) {
    const struct {
        int fps;
        double seconds;
        std::int64_t frames;  // round(seconds x fps)
        std::int64_t firstEnd;
    } rows[] = {
        {60, 1.0, 60, 800},
        {7, 1.0, 7, 6858},      // 6857.14...: sample 6857 is before 1/7 s, 6858 is not
        {240, 0.1, 24, 200},
        {1, 2.4, 2, 48000},
        {7, 0.99, 7, 6858},     // the last frame's time is past the end: it holds what there is
        {60, 0.0251, 2, 800},   // 1.506 frames: the samples after frame 2's time are not shown
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.fps << " fps, " << r.seconds << " s");
        EXPECT_EQ(videoFrameCount(r.seconds, r.fps), r.frames);
        EXPECT_EQ(videoFrameEnd(0, r.fps), r.firstEnd);
        const std::int64_t samples = frameCount(r.seconds);
        VideoPicture v = makeVideoPicture(16, r.fps, DEFAULT_PERSISTENCE_MS, false, r.frames);
        std::int64_t expect = 0, shown = 0;
        feed(v, numbered(samples), [&](std::int64_t k, const VideoPicture& p) {
            EXPECT_EQ(k, shown++);
            const std::int64_t end = std::min(samples, videoFrameEnd(k, r.fps));
            // Before (k+1)/fps, and everything up to it.
            EXPECT_LT(static_cast<double>(end - 1) / SAMPLE_RATE, static_cast<double>(k + 1) / r.fps);
            if (end < samples) {
                EXPECT_GE(static_cast<double>(end) / SAMPLE_RATE, static_cast<double>(k + 1) / r.fps);
            }
            EXPECT_EQ(static_cast<std::int64_t>(p.held.size() / 2), std::max<std::int64_t>(0, end - expect)) << "frame " << k;
            for (std::size_t i = 0; i < p.held.size(); i += 2)
                EXPECT_EQ(p.held[i], static_cast<float>(expect + static_cast<std::int64_t>(i / 2)));
            expect = std::max(expect, end);
            return true;
        });
        EXPECT_EQ(shown, r.frames);
    }
}

// Frame for frame what zefo-scope shows at that frame rate, given the same samples a frame.
TEST(VideoFrames, FadeAsTheScopeFadesAtTheFrameRate) {
    const int size = 48;
    for (const int fps : {24, 60}) {
        for (const int persistenceMs : {40, 300, DEFAULT_PERSISTENCE_MS}) {
            SCOPED_TRACE(testing::Message() << fps << " fps, " << persistenceMs << " ms");
            // A dot that jumps away after a fifth of a second: its light must fade as the scope's.
            std::vector<float> samples;
            for (int i = 0; i < SAMPLE_RATE / 2; ++i) {
                const float a = static_cast<float>(i) * 0.001f;
                const float r = i < SAMPLE_RATE / 5 ? 0.5f : 0.05f;
                samples.insert(samples.end(), {r * std::cos(a), r * std::sin(a)});
            }
            const std::int64_t frames = videoFrameCount(0.5, fps);
            VideoPicture v = makeVideoPicture(size, fps, persistenceMs, true, frames);
            ScopePicture scope = makeScopePicture(size, makePersistence(static_cast<float>(persistenceMs) / 1000.f), true);
            int compared = 0;
            feed(v, samples, [&](std::int64_t, const VideoPicture& p) {
                advancePicture(scope, p.held.data(), p.held.size() / 2, 1.f / static_cast<float>(fps));
                EXPECT_EQ(p.screen.energy, scope.screen.energy);
                for (std::size_t i = 0; i < scope.rgb.size(); i += 3) {
                    EXPECT_EQ(p.bgr[i], scope.rgb[i + 2]);
                    EXPECT_EQ(p.bgr[i + 1], scope.rgb[i + 1]);
                    EXPECT_EQ(p.bgr[i + 2], scope.rgb[i]);
                }
                ++compared;
                return !HasFailure();
            });
            EXPECT_EQ(compared, frames);
            // And the fade is there: the ring drawn first has gone dark by the end at a short persistence.
            if (persistenceMs < 200) {
                const int col = static_cast<int>(beamColumn(0.5f, size)) - 1, row = size / 2;
                EXPECT_LT(v.screen.energy[static_cast<std::size_t>(row * size + col)], v.persistence.levels.dark);
            }
        }
    }
}

// The soft look goes to the encoder's planes straight from the light, not through the colours and
// the converter the sharp beam's pictures take: what it makes is the converter's picture of the
// same colours within what the eye cannot see, frame for frame.
TEST(VideoFrames, TheSoftLookGoesToVideoAsTheConverterWouldMakeIt) {
    for (const int size : {96, 130}) {
        SCOPED_TRACE(testing::Message() << size << " pixels");
        const int fps = 60, half = size / 2;
        const std::int64_t frames = videoFrameCount(0.2, fps);
        const BeamLook look;
        std::vector<float> samples;
        renderScore({ZEFO50_CARRIER_HZ, 0.6f, DEFAULT_PARAM2, DEFAULT_PARAM3, DEFAULT_PARAM4}, frameCount(0.2), {},
                    [&](const float* s, int n, std::int64_t) {
                        samples.insert(samples.end(), s, s + 2 * n);
                        return true;
                    });
        auto picture = [&] {
            return makeVideoPicture(size, fps, DEFAULT_PERSISTENCE_MS, false, frames, lookSpot(look, size), look.glow);
        };
        // Planes Y, Cb, Cr, each row after row without padding.
        using Planes = std::array<std::vector<std::uint8_t>, 3>;
        auto planes = [&] { return Planes{std::vector<std::uint8_t>(static_cast<std::size_t>(size * size)),
                                          std::vector<std::uint8_t>(static_cast<std::size_t>(half * half)),
                                          std::vector<std::uint8_t>(static_cast<std::size_t>(half * half))}; };
        std::vector<Planes> straight, converted;
        VideoPicture direct = picture();
        Planes into = planes();
        direct.planes = [&](std::uint8_t* p[3], int strides[3]) {
            for (int k = 0; k < 3; ++k) {
                p[k] = into[static_cast<std::size_t>(k)].data();
                strides[k] = k == 0 ? size : half;
            }
        };
        feed(direct, samples, [&](std::int64_t, const VideoPicture&) {
            straight.push_back(into);
            return true;
        });
        SwsContext* sws = sws_getContext(size, size, AV_PIX_FMT_BGR24, size, size, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                         nullptr, nullptr, nullptr);
        ASSERT_NE(sws, nullptr);
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        ASSERT_GE(sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16), 0);
        VideoPicture colours = picture();
        feed(colours, samples, [&](std::int64_t, const VideoPicture& p) {
            Planes out = planes();
            const std::uint8_t* from[1] = {p.bgr.data()};
            const int fromStride[1] = {3 * size};
            std::uint8_t* to[3] = {out[0].data(), out[1].data(), out[2].data()};
            const int toStride[3] = {size, half, half};
            EXPECT_EQ(sws_scale(sws, from, fromStride, 0, size, to, toStride), size);
            converted.push_back(out);
            return true;
        });
        sws_freeContext(sws);
        ASSERT_EQ(straight.size(), static_cast<std::size_t>(frames));
        ASSERT_EQ(converted.size(), straight.size());
        int worst[3] = {};
        std::size_t lit = 0;
        for (std::size_t f = 0; f < straight.size(); ++f)
            for (std::size_t k = 0; k < 3; ++k)
                for (std::size_t i = 0; i < straight[f][k].size(); ++i) {
                    worst[k] = std::max(worst[k], std::abs(straight[f][k][i] - converted[f][k][i]));
                    if (k == 0 && converted[f][k][i] > 16) ++lit;
                }
        EXPECT_GT(lit, straight.size() * static_cast<std::size_t>(size));
        // Luma as the converter rounds it; chroma the mean of four pixels where it takes one of them.
        EXPECT_LE(worst[0], 1);
        EXPECT_LE(std::max(worst[1], worst[2]), 2) << worst[1] << " " << worst[2];
    }
}

// The rows marked dark are skipped by every pass, with what shows the same to the bit: the screen
// and the planes against the same frames with every row worked on. The trace lit, moved, then
// left to fade out entirely and lit again at one edge.
TEST(VideoFrames, DarkRowsSkippedToTheBit) {
    std::vector<float> figureSamples;
    renderScore({ZEFO50_CARRIER_HZ, 0.6f, DEFAULT_PARAM2, DEFAULT_PARAM3, DEFAULT_PARAM4}, frameCount(0.1), {},
                [&](const float* s, int n, std::int64_t) {
                    figureSamples.insert(figureSamples.end(), s, s + 2 * n);
                    return true;
                });
    const std::vector<float> edge = {0.9f, 0.95f, 0.99f, 1.02f, -0.7f, 0.98f, -1.1f, 1.1f};
    const struct {
        float spot, glow;
    } looks[] = {{1.7f, 0.3f}, {0.5f, 0.f}, {0.f, 0.3f}, {3.f, 1.f}};
    for (const int size : {96, 131}) {
        for (const auto& look : looks) {
            SCOPED_TRACE(testing::Message() << size << " px, spot " << look.spot << ", glow " << look.glow);
            const Persistence p = makePersistence(0.2f, 1.f, look.glow);
            BeamScreen all = makeBeamScreen(size, look.spot), some = all;
            BeamGlow allGlow = makeBeamGlow(size, look.spot, look.glow), someGlow = allGlow;
            BeamPoint allLast, someLast;
            bool allHas = false, someHas = false;
            LitRows lit;
            RowTeam team(2);
            const int half = (size + 1) / 2;
            const int strides[3] = {size, half, half};
            std::vector<std::uint8_t> a(static_cast<std::size_t>(size * size + 2 * half * half)), b = a;
            std::uint8_t* aPlanes[3] = {a.data(), a.data() + size * size, a.data() + size * size + half * half};
            std::uint8_t* bPlanes[3] = {b.data(), b.data() + size * size, b.data() + size * size + half * half};
            std::size_t darkFrames = 0;
            for (int frame = 0; frame < 40; ++frame) {
                const std::vector<float>& s = frame < 8 ? figureSamples : edge;
                const std::size_t per = frame < 8 ? s.size() / 2 / 8 : s.size() / 2;
                const float* from = frame < 8 ? s.data() + 2 * per * static_cast<std::size_t>(frame) : s.data();
                const std::size_t count = frame < 8 || frame == 39 ? per : 0;
                advancePhosphor(all, p, from, count, 1.f / 60, allLast, allHas, team);
                advancePhosphor(some, p, from, count, 1.f / 60, someLast, someHas, team, &lit);
                shownToYuv(all, allGlow, p.exposure, aPlanes, strides, team, 8);
                shownToYuv(some, someGlow, p.exposure, bPlanes, strides, team, 8, &lit);
                ASSERT_EQ(some.energy, all.energy) << "frame " << frame;
                ASSERT_EQ(a, b) << "frame " << frame;
                if (std::none_of(lit.begin(), lit.end(), [](char on) { return on != 0; })) ++darkFrames;
            }
            // The trace faded out for some frames, and no row held light past the frames it took.
            EXPECT_GT(darkFrames, 5u);
        }
    }
}

// The halo reaches rows far past those the trace lights, and the skipping of dark rows keeps
// them: a bright line low on a screen of a few hundred pixels, its halo's faint top edge shows
// in rows marked dark, to the bit as when every row is worked on, while it fades.
TEST(VideoFrames, TheHalosFaintTopEdgeOutlivesTheDarkRows) {
    const int size = 300, half = size / 2, line = 3 * size / 4;
    const float spot = 2.f, glow = 0.3f;
    std::vector<float> samples;
    for (int i = 0; i <= 4000; ++i) samples.insert(samples.end(), {-0.8f + 1.6f * static_cast<float>(i) / 4000, 1.f - 2.f * line / size});
    const Persistence p = makePersistence(0.5f, 1.f, glow);
    BeamScreen all = makeBeamScreen(size, spot), some = all;
    BeamGlow allGlow = makeBeamGlow(size, spot, glow), someGlow = allGlow;
    BeamPoint allLast, someLast;
    bool allHas = false, someHas = false;
    LitRows lit;
    RowTeam team(2);
    const int strides[3] = {size, half, half};
    std::vector<std::uint8_t> a(static_cast<std::size_t>(size * size + 2 * half * half)), b = a;
    std::uint8_t* aPlanes[3] = {a.data(), a.data() + size * size, a.data() + size * size + half * half};
    std::uint8_t* bPlanes[3] = {b.data(), b.data() + size * size, b.data() + size * size + half * half};
    for (int frame = 0; frame < 20; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        const std::size_t count = frame == 0 ? samples.size() / 2 : 0;
        advancePhosphor(all, p, samples.data(), count, 1.f / 60, allLast, allHas, team);
        advancePhosphor(some, p, samples.data(), count, 1.f / 60, someLast, someHas, team, &lit);
        shownToYuv(all, allGlow, p.exposure, aPlanes, strides, team, VIDEO_BAND_ROWS);
        shownToYuv(some, someGlow, p.exposure, bPlanes, strides, team, VIDEO_BAND_ROWS, &lit);
        const auto differ = std::mismatch(a.begin(), a.end(), b.begin()).first;
        ASSERT_TRUE(differ == a.end()) << "byte " << differ - a.begin() << " of the planes differs";
        // The rows above the line that it leaves dark, and of them those its halo shows in.
        int darkAbove = 0, shownDark = 0, topShown = line;
        for (int r = 0; r < line; ++r) {
            const std::uint8_t* luma = b.data() + static_cast<std::size_t>(r) * size;
            const bool shows = std::any_of(luma, luma + size, [](std::uint8_t y) { return y > 16; });
            if (shows) topShown = std::min(topShown, r);
            if (lit[static_cast<std::size_t>(r)]) continue;
            ++darkAbove;
            if (shows) ++shownDark;
        }
        // The screen's own light keeps to a few rows about the line; the halo shows several
        // spot widths higher, and fades with it, never lighting the top.
        EXPECT_GT(darkAbove, line - 12);
        if (frame < 10) {
            EXPECT_GT(shownDark, 2 * static_cast<int>(beamHaloWidth(spot)));
        }
        EXPECT_GT(topShown, line - 6 * static_cast<int>(beamHaloWidth(spot)));
    }
}
