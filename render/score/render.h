// The render loop: the figure as the live program's audio callback plays it from a fresh start,
// BUFFER_SIZE frames a call, with a score's messages taken between calls.
#pragma once

#include "render/score/score.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FigureStart {
    float carrierHz;
    float param1, param2, param3, param4;
};

// round(seconds x SAMPLE_RATE): the frames a render of that length makes.
std::int64_t frameCount(double seconds);

// Gets each buffer in order: interleaved stereo frames (left is X) and the index of the first.
// Returns false to stop the render.
using BufferSink = std::function<bool(const float* samples, int frames, std::int64_t firstFrame)>;

// Renders `frames` frames (the last buffer cut short when they are not whole calls). A message
// takes effect before the first call whose first frame is at or after its frame. False when the
// sink stopped it.
bool renderScore(const FigureStart& start, std::int64_t frames, const std::vector<ScoreEvent>& score,
                 const BufferSink& take);

// The message kit's conversion reports as the live program takes this message, in order (it
// prints them on stderr, a line each).
std::vector<ofxOscConversion> conversionsOf(const ofxOscMessage& message);
