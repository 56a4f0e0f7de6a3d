// The sound as a performer hears it: the whole signal and three bands (low, mid, high), each an
// RMS level in dB a block of frames at a time. Plain structs and free functions that allocate
// nothing, lock nothing and call nothing of the system: the capture thread runs them.
#pragma once

#include "panel/listen/listen_constants.h"

#include <array>
#include <cstddef>

// Not `listen`: that is the sockets' call, in the global namespace.
namespace hearing {

enum class Band { All, Low, Mid, High };
constexpr std::size_t BAND_COUNT = 4;

// Names as the page, the cues file and OSCQuery spell them: all, low, mid, high.
const char* bandName(Band band);
// False for a name that is none of them; band is left alone.
bool bandFromName(const char* name, Band& band);

// A second-order section, transposed direct form II.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};
struct BiquadState {
    double z1 = 0, z2 = 0;
};
// Butterworth (Q 1/sqrt 2) low and high passes at hz; twice in a row they make Linkwitz-Riley.
Biquad lowPass(double hz, double rate);
Biquad highPass(double hz, double rate);
double runBiquad(const Biquad& f, BiquadState& s, double x);

// Levels in dB (SILENCE_DB at the least), in Band's order.
using Levels = std::array<float, BAND_COUNT>;

// The capture thread's state: the filters' memories and the block being summed.
struct BandMeter {
    Biquad lowLp, lowHp, highLp, highHp;  // at LOW_MID_HZ and MID_HIGH_HZ
    std::array<BiquadState, 2> low{}, midHp{}, midLp{}, high{};
    std::array<double, BAND_COUNT> sums{};  // squares summed over the block so far
    unsigned frames = 0;                    // in the block so far
};
BandMeter makeBandMeter(double rate = RATE);

// The level of a block whose squares sum to sum over frames.
float rmsDb(double sum, unsigned frames);

// One frame, the channels' mean: a sample that is no number counts as silence and one beyond
// SAMPLE_LIMIT as the limit, so a broken device leaves no mark once it is mended.
void meterFrame(BandMeter& m, float sample);

// Interleaved frames of `channels` channels; emit(levels) for every block they complete.
template <class Emit>
void meterFeed(BandMeter& m, const float* samples, unsigned frames, unsigned channels, Emit&& emit) {
    for (unsigned f = 0; f < frames; ++f) {
        float sum = 0;
        for (unsigned c = 0; c < channels; ++c) sum += samples[static_cast<std::size_t>(f) * channels + c];
        meterFrame(m, channels ? sum / static_cast<float>(channels) : 0.f);
        if (m.frames == BLOCK_FRAMES) {
            Levels levels;
            for (std::size_t b = 0; b < BAND_COUNT; ++b) levels[b] = rmsDb(m.sums[b], m.frames);
            m.sums = {};
            m.frames = 0;
            emit(levels);
        }
    }
}

} // namespace hearing
