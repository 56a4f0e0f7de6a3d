// The figure: what the live programs play and what every companion shows or renders. One
// definition, linked by all of them, so they agree to the bit.
#pragma once

#include <atomic>

// The live programs' carriers.
constexpr float ZEFO50_CARRIER_HZ = 50.0f;
constexpr float ZEFO1000_CARRIER_HZ = 1000.0f;

constexpr int SAMPLE_RATE = 48000;
constexpr int OUTPUT_CHANNELS = 2;  // left is X, right is Y
constexpr int BUFFER_SIZE = 512;    // frames per audio call; the phase wraps between calls
constexpr float DEFAULT_PARAM1 = 0.1f, DEFAULT_PARAM2 = 0.2f, DEFAULT_PARAM3 = 0.5f, DEFAULT_PARAM4 = 0.5f;

// Fills channels 0 and 1 of each frame (fewer if the buffer has fewer), leaving other channels
// alone, and carries phase from call to call. The parameters may change under it from another
// thread: the ratio and offset are read once per call, the gains once per frame.
void renderFigure(float* output, int bufferSize, int nChannels, int sampleRate, float carrierHz,
                  const std::atomic<float>& param1, const std::atomic<float>& param2,
                  const std::atomic<float>& param3, const std::atomic<float>& param4, float& phase);
