// The Gaussian spot swept along one step of the beam; drawBeam's other way to draw.
#pragma once

#include "beam/beam.h"
#include "beam/rows.h"

#include <functional>

// How far from the segment the spot still lights a pixel, in its standard deviations.
constexpr float kSpotReach = 4.f;

// The spot's standard deviation as drawn: the screen's, never finer than a pixel can show.
float drawnSpot(const BeamScreen& s);

// Adds `energy` spread over the spot swept from (x0, y0) to (x0 + dx, y0 + dy), in screen units.
// The pixels around the segment share exactly `energy`; those off the screen keep their share.
void addSweptSpot(BeamScreen& s, float x0, float y0, float dx, float dy, float energy);

// A step as addSweptSpot takes it.
struct SweptStep {
    float x, y, dx, dy, energy;
};
// The steps in order, as addSweptSpot one after another would draw them to the bit: their light
// worked out in bands of steps, then added in bands of rows, across `team`.
// before(first, end) and after(first, end), when given, work on the screen's rows in the same
// rounds of the team, before any light is added to them and once all of it is.
using RowWork = std::function<void(int first, int end)>;
void addSweptSpots(BeamScreen& s, const SweptStep* steps, std::size_t count, RowTeam& team, const RowWork& before = {},
                   const RowWork& after = {});
