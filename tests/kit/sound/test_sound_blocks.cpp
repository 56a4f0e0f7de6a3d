// The figure is made in calls of BUFFER_SIZE frames whatever buffer the device grants, so the
// live programs' sound matches zefo-render's bit for bit on any device.
#include "core/figure.h"
#include "kit/sound/ofSoundBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Figure {
    std::atomic<float> p1{DEFAULT_PARAM1}, p2{DEFAULT_PARAM2}, p3{DEFAULT_PARAM3}, p4{DEFAULT_PARAM4};
    float phase = 0.f;
    int calls = 0;
    void make(float* out, int frames) {
        ++calls;
        renderFigure(out, frames, OUTPUT_CHANNELS, SAMPLE_RATE, ZEFO1000_CARRIER_HZ, p1, p2, p3, p4, phase);
    }
};

// As zefo-render makes it: one call per BUFFER_SIZE frames.
std::vector<float> inFixedCalls(int frames) {
    Figure f;
    std::vector<float> out(static_cast<std::size_t>(frames * OUTPUT_CHANNELS));
    for (int done = 0; done < frames; done += BUFFER_SIZE) f.make(out.data() + done * OUTPUT_CHANNELS, BUFFER_SIZE);
    return out;
}

} // namespace

TEST(SoundBlocks, AnyDeviceBufferPlaysTheFigureMadeInFixedCalls) {
    constexpr int kFrames = 64 * BUFFER_SIZE;
    const std::vector<float> want = inFixedCalls(kFrames);
    // Device buffers as sound servers grant them: exact, smaller, larger, odd, changing call to call.
    const std::vector<std::vector<unsigned>> devices = {
        {512}, {1}, {7, 333}, {480}, {1024}, {4096, 5}, {511, 513}, {1000, 24, 3}};
    for (const auto& sizes : devices) {
        Figure f;
        ofSoundBlocks blocks = ofMakeSoundBlocks(BUFFER_SIZE, OUTPUT_CHANNELS);
        std::vector<float> got(want.size(), -9.f);
        unsigned done = 0;
        for (std::size_t call = 0; done < kFrames; ++call) {
            const unsigned n = std::min(sizes[call % sizes.size()], kFrames - done);
            ofFillFromBlocks(blocks, got.data() + done * OUTPUT_CHANNELS, n,
                             [&f](float* block, unsigned frames) { f.make(block, static_cast<int>(frames)); });
            done += n;
        }
        EXPECT_EQ(f.calls, kFrames / BUFFER_SIZE) << "device buffer " << sizes[0];
        EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0)
            << "device buffer " << sizes[0] << " changed the sound";
    }
}
