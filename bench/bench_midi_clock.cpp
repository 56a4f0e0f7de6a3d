// MIDI clock's tempo error: pulses at one tempo, then another, each as a sender and a busy
// receiver would time them, fed to tempo::MidiClock; the error from two beats after the change
// on, over four beats, for many changes. Prints the median, 99th percentile and worst in BPM.
#include "panel/tempo/midi_clock.h"
#include "panel/tempo/tempo_constants.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

struct Noise {
    const char* what;
    double jitter;     // each pulse off by up to this either way, seconds
    double lateShare;  // the share of pulses held back...
    double lateMax;    // ...by up to this, seconds; the next pulses bunch up behind them
};

constexpr Noise NOISES[] = {
    {"steady (USB, 0.5 ms)", 0.0005, 0, 0},
    {"rough (2 ms)", 0.002, 0, 0},
    {"busy machine (1 ms, 3% held up to 40 ms)", 0.001, 0.03, 0.040},
};

constexpr double TEMPOS[] = {60, 90, 100, 120, 128, 140, 174, 200};

struct Figures {
    double median, p99, worst;
};

Figures errors(const Noise& noise, std::mt19937& random) {
    std::uniform_real_distribution<double> jitter(-noise.jitter, noise.jitter), unit(0, 1);
    std::vector<double> errs;
    for (double from : TEMPOS)
        for (double to : TEMPOS) {
            tempo::MidiClock clock;
            double at = 10, held = 0;  // the true time of the next pulse; how far back a stall holds
            auto run = [&](double bpm, int pulses, bool measure) {
                for (int i = 0; i < pulses; ++i, at += 60.0 / bpm / tempo::PULSES_PER_BEAT) {
                    if (unit(random) < noise.lateShare) held = unit(random) * noise.lateMax;
                    // Held back: arrives once the stall is over, with those behind it.
                    const double arrives = std::max(at + jitter(random), at + held);
                    held = std::max(0.0, held - 60.0 / bpm / tempo::PULSES_PER_BEAT);
                    clock.pulse(arrives);
                    if (measure) errs.push_back(std::abs(*clock.bpm() - bpm));
                }
            };
            run(from, 8 * tempo::PULSES_PER_BEAT, false);
            run(to, 2 * tempo::PULSES_PER_BEAT, false);
            run(to, 4 * tempo::PULSES_PER_BEAT, true);
        }
    std::sort(errs.begin(), errs.end());
    return {errs[errs.size() / 2], errs[errs.size() * 99 / 100], errs.back()};
}

} // namespace

int main() {
    std::mt19937 random(33);
    std::printf("MIDI clock tempo error from two beats after a change, %zu changes each:\n",
                std::size(TEMPOS) * std::size(TEMPOS));
    for (const Noise& n : NOISES) {
        const Figures f = errors(n, random);
        std::printf("  %-42s median %.3f, 99th percentile %.3f, worst %.3f BPM\n", n.what, f.median, f.p99, f.worst);
    }
}
