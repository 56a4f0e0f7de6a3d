/*
 * Takes a time to an LFO's value in steps: lfoCycles turns a beat or a second into a count of
 * cycles, shapeAt turns that count into -1 to 1, lfoSwing scales it by depth and range, and
 * lfoValue adds the centre. No state is kept between calls. The clip functions hold the fields to
 * their ranges; the arithmetic does not check them itself.
 */
#include "panel/tempo/lfo.h"
#include "panel/tempo/name_table.h"
#include "panel/tempo/tempo_constants.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tempo {

namespace {

constexpr double TWO_PI = 6.283185307179586476925286766559;

constexpr Named<Shape> SHAPE_NAMES[] = {
    {Shape::Sine, "sine"},         {Shape::Triangle, "triangle"}, {Shape::RampUp, "ramp_up"},
    {Shape::RampDown, "ramp_down"}, {Shape::Square, "square"},     {Shape::SampleHold, "sample_hold"},
};

using panel::clipTo;

} // namespace

// A value missing from the table is spelt "sine", the first row's name.
const char* shapeName(Shape shape) { return nameIn(SHAPE_NAMES, shape); }

bool shapeFromName(const char* name, Shape& shape) { return valueIn(SHAPE_NAMES, name, shape); }

double holdValue(std::int64_t cycle) {
    // splitmix64's finaliser: neighbouring cycles land far apart.
    std::uint64_t z = static_cast<std::uint64_t>(cycle) + 0x9E3779B97F4A7C15ull;
    // Unsigned products wrap, so negative cycles and overflow are well defined and give the same
    // bits everywhere.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits as a share of 1, then onto -1..1.
    return static_cast<double>(z >> 11) / 9007199254740992.0 * 2.0 - 1.0;
}

double shapeAt(Shape shape, double cycles) {
    // A time that is no number (and a cycle's number no integer holds) stays at the centre.
    if (!(std::abs(cycles) < 9e18)) return 0;
    // Floor, not truncation, keeps f rising before time zero: -0.25 gives whole -1 and f 0.75.
    const double whole = std::floor(cycles);
    const double f = cycles - whole;
    switch (shape) {
    case Shape::Sine: return std::cos(TWO_PI * f);
    case Shape::Triangle: return 1.0 - 4.0 * std::min(f, 1.0 - f);
    case Shape::RampUp: return 2.0 * f - 1.0;
    case Shape::RampDown: return 1.0 - 2.0 * f;
    case Shape::Square: return f < 0.5 ? 1.0 : -1.0;
    // The 9e18 bound above keeps this cast within 64 bits.
    case Shape::SampleHold: return holdValue(static_cast<std::int64_t>(whole));
    }
    return 0;
}

double lfoCycles(const Lfo& lfo, double beat, double seconds) {
    // Beat 6 with 4-beat cycles and phase 0.25 gives 1.75: three quarters through the second
    // cycle.
    return lfo.synced ? beat / lfo.beats + lfo.phase : seconds * lfo.hertz + lfo.phase;
}

double lfoSwing(const Lfo& lfo, float low, float high, double cycles) {
    // Halved because a shape spans 2: depth 0.5 on 0..10 swings 2.5 either way.
    return 0.5 * lfo.depth * (static_cast<double>(high) - low) * shapeAt(lfo.shape, cycles);
}

float lfoValue(const Lfo& lfo, float centre, float low, float high, double cycles) {
    const double v = centre + lfoSwing(lfo, low, high, cycles);
    // A peak past the range is flattened and the centre stays put: 9 plus 2.5 on 0..10 gives 10.
    // Needs low <= high.
    return static_cast<float>(std::clamp(v, static_cast<double>(low), static_cast<double>(high)));
}

Clipped clipBeats(double beats) { return clipTo(beats, LFO_MIN_BEATS, LFO_MAX_BEATS, LFO_DEFAULT_BEATS); }
Clipped clipHertz(double hertz) { return clipTo(hertz, LFO_MIN_HZ, LFO_MAX_HZ, LFO_DEFAULT_HZ); }
Clipped clipDepth(double depth) { return clipTo(depth, 0, 1, 0); }
Clipped clipPhase(double phase) { return clipTo(phase, 0, 1, 0); }
Clipped clipBpm(double bpm) { return clipTo(bpm, MIN_BPM, MAX_BPM, DEFAULT_BPM); }

bool clipLfo(Lfo& lfo) {
    bool any = false;
    for (auto [field, clip] : {std::pair{&lfo.beats, clipBeats}, std::pair{&lfo.hertz, clipHertz},
                               std::pair{&lfo.depth, clipDepth}, std::pair{&lfo.phase, clipPhase}}) {
        // Clipped before any is looked at, so one clipped field does not spare the rest.
        const Clipped c = clip(*field);
        *field = c.value;
        any = any || c.clipped;
    }
    return any;
}

} // namespace tempo
