// The video's pictures: the render's samples cut at the frame times, each frame the phosphor as
// zefo-scope shows it at that frame rate. Plain data, so it can be tested without an encoder.
#pragma once

#include "beam/glow.h"
#include "beam/phosphor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct VideoPicture {
    Persistence persistence;
    int fps = 0;
    bool graticule = false;
    std::int64_t frames = 0;  // to show in all
    std::int64_t next = 0;    // the frame being gathered
    BeamScreen screen;
    BeamGlow glow;
    BeamPoint last;
    bool hasLast = false;
    LitRows lit;                    // the screen's rows that may hold light
    std::vector<float> held;        // the samples of frame `next`, interleaved stereo
    std::vector<std::uint8_t> bgr;  // the frame just shown, blue first (shownToBytes)
    std::shared_ptr<RowTeam> team = std::make_shared<RowTeam>();  // works on the bands of rows
    BandDone band;                  // each band of `bgr` as soon as it is done, on its thread
    // When given, the planes (Y, Cb, Cr) of the encoder's next picture: a look other than the sharp
    // beam's, without the grid, goes straight into them (shownToYuv) and `bgr` is left as it is.
    std::function<void(std::uint8_t* planes[3], int strides[3])> planes;
};
// Bands of rows start on a multiple of this: the colour conversion's chroma pairs and its
// dither's period of rows line up in every band as in the whole picture.
constexpr int VIDEO_BAND_ROWS = 8;

// round(seconds x fps): the video's frames.
std::int64_t videoFrameCount(double seconds, int fps);
// Video frame k shows every sample before time (k+1)/fps: the index of the first it does not.
std::int64_t videoFrameEnd(std::int64_t k, int fps);

// spot and glow as makeBeamScreen's and makeBeamGlow's.
VideoPicture makeVideoPicture(int size, int fps, int persistenceMs, bool graticule, std::int64_t frames,
                              float spot = 0.f, float glow = 0.f);

// Gets each finished frame: its index, and the picture with `bgr` up to date and `held` the
// samples the frame drew. False stops, as does a band that failed.
using FrameSink = std::function<bool(std::int64_t frame, const VideoPicture& picture)>;

// Takes `count` stereo samples, the first of them sample number `first`; shows every frame they
// complete. Samples after the last frame are not shown.
bool takeVideoSamples(VideoPicture& v, const float* samples, std::int64_t count, std::int64_t first,
                      const FrameSink& show);
// After the last sample: the frames still to show, with what they hold.
bool finishVideoFrames(VideoPicture& v, const FrameSink& show);
