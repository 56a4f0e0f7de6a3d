// The video's picture work alone (spot, glow, colour, 4:2:0), as zefo-render --video does it but
// with no encoder: the figure for callgrind's instructions per frame (all threads), which counts
// the same on a busy machine.
// valgrind --tool=callgrind bench_video_frames [seconds] [sharp]
#include "beam/look.h"
#include "beam/phosphor.h"
#include "core/figure.h"
#include "render/score/render.h"
#include "render/video/video.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    constexpr int kSize = 1080, kFps = 60;
    BeamLook look;
    if (argc > 2 && std::strcmp(argv[2], "sharp") == 0) look = {0.f, 0.f};
    // The frame count is settled from the seconds before any sample is rendered, so the picture
    // knows its length from the start.
    VideoPicture v = makeVideoPicture(kSize, kFps, DEFAULT_PERSISTENCE_MS, false, videoFrameCount(seconds, kFps),
                                      lookSpot(look, kSize), look.glow);
    SwsContext* sws = sws_getContext(kSize, kSize, AV_PIX_FMT_BGR24, kSize, kSize, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    std::uint8_t* planes[4];
    int strides[4];
    // One allocation holds all three planes, with strides aligned to 32 bytes; a negative result
    // means it failed.
    if (!sws || av_image_alloc(planes, strides, kSize, kSize, AV_PIX_FMT_YUV420P, 32) < 0) return 1;
    v.team = std::make_shared<RowTeam>(machineCores());
    // Every request hands out the same buffers, so each frame overwrites the last. The captures
    // are by reference, so planes and strides must outlive v's last frame.
    v.planes = [&](std::uint8_t* to[3], int stride[3]) {
        for (int k = 0; k < 3; ++k) {
            to[k] = planes[k];
            stride[k] = strides[k];
        }
    };
    // Only when both spot and glow are zero does the sink convert BGR to 4:2:0 itself; for other
    // looks it just accepts the frame.
    const bool sharp = look.spot == 0.f && look.glow == 0.f;
    const FrameSink sink = [&](std::int64_t, const VideoPicture& p) {
        if (!sharp) return true;
        const std::uint8_t* from[1] = {p.bgr.data()};
        // Three bytes a pixel and no padding: 3 * 1080 = 3240 bytes a row.
        const int stride[1] = {3 * kSize};
        // sws_scale returns the rows written, so anything but 1080 makes the sink report failure.
        return sws_scale(sws, from, stride, 0, kSize, planes, strides) == kSize;
    };
    // The frames are finished only if the whole score rendered, as && stops at the first failure.
    const bool ok = renderScore({ZEFO50_CARRIER_HZ, 0.6f, DEFAULT_PARAM2, DEFAULT_PARAM3, DEFAULT_PARAM4},
                                frameCount(seconds), {}, [&](const float* s, int n, std::int64_t first) {
                                    return takeVideoSamples(v, s, n, first, sink);
                                }) &&
                    finishVideoFrames(v, sink);
    std::printf("%lld frames\n", static_cast<long long>(v.frames));
    // Freeing the first plane frees the others too, since they point into the same block.
    av_freep(&planes[0]);
    sws_freeContext(sws);
    return ok ? 0 : 1;
}
