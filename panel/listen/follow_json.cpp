/*
 * Writes a follower as JSON and reads one back, using the same six keys both ways. Reading works
 * on a copy that replaces the caller's follower only after every field present has passed, so a
 * refusal halfway changes nothing. Numbers out of range are not refused but clipped and reported.
 */
#include "panel/listen/follow_json.h"

#include <cmath>
#include <sstream>

namespace hearing {

using nlohmann::json;

json followJson(const Follower& f) {
    return {{"band", bandName(f.band)}, {"amount", f.amount},     {"floor", f.floorDb},
            {"ceiling", f.ceilingDb},   {"attack", f.attackMs}, {"release", f.releaseMs}};
}

bool readFollower(const json& j, Follower& f, std::string& error, std::string& clipped) {
    if (!j.is_object()) return error = "a follower that is not an object", false;
    Follower next = f;
    if (j.contains("band") && (!j["band"].is_string() || !bandFromName(j["band"].get_ref<const std::string&>().c_str(), next.band)))
        return error = "a follower band that is none of all, low, mid, high", false;
    std::ostringstream said;
    struct Field {
        const char* key;
        double Follower::*field;
        Clipped (*clip)(double);
    };
    // Floor and ceiling are each held to the range, not to one another, so a ceiling below the
    // floor passes and levelShare makes a gate of it.
    for (const Field x : {Field{"amount", &Follower::amount, clipAmount},
                          Field{"floor", &Follower::floorDb, [](double v) { return clipLevelDb(v, DEFAULT_FLOOR_DB); }},
                          Field{"ceiling", &Follower::ceilingDb, [](double v) { return clipLevelDb(v, DEFAULT_CEILING_DB); }},
                          Field{"attack", &Follower::attackMs, clipAttackMs},
                          Field{"release", &Follower::releaseMs, clipReleaseMs}}) {
        if (!j.contains(x.key)) continue;
        const json& v = j[x.key];
        // Refused here because the clip functions would quietly replace a value that is not finite
        // with the default.
        if (!v.is_number() || !std::isfinite(v.get<double>()))
            return error = std::string("a follower ") + x.key + " that is not a number", false;
        const Clipped c = x.clip(v.get<double>());
        // The stream's position is 0 until something is written, so commas fall only between
        // entries: "amount 3 held to 1, attack 3000 held to 2000".
        if (c.clipped) said << (said.tellp() > 0 ? ", " : "") << x.key << " " << v.get<double>() << " held to " << c.value;
        next.*x.field = c.value;
    }
    f = next;
    clipped = said.str();
    return true;
}

} // namespace hearing
