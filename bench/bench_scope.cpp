// The scope's whole picture work per displayed frame: fade, one 60th of a second of the zefo50
// figure (800 segments) drawn into a 640-pixel picture, clamp, glow, colour; with the sharp beam
// (look 0, --beam 0 --glow 0) and with the default spot and glow (look 1). The drawing alone, goal
// under 1 ms on one core, is bench_render's BM_DrawBeam800Into640. Printed, never enforced, as
// the figures depend on the machine.
#include "core/figure.h"
#include "scope/picture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

namespace {

constexpr int kSide = 640;
constexpr std::size_t kFramesPerDraw = SAMPLE_RATE / 60;
// Several draws' worth, so consecutive iterations walk on along the figure.
constexpr std::size_t kDraws = 60;

std::vector<float> figureSamples() {
    const std::atomic<float> p1{DEFAULT_PARAM1}, p2{DEFAULT_PARAM2}, p3{DEFAULT_PARAM3}, p4{DEFAULT_PARAM4};
    std::vector<float> out(kDraws * kFramesPerDraw * OUTPUT_CHANNELS);
    float phase = 0.f;
    for (std::size_t done = 0; done < kDraws * kFramesPerDraw; done += BUFFER_SIZE) {
        const int n = static_cast<int>(std::min<std::size_t>(BUFFER_SIZE, kDraws * kFramesPerDraw - done));
        renderFigure(out.data() + done * OUTPUT_CHANNELS, n, OUTPUT_CHANNELS, SAMPLE_RATE, ZEFO50_CARRIER_HZ, p1,
                     p2, p3, p4, phase);
    }
    return out;
}

void BM_ScopeFrame640(benchmark::State& state) {
    const std::vector<float> samples = figureSamples();
    const BeamLook look = state.range(0) ? BeamLook{} : BeamLook{0.f, 0.f};
    ScopePicture pic = makeScopePicture(kSide, makePersistence(1.f, 1.f, look.glow), false, look);
    std::size_t draw = 0;
    for (auto _ : state) {
        advancePicture(pic, samples.data() + draw * kFramesPerDraw * 2, kFramesPerDraw, 1.f / 60.f);
        draw = (draw + 1) % kDraws;
        benchmark::DoNotOptimize(pic.rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(kFramesPerDraw));
}
BENCHMARK(BM_ScopeFrame640)->ArgName("look")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
