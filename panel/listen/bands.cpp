/*
 * Measures a stream of samples as a whole and in three bands. makeBandMeter sets the filters for
 * one sample rate, meterFrame runs each sample through them and adds its squares to the sums, and
 * rmsDb turns a sum and its frame count into decibels. Filter state carries over from frame to
 * frame, so samples must be fed in order and each stream needs its own meter.
 */
#include "panel/listen/bands.h"
#include "panel/tempo/name_table.h"

#include <algorithm>
#include <cmath>

namespace hearing {

namespace {

constexpr double PI = 3.14159265358979323846;

constexpr tempo::Named<Band> BAND_NAMES[] = {
    {Band::All, "all"}, {Band::Low, "low"}, {Band::Mid, "mid"}, {Band::High, "high"}};

// The bilinear transform's Butterworth sections, prewarped to hz.
Biquad butterworth(double hz, double rate, bool high) {
    // Needs hz below half the rate, where the tangent runs off to infinity. At a quarter of the
    // rate k is 1 and the low pass has b0 = 0.293.
    const double k = std::tan(PI * hz / rate);
    const double q = 1 / std::sqrt(2.0);
    const double norm = 1 / (1 + k / q + k * k);
    Biquad f;
    if (high) {
        f.b0 = norm;
        f.b1 = -2 * norm;
    } else {
        f.b0 = k * k * norm;
        f.b1 = 2 * f.b0;
    }
    f.b2 = f.b0;
    f.a1 = 2 * (k * k - 1) * norm;
    f.a2 = (1 - k / q + k * k) * norm;
    return f;
}

double twice(const Biquad& f, std::array<BiquadState, 2>& s, double x) {
    // Each pass needs its own state. Two passes double the slope and put the crossover at -6 dB.
    return runBiquad(f, s[1], runBiquad(f, s[0], x));
}

} // namespace

const char* bandName(Band band) { return tempo::nameIn(BAND_NAMES, band); }

bool bandFromName(const char* name, Band& band) { return tempo::valueIn(BAND_NAMES, name, band); }

Biquad lowPass(double hz, double rate) { return butterworth(hz, rate, false); }
Biquad highPass(double hz, double rate) { return butterworth(hz, rate, true); }

double runBiquad(const Biquad& f, BiquadState& s, double x) {
    const double y = f.b0 * x + s.z1;
    // Reads z2 before the next line replaces it; swapping them would break the filter's delay.
    s.z1 = f.b1 * x - f.a1 * y + s.z2;
    s.z2 = f.b2 * x - f.a2 * y;
    return y;
}

BandMeter makeBandMeter(double rate) {
    BandMeter m;
    m.lowLp = lowPass(LOW_MID_HZ, rate);
    m.lowHp = highPass(LOW_MID_HZ, rate);
    m.highLp = lowPass(MID_HIGH_HZ, rate);
    m.highHp = highPass(MID_HIGH_HZ, rate);
    return m;
}

float rmsDb(double sum, unsigned frames) {
    const double power = frames ? sum / frames : 0;
    // 10 log10 of the mean square; silence, and below it, is SILENCE_DB.
    constexpr double SILENT_POWER = 1e-12;
    // Written negated so that NaN counts as silence too. A power of 0.01 passes and comes to -20
    // dB.
    if (!(power > SILENT_POWER)) return static_cast<float>(SILENCE_DB);
    return static_cast<float>(std::max(SILENCE_DB, 10 * std::log10(power)));
}

void meterFrame(BandMeter& m, float sample) {
    // Infinities land on the limit.
    const double x = std::isnan(sample) ? 0.f : std::clamp(sample, -SAMPLE_LIMIT, SAMPLE_LIMIT);
    const double low = twice(m.lowLp, m.low, x);
    const double mid = twice(m.highLp, m.midLp, twice(m.lowHp, m.midHp, x));
    const double high = twice(m.highHp, m.high, x);
    // Same order as BAND_NAMES: all, low, mid, high.
    m.sums[0] += x * x;
    m.sums[1] += low * low;
    m.sums[2] += mid * mid;
    m.sums[3] += high * high;
    ++m.frames;
}

} // namespace hearing
