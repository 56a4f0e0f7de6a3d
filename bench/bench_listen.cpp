// zefo-panel --listen's capture thread: one device period of stereo metered into the bands, the
// work its callback does; and a block heard by four followers, the io thread's.
#include "panel/listen/bands.h"
#include "panel/listen/follow.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

void BM_MeterAPeriod(benchmark::State& state) {
    std::vector<float> period(2 * hearing::CAPTURE_FRAMES);
    for (std::size_t i = 0; i < hearing::CAPTURE_FRAMES; ++i)
        period[2 * i] = period[2 * i + 1] = static_cast<float>(0.5 * std::sin(0.01 * static_cast<double>(i)));
    auto meter = hearing::makeBandMeter();
    for (auto _ : state) {
        hearing::meterFeed(meter, period.data(), hearing::CAPTURE_FRAMES, 2,
                           [](const hearing::Levels& l) { benchmark::DoNotOptimize(l); });
    }
    // A period's share of its own length, as the capture thread's CPU.
    state.counters["cpu_share"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * hearing::CAPTURE_FRAMES / hearing::RATE,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MeterAPeriod);

void BM_FourFollowersABlock(benchmark::State& state) {
    hearing::Follower f[4];
    double share[4] = {};
    hearing::Levels levels{-20, -10, -30, -60};
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) share[i] = hearing::followBlock(f[i], share[i], levels);
        levels[0] = -levels[0] - 40;  // up and down, so the envelope works every block
        benchmark::DoNotOptimize(share);
    }
}
BENCHMARK(BM_FourFollowersABlock);

} // namespace

BENCHMARK_MAIN();
