#include "testApp.h"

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

float relaxed(const std::atomic<float>& p) { return p.load(std::memory_order_relaxed); }

} // namespace

// Every intermediate is a double unless a step rounds it to float on purpose: the output must
// match the figure bit for bit.
void renderFigure(float* output, int bufferSize, int nChannels, int sampleRate, float carrierHz,
                  const std::atomic<float>& param1, const std::atomic<float>& param2,
                  const std::atomic<float>& param3, const std::atomic<float>& param4, float& phase) {
    const float delta = static_cast<float>(static_cast<double>(carrierHz) / sampleRate * kTwoPi);

    // Only between calls: t runs on unwrapped within a call.
    while (phase > kTwoPi) phase = static_cast<float>(phase - kTwoPi);

    double b = relaxed(param1) / static_cast<double>(kDivisor);
    if (b < kLowestRatio) b = kClampedRatio;
    const float a = static_cast<float>(1.0 - b);
    const double k =
        ((relaxed(param2) + kGainAddend) * kOffsetFactor * kOffsetMultiplier + kOffsetAddend) / kOffsetDivisor;
    const float d = static_cast<float>(b - k);
    const float bf = static_cast<float>(b);

    for (int i = 0; i < bufferSize; ++i) {
        const float t = static_cast<float>(static_cast<double>(phase) + delta);
        phase = t;
        float s1, c1, s2, c2;
        sincosf(t, &s1, &c1);
        const float u = static_cast<float>(t - static_cast<double>(t) / bf);
        sincosf(u, &s2, &c2);
        const double gainLeft = relaxed(param3) / static_cast<double>(kDivisor) + kGainAddend;
        const double gainRight = relaxed(param4) / static_cast<double>(kDivisor) + kGainAddend;
        float* frame = output + static_cast<std::ptrdiff_t>(i) * nChannels;
        if (nChannels >= 1) frame[0] = static_cast<float>((static_cast<double>(a) * s1 + static_cast<double>(d) * s2) * gainLeft);
        if (nChannels >= 2) frame[1] = static_cast<float>((static_cast<double>(a) * c1 + static_cast<double>(d) * c2) * gainRight);
    }
}

void testApp::audioOut(float* output, int bufferSize, int nChannels) {
    static float phase = 0.f;  // audio thread only
    renderFigure(output, bufferSize, nChannels, sampleRate, CARRIER_HZ, param1, param2, param3, param4, phase);
}
