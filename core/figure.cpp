#include "core/figure.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kLowestRatio = 0.05;
constexpr float kClampedRatio = 0.05f;
constexpr float kDivisor = 3.0f;
constexpr double kGainAddend = 0.1;
constexpr double kOffsetFactor = 0.0647059;
constexpr float kOffsetMultiplier = 20.0f;
constexpr double kOffsetAddend = 0.31;
constexpr double kOffsetDivisor = 3.05;
constexpr int kChunkFrames = 64;

float relaxed(const std::atomic<float>& p) { return p.load(std::memory_order_relaxed); }

} // namespace

// Every intermediate is a double unless a step rounds it to float on purpose: the output must
// match the figure bit for bit. Frames go in chunks, one step at a time across the chunk, so the
// divisions and the output arithmetic run side by side instead of waiting on each sine.
void renderFigure(float* output, int bufferSize, int nChannels, int sampleRate, float carrierHz,
                  const std::atomic<float>& param1, const std::atomic<float>& param2,
                  const std::atomic<float>& param3, const std::atomic<float>& param4, float& phase) {
    const float delta = static_cast<float>(static_cast<double>(carrierHz) / sampleRate * kTwoPi);

    // Only between calls: t runs on unwrapped within a call.
    while (phase > kTwoPi) phase = static_cast<float>(phase - kTwoPi);

    double b = relaxed(param1) / static_cast<double>(kDivisor);
    if (b < kLowestRatio) b = kClampedRatio;
    const double a = static_cast<float>(1.0 - b);
    const double k =
        ((relaxed(param2) + kGainAddend) * kOffsetFactor * kOffsetMultiplier + kOffsetAddend) / kOffsetDivisor;
    const double d = static_cast<float>(b - k);
    const double bf = static_cast<float>(b);

    float t = phase;  // a local, so stores to output need not reload it
    for (int first = 0; first < bufferSize; first += kChunkFrames) {
        const int n = std::min(kChunkFrames, bufferSize - first);
        float angle1[kChunkFrames], angle2[kChunkFrames];
        for (int i = 0; i < n; ++i) {
            t += delta;  // a float sum: the same as the double sum rounded to float
            angle1[i] = t;
        }
        for (int i = 0; i < n; ++i) angle2[i] = static_cast<float>(angle1[i] - angle1[i] / bf);

        float s1[kChunkFrames], c1[kChunkFrames], s2[kChunkFrames], c2[kChunkFrames];
        for (int i = 0; i < n; ++i) {
            sincosf(angle1[i], &s1[i], &c1[i]);
            sincosf(angle2[i], &s2[i], &c2[i]);
        }

        // The gains are read for every frame, so a change lands on the next frame.
        float gain3[kChunkFrames], gain4[kChunkFrames];
        for (int i = 0; i < n; ++i) {
            gain3[i] = relaxed(param3);
            gain4[i] = relaxed(param4);
        }
        float left[kChunkFrames], right[kChunkFrames];
        for (int i = 0; i < n; ++i) {
            const double gainLeft = gain3[i] / static_cast<double>(kDivisor) + kGainAddend;
            const double gainRight = gain4[i] / static_cast<double>(kDivisor) + kGainAddend;
            left[i] = static_cast<float>((a * s1[i] + d * s2[i]) * gainLeft);
            right[i] = static_cast<float>((a * c1[i] + d * c2[i]) * gainRight);
        }

        float* frame = output + static_cast<std::ptrdiff_t>(first) * nChannels;
        if (nChannels == 2) {
            for (int i = 0; i < n; ++i) {
                frame[2 * i] = left[i];
                frame[2 * i + 1] = right[i];
            }
        } else {
            for (int i = 0; i < n; ++i, frame += nChannels) {
                if (nChannels >= 1) frame[0] = left[i];
                if (nChannels >= 2) frame[1] = right[i];
            }
        }
    }
    phase = t;
}
