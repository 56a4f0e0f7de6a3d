/*
 * Cuts a running stream of stereo samples into video frames and draws each one with the phosphor
 * model. makeVideoPicture sets up the state, takeVideoSamples is then given consecutive runs of
 * samples, and finishVideoFrames shows what is left. The samples of an unfinished frame wait in
 * `held` between calls, so runs need not line up with frames.
 */
#include "render/video/video.h"

#include "core/figure.h"

#include <algorithm>
#include <cmath>

namespace {

bool showFrame(VideoPicture& v, const FrameSink& show) {
    advancePhosphor(v.screen, v.persistence, v.held.data(), v.held.size() / 2, 1.f / static_cast<float>(v.fps), v.last,
                    v.hasLast, *v.team, &v.lit);
    // The sharp beam's pictures stay byte for byte the colour converter's; the soft look needs
    // neither the colours nor the converter's pass over them.
    const bool sharp = v.screen.spot <= 0.f && v.glow.share <= 0.f;
    bool done = true;
    if (v.planes && !sharp && !v.graticule) {
        std::uint8_t* planes[3];
        int strides[3];
        v.planes(planes, strides);
        shownToYuv(v.screen, v.glow, v.persistence.exposure, planes, strides, *v.team, VIDEO_BAND_ROWS, &v.lit);
    } else {
        done = shownToBytes(v.screen, v.glow, v.persistence.exposure, v.graticule, true, v.bgr, *v.team,
                            VIDEO_BAND_ROWS, v.band);
    }
    // v.next has already moved on when the sink runs, so the index is the argument, not
    // picture.next. The sink runs even after a failed band, and `held` is cleared only once it has
    // returned.
    const bool go = show(v.next++, v) && done;
    v.held.clear();
    return go;
}

} // namespace

std::int64_t videoFrameCount(double seconds, int fps) { return std::llround(seconds * fps); }

// A ceiling in whole numbers, so no rounding builds up: at a rate of 44100 and 24 fps, frame 0
// ends at 1837.5, giving 1838.
std::int64_t videoFrameEnd(std::int64_t k, int fps) {
    const std::int64_t t = (k + 1) * SAMPLE_RATE;
    return t / fps + (t % fps != 0 ? 1 : 0);
}

VideoPicture makeVideoPicture(int size, int fps, int persistenceMs, bool graticule, std::int64_t frames, float spot,
                              float glow) {
    VideoPicture v;
    v.persistence = makePersistence(static_cast<float>(persistenceMs) / 1000.f, 1.f, glow);
    v.fps = fps;
    v.graticule = graticule;
    v.frames = frames;
    v.screen = makeBeamScreen(size, spot);
    v.glow = makeBeamGlow(size, spot, glow);
    v.held.reserve(2 * static_cast<std::size_t>(videoFrameEnd(0, fps) + 1));
    return v;
}

bool takeVideoSamples(VideoPicture& v, const float* samples, std::int64_t count, std::int64_t first,
                      const FrameSink& show) {
    const std::int64_t stop = first + count;
    for (std::int64_t at = first; at < stop && v.next < v.frames;) {
        const std::int64_t end = videoFrameEnd(v.next, v.fps);
        const std::int64_t upto = std::min(end, stop);
        v.held.insert(v.held.end(), samples + 2 * (at - first), samples + 2 * (upto - first));
        at = upto;
        if (at == end && !showFrame(v, show)) return false;
    }
    return true;
}

bool finishVideoFrames(VideoPicture& v, const FrameSink& show) {
    // The first of these draws what `held` has; later ones get no samples and only advance the
    // phosphor.
    while (v.next < v.frames)
        if (!showFrame(v, show)) return false;
    return true;
}
