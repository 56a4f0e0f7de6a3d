// A follower on one input: which band it hears, how far the input swings at full level (a share
// of the input's range, negative to swing down), the levels that mean nothing and all, and how
// fast it rises and falls. Its state is one number, the share of the swing it has reached, moved
// a level block at a time, so the same sound gives the same values however late they are read.
#pragma once

#include "panel/base/clipped.h"
#include "panel/listen/bands.h"

namespace hearing {

struct Follower {
    Band band = Band::All;
    double amount = DEFAULT_AMOUNT;
    double floorDb = DEFAULT_FLOOR_DB;
    double ceilingDb = DEFAULT_CEILING_DB;
    double attackMs = DEFAULT_ATTACK_MS;
    double releaseMs = DEFAULT_RELEASE_MS;
};

// A level's share of the way from floor to ceiling, 0 to 1. A ceiling at or below the floor makes
// it a gate: all from the ceiling up.
double levelShare(const Follower& f, double db);

// The share after `seconds` more at a level whose share is `target`: rising at the attack, falling
// at the release (one-pole, those times being its time constants). Within SETTLED_SHARE of the
// target it is the target, so a follower at rest sends nothing more.
double envelopeStep(double share, double target, double seconds, double attackMs, double releaseMs);

// One block's levels heard, `seconds` long: the follower's share after it.
double followBlock(const Follower& f, double share, const Levels& levels,
                   double seconds = static_cast<double>(BLOCK_FRAMES) / RATE);

// The input's swing for a share: amount times share of the range low..high.
double followSwing(const Follower& f, double share, double low, double high);

// A value from outside held to its range, a field's default for anything not a finite number.
using panel::Clipped;
Clipped clipAmount(double amount);
Clipped clipLevelDb(double db, double fallback);
Clipped clipAttackMs(double ms);
Clipped clipReleaseMs(double ms);

// Every field clipped; true when any was.
bool clipFollower(Follower& f);

} // namespace hearing
