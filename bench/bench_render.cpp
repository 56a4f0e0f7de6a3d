// zefo-render's speed in seconds of audio rendered per second, on one core: goals at least 2000x
// real time for the WAV alone and 100x with a 1024-pixel picture. Also the beam's cost for the
// live scope: 800 segments into a 640-pixel screen, goal under 1 ms, and the glow on that screen;
// each with the sharp beam (look 0, --beam 0 --glow 0) and the default spot and glow (look 1).
// The ILDA laser show beside the WAV it comes from: goal, the show costs less than the WAV.
// Printed, never enforced, as the figures depend on the machine.
#include "beam/beam.h"
#include "core/figure.h"
#include "beam/glow.h"
#include "render/ilda/ilda.h"
#include "render/job.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The render writes real files, beside a target in a private directory.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/zefo-bench-render-XXXXXX";
        const char* made = mkdtemp(pattern);
        dir = made ? made : "/tmp";
    }
    ~Scratch() {
        for (const char* name : {"/bench.wav", "/bench.png", "/bench.ild"}) std::remove((dir + name).c_str());
        rmdir(dir.c_str());
    }
    std::string dir;
};

Scratch& scratchFolder() {
    static Scratch s;
    return s;
}

void timeRender(benchmark::State& state, const RenderOptions& o) {
    for (auto _ : state) {
        std::string error;
        if (runRender(o, {}, error) != JobResult::Done) {
            state.SkipWithError(error.c_str());
            return;
        }
        // A render makes new files; replacing the last run's would time freeing them too.
        state.PauseTiming();
        for (const std::string* path : {&o.wavPath, &o.pngPath, &o.ildaPath}) std::remove(path->c_str());
        state.ResumeTiming();
    }
    state.counters["x_real_time"] = benchmark::Counter(o.seconds, benchmark::Counter::kIsIterationInvariantRate);
}

// args: seconds of audio, carrier, WAV (0/1), picture side (0 for none), look.
void BM_Render(benchmark::State& state) {
    RenderOptions o;
    if (!state.range(4)) o.look = {0.f, 0.f};
    o.seconds = static_cast<double>(state.range(0));
    o.carrierHz = static_cast<float>(state.range(1));
    if (state.range(2)) o.wavPath = scratchFolder().dir + "/bench.wav";
    if (state.range(3)) {
        o.pngPath = scratchFolder().dir + "/bench.png";
        o.size = static_cast<int>(state.range(3));
    }
    timeRender(state, o);
}

// args: seconds, carrier, WAV (0/1), ILDA points a second (0 for none).
void BM_RenderIlda(benchmark::State& state) {
    RenderOptions o;
    o.seconds = static_cast<double>(state.range(0));
    o.carrierHz = static_cast<float>(state.range(1));
    if (state.range(2)) o.wavPath = scratchFolder().dir + "/bench.wav";
    if (state.range(3)) {
        o.ildaPath = scratchFolder().dir + "/bench.ild";
        o.ilda.pps = static_cast<int>(state.range(3));
    }
    timeRender(state, o);
}

