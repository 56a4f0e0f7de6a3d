// Cost of one audio buffer of the figure, against the floor of its two sincosf calls per frame.
// Goals: within 1.3 times the floor and under 0.5 % of the buffer period; printed, never enforced,
// as the figures depend on the machine.
#include "src/testApp.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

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
// bf of the default parameters: 0.1 / 3 falls under the clamp, which gives the float 0.05.
constexpr float kDefaultBf = 0.05f;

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

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// With --benchmark_repetitions the fastest run is the one least disturbed by other work on the
// machine; the comparison below prints it next to the median.
BENCHMARK(BM_RenderFigure512)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_SincosFloor512)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

// Keeps seconds per call of every run, so the comparison can be printed after the table.
class ComparingReporter : public benchmark::ConsoleReporter {
public:
    ComparingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration)
                single[name].push_back(seconds);
            else if (run.aggregate_name == "median")
                median[name] = seconds;
            else if (run.aggregate_name == "min")
                best[name] = seconds;
        }
    }

    void printComparison() const {
        print("median", medianOf("BM_RenderFigure512"), medianOf("BM_SincosFloor512"));
        print("fastest", bestOf("BM_RenderFigure512"), bestOf("BM_SincosFloor512"));
    }

private:
    static void print(const char* which, double render, double floor) {
        if (render <= 0 || floor <= 0) return;
        std::printf("%-7s render %.2f us = %.3f %% of the %.2f ms period (goal < 0.5 %%); "
                    "floor %.2f us; render/floor %.3f (goal <= 1.3)\n",
                    which, render * 1e6, 100 * render / kPeriodSeconds, kPeriodSeconds * 1e3,
                    floor * 1e6, render / floor);
    }

    // Runs themselves when shown, else the aggregates (--benchmark_display_aggregates_only).
    double medianOf(const std::string& name) const {
        const auto runs = single.find(name);
        if (runs != single.end()) {
            std::vector<double> v = runs->second;
            std::sort(v.begin(), v.end());
            return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        }
        const auto found = median.find(name);
        return found == median.end() ? 0 : found->second;
    }
    double bestOf(const std::string& name) const {
        const auto runs = single.find(name);
        if (runs != single.end()) return fastest(runs->second);
        const auto found = best.find(name);
        return found == best.end() ? 0 : found->second;
    }

    std::map<std::string, std::vector<double>> single;
    std::map<std::string, double> median;
    std::map<std::string, double> best;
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
