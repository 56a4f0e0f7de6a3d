/*
 * Turns a block's level into a follower's movement. The block's dB becomes a target share, the
 * envelope moves the previous share toward it, and the swing scales the result to the input's
 * range. No state is kept here: the caller holds the share and passes it back with the next block.
 */
#include "panel/listen/follow.h"

#include <algorithm>
#include <cmath>

namespace hearing {

using panel::clipTo;

double levelShare(const Follower& f, double db) {
    if (std::isnan(db)) return 0;
    // The ceiling is tested before the floor, so the division below is reached only with the floor
    // under the ceiling and its divisor is positive. At the default -50 and -10, a level of -30
    // gives 20 / 40 = 0.5.
    if (db >= f.ceilingDb) return 1;
    if (db <= f.floorDb) return 0;
    return (db - f.floorDb) / (f.ceilingDb - f.floorDb);
}

double envelopeStep(double share, double target, double seconds, double attackMs, double releaseMs) {
    if (!std::isfinite(share)) share = 0;
    const double ms = target > share ? attackMs : releaseMs;
    // A time of 0 jumps straight to the target and avoids dividing by zero. From 0 toward 1 with a
    // 10 ms attack, one 5.33 ms block reaches about 0.41.
    const double next = ms > 0 ? target + (share - target) * std::exp(-1000 * seconds / ms) : target;
    return std::abs(next - target) < SETTLED_SHARE ? target : next;
}

double followBlock(const Follower& f, double share, const Levels& levels, double seconds) {
    const double db = levels[static_cast<std::size_t>(f.band)];
    return envelopeStep(share, levelShare(f, db), seconds, f.attackMs, f.releaseMs);
}

double followSwing(const Follower& f, double share, double low, double high) { return f.amount * share * (high - low); }

Clipped clipAmount(double amount) { return clipTo(amount, MIN_AMOUNT, MAX_AMOUNT, DEFAULT_AMOUNT); }
// The fallback is passed in because floor and ceiling share a range but not a default.
Clipped clipLevelDb(double db, double fallback) { return clipTo(db, MIN_DB, MAX_DB, fallback); }
Clipped clipAttackMs(double ms) { return clipTo(ms, MIN_MS, MAX_ATTACK_MS, DEFAULT_ATTACK_MS); }
Clipped clipReleaseMs(double ms) { return clipTo(ms, MIN_MS, MAX_RELEASE_MS, DEFAULT_RELEASE_MS); }

bool clipFollower(Follower& f) {
    const Clipped c[] = {clipAmount(f.amount), clipLevelDb(f.floorDb, DEFAULT_FLOOR_DB),
                         clipLevelDb(f.ceilingDb, DEFAULT_CEILING_DB), clipAttackMs(f.attackMs),
                         clipReleaseMs(f.releaseMs)};
    f.amount = c[0].value;
    f.floorDb = c[1].value;
    f.ceilingDb = c[2].value;
    f.attackMs = c[3].value;
    f.releaseMs = c[4].value;
    return std::any_of(std::begin(c), std::end(c), [](const Clipped& x) { return x.clipped; });
}

} // namespace hearing