// The encoder alone, from samples in memory to bytes in memory: 16 s of the figure.
void BM_IldaEncode(benchmark::State& state) {
    constexpr int kSeconds = 16;  // whole calls
    constexpr std::int64_t kFrames = std::int64_t{kSeconds} * SAMPLE_RATE;
    std::atomic<float> p1{DEFAULT_PARAM1}, p2{DEFAULT_PARAM2}, p3{DEFAULT_PARAM3}, p4{DEFAULT_PARAM4};
    std::vector<float> samples(static_cast<std::size_t>(kFrames) * OUTPUT_CHANNELS);
    float phase = 0.f;
    static_assert(kFrames % BUFFER_SIZE == 0);
    for (std::int64_t first = 0; first < kFrames; first += BUFFER_SIZE)
        renderFigure(samples.data() + first * OUTPUT_CHANNELS, BUFFER_SIZE, OUTPUT_CHANNELS, SAMPLE_RATE,
                     ZEFO50_CARRIER_HZ, p1, p2, p3, p4, phase);
    IldaSettings settings;
    settings.pps = static_cast<int>(state.range(0));
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        out.clear();
        IldaEncoding e = makeIldaEncoding(settings, kFrames);
        for (std::int64_t first = 0; first < kFrames; first += BUFFER_SIZE)
            encodeIldaSamples(e, samples.data() + first * OUTPUT_CHANNELS, BUFFER_SIZE, out);
        finishIlda(e, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_real_time"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// The scope's frame at 60 Hz: 800 samples of the figure drawn onto a 640-pixel screen.
void BM_DrawBeam800Into640(benchmark::State& state) {
    const float carrier = static_cast<float>(state.range(0));
    const float spot = state.range(1) ? defaultBeamSpot(640) : 0.f;
    std::atomic<float> p1{DEFAULT_PARAM1}, p2{DEFAULT_PARAM2}, p3{DEFAULT_PARAM3}, p4{DEFAULT_PARAM4};
    constexpr int kFrames = 800;
    std::vector<float> samples(static_cast<std::size_t>(kFrames) * OUTPUT_CHANNELS);
    float phase = 0.f;
    for (int first = 0; first < kFrames; first += 100)
        renderFigure(samples.data() + first * OUTPUT_CHANNELS, 100, OUTPUT_CHANNELS, SAMPLE_RATE, carrier, p1, p2, p3, p4, phase);
    BeamScreen screen = makeBeamScreen(640, spot);
    for (auto _ : state) {
        BeamPoint last{samples[0], samples[1]};
        drawBeam(screen, samples.data(), kFrames, OUTPUT_CHANNELS, &last);
        benchmark::ClobberMemory();
    }
}

// The halo over a 640-pixel screen, as the scope adds it to every frame.
void BM_Glow640(benchmark::State& state) {
    BeamScreen screen = makeBeamScreen(640, defaultBeamSpot(640));
    for (std::size_t i = 0; i < screen.energy.size(); ++i) screen.energy[i] = 1e-3f * static_cast<float>(i % 977);
    BeamGlow glow = makeBeamGlow(640, screen.spot, DEFAULT_BEAM_GLOW);
    for (auto _ : state) benchmark::DoNotOptimize(shownBeam(screen, glow).energy.data());
}

// The picture from the light, at a fixed exposure as a live screen would use: a circle on black,
// and a screen lit everywhere (a fading trace's tails), which costs the curve at every pixel.
void BM_BeamToRgb(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    BeamScreen screen = makeBeamScreen(size);
    std::vector<float> circle;
    for (int i = 0; i <= 4800; ++i) {
        circle.push_back(0.5f * std::cos(static_cast<float>(i) * 0.01f));
        circle.push_back(0.5f * std::sin(static_cast<float>(i) * 0.01f));
    }
    drawBeam(screen, circle.data(), circle.size() / 2, 2, nullptr);
    if (state.range(1))
        for (std::size_t i = 0; i < screen.energy.size(); ++i) screen.energy[i] += 1e-6f * static_cast<float>(i % 977);
    const float exposure = beamAutoExposure(screen);
    std::vector<std::uint8_t> rgb;
    for (auto _ : state) {
        beamToRgb(screen, exposure, false, rgb);
        benchmark::DoNotOptimize(rgb.data());
    }
}

constexpr int kZefo50 = static_cast<int>(ZEFO50_CARRIER_HZ);
constexpr int kZefo1000 = static_cast<int>(ZEFO1000_CARRIER_HZ);

BENCHMARK(BM_Render)
    ->ArgNames({"seconds", "carrier", "wav", "png", "look"})
    ->Args({60, kZefo50, 0, 0, 0})  // the figure alone: the floor for the rest
    ->Args({60, kZefo50, 1, 0, 0})
    ->Args({60, kZefo1000, 1, 0, 0})
    ->Args({10, kZefo50, 1, 1024, 0})
    ->Args({60, kZefo50, 1, 1024, 0})
    ->Args({60, kZefo50, 1, 1024, 1})
    ->Args({60, kZefo1000, 1, 1024, 0})
    ->Args({60, kZefo1000, 1, 1024, 1})
    ->Args({60, kZefo50, 0, 1024, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderIlda)
    ->ArgNames({"seconds", "carrier", "wav", "ilda_pps"})
    ->Args({60, kZefo50, 0, 0})  // the figure alone
    ->Args({60, kZefo50, 1, 0})
    ->Args({60, kZefo50, 0, DEFAULT_ILDA_PPS})
    ->Args({60, kZefo50, 0, MAX_ILDA_PPS})
    ->Args({60, kZefo50, 1, DEFAULT_ILDA_PPS})
    ->Args({60, kZefo1000, 1, 0})
    ->Args({60, kZefo1000, 0, DEFAULT_ILDA_PPS})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IldaEncode)->ArgName("pps")->Arg(DEFAULT_ILDA_PPS)->Arg(MAX_ILDA_PPS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawBeam800Into640)
    ->ArgNames({"carrier", "look"})
    ->Args({kZefo50, 0})
    ->Args({kZefo50, 1})
    ->Args({kZefo1000, 0})
    ->Args({kZefo1000, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Glow640)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BeamToRgb)->ArgNames({"size", "all_lit"})->Args({640, 0})->Args({640, 1})->Args({1024, 1})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
