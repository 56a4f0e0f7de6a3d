// Cost of one audio buffer of the figure, against the floor of its two sincosf calls per frame.
// Goals: within 1.3 times the floor and under 0.5 % of the buffer period; printed, never enforced,
// as the figures depend on the machine.
#include "testApp.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = BUFFER_SIZE;
constexpr double kPeriodSeconds = static_cast<double>(kFrames) / SAMPLE_RATE;
constexpr double kTwoPi = 6.283185307179586;
constexpr float kDefaultBf = 0.05f;  // b of the default parameters, after the clamp

void BM_RenderFigure512(benchmark::State& state) {
    const std::atomic<float> p1{DEFAULT_PARAM1}, p2{DEFAULT_PARAM2}, p3{DEFAULT_PARAM3}, p4{DEFAULT_PARAM4};
    std::vector<float> output(static_cast<std::size_t>(kFrames) * OUTPUT_CHANNELS);
    float phase = 0.f;
    for (auto _ : state) {
        renderFigure(output.data(), kFrames, OUTPUT_CHANNELS, SAMPLE_RATE, CARRIER_HZ, p1, p2, p3, p4, phase);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// Only what no implementation can avoid: the phase walk and two sincosf per frame, the second fed
// from the first's angle, with the same arguments as the default figure.
void BM_SincosFloor512(benchmark::State& state) {
    const float delta = static_cast<float>(static_cast<double>(CARRIER_HZ) / SAMPLE_RATE * kTwoPi);
    float phase = 0.f;
    for (auto _ : state) {
        while (phase > kTwoPi) phase = static_cast<float>(phase - kTwoPi);
        for (int i = 0; i < kFrames; ++i) {
            const float t = phase + delta;
            phase = t;
            float s1, c1, s2, c2;
            sincosf(t, &s1, &c1);
            const float u = t - t / kDefaultBf;
            sincosf(u, &s2, &c2);
            benchmark::DoNotOptimize(s1);
            benchmark::DoNotOptimize(c1);
            benchmark::DoNotOptimize(s2);
            benchmark::DoNotOptimize(c2);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_RenderFigure512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SincosFloor512)->Unit(benchmark::kMicrosecond);

// Keeps seconds per call of every run, so the comparison can be printed after the table.
class ComparingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool single = run.run_type == Run::RT_Iteration;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!single && !median) continue;
            auto& kept = (single ? samples : medians)[run.run_name.function_name];
            kept.push_back(run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
        }
    }

    void printComparison() const {
        const double render = median("BM_RenderFigure512"), floor = median("BM_SincosFloor512");
        if (render > 0)
            std::printf("render: %.2f us per call, %.3f %% of the %.2f ms buffer period (goal < 0.5 %%)\n",
                        render * 1e6, 100 * render / kPeriodSeconds, kPeriodSeconds * 1e3);
        if (floor > 0)
            std::printf("floor:  %.2f us per call, %.3f %% of the period\n", floor * 1e6,
                        100 * floor / kPeriodSeconds);
        if (render > 0 && floor > 0) std::printf("render/floor: %.3f (goal <= 1.3)\n", render / floor);
    }

private:
    // The median over repetitions when there are several, else the one run.
    double median(const std::string& name) const {
        for (const auto* source : {&samples, &medians}) {
            const auto found = source->find(name);
            if (found == source->end() || found->second.empty()) continue;
            std::vector<double> v = found->second;
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        }
        return 0;
    }

    std::map<std::string, std::vector<double>> samples;
    std::map<std::string, std::vector<double>> medians;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ComparingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printComparison();
    benchmark::Shutdown();
    return 0;
}
