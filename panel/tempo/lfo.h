// An LFO on one input: its shape, its rate (a note length locked to the beat, or hertz when
// free), its depth and phase, and its value at a beat or a second. Pure functions of the time
// given, so two panels fed the same beat send the same value.
#pragma once

#include "panel/base/clipped.h"

#include <cstdint>

namespace tempo {

enum class Shape { Sine, Triangle, RampUp, RampDown, Square, SampleHold };

// Names as the page, the cues file and OSCQuery spell them.
const char* shapeName(Shape shape);
// False for a name that is none of them; shape is left alone.
bool shapeFromName(const char* name, Shape& shape);

struct Lfo {
    Shape shape = Shape::Sine;
    bool synced = true;  // the rate is `beats` on the beat, else `hertz`
    double beats = 1;    // a cycle's length in beats
    double hertz = 1;
    double depth = 0;  // the swing, top to bottom, as a share of the input's range
    double phase = 0;  // a share of a cycle, added to the time's
};

// The shape at a point in its cycles, from -1 to 1. Every shape but the rising ramp is at its top
// where a cycle starts, so a figure's accent falls on the beat. Sample and hold takes one value a
// cycle, from the cycle's number alone, so every panel draws the same.
double shapeAt(Shape shape, double cycles);

// Cycles run at a beat (synced) or a second (free). Synced, a cycle of n beats starts on every
// beat that is a multiple of n, so a bar-long LFO starts on the bar.
double lfoCycles(const Lfo& lfo, double beat, double seconds);

// The LFO's swing about the centre of an input ranging low..high.
double lfoSwing(const Lfo& lfo, float low, float high, double cycles);
// The input's value: the centre (the slider's) plus the LFO's swing, within low..high.
float lfoValue(const Lfo& lfo, float centre, float low, float high, double cycles);

// Sample and hold's value for a cycle, -1 to 1.
double holdValue(std::int64_t cycle);

// A value from outside held to its range, a field's default for anything not a finite number.
using panel::Clipped;
Clipped clipBeats(double beats);
Clipped clipHertz(double hertz);
Clipped clipDepth(double depth);
Clipped clipPhase(double phase);
Clipped clipBpm(double bpm);

// Every field of an LFO clipped; true when any was.
bool clipLfo(Lfo& lfo);

} // namespace tempo
