/*
 * Writes an LFO as JSON and reads one back over an existing LFO. Reading works on a copy that
 * replaces the caller's only once every field present has passed, so a bad field late in the
 * object undoes the good ones before it.
 */
#include "panel/tempo/lfo_json.h"

#include <cmath>
#include <sstream>

namespace tempo {

using nlohmann::json;

json lfoJson(const Lfo& lfo) {
    return {{"shape", shapeName(lfo.shape)}, {"synced", lfo.synced}, {"beats", lfo.beats},
            {"hertz", lfo.hertz},            {"depth", lfo.depth},   {"phase", lfo.phase}};
}

bool readLfo(const json& j, Lfo& lfo, std::string& error, std::string& clipped) {
    if (!j.is_object()) return error = "an LFO that is not an object", false;
    // Starts from the caller's values, so absent fields keep them.
    Lfo next = lfo;
    // The string test must come first: get_ref throws on any other type.
    if (j.contains("shape") && (!j["shape"].is_string() || !shapeFromName(j["shape"].get_ref<const std::string&>().c_str(), next.shape)))
        return error = "an LFO shape that is none of sine, triangle, ramp_up, ramp_down, square, sample_hold", false;
    if (j.contains("synced")) {
        if (!j["synced"].is_boolean()) return error = "an LFO \"synced\" that is not true or false", false;
        next.synced = j["synced"].get<bool>();
    }
    std::ostringstream said;
    struct Field {
        const char* key;
        double Lfo::*field;
        Clipped (*clip)(double);
    };
    for (const Field f : {Field{"beats", &Lfo::beats, clipBeats}, Field{"hertz", &Lfo::hertz, clipHertz},
                          Field{"depth", &Lfo::depth, clipDepth}, Field{"phase", &Lfo::phase, clipPhase}}) {
        if (!j.contains(f.key)) continue;
        const json& v = j[f.key];
        // Refused here, before the clip could swap in a default.
        if (!v.is_number() || !std::isfinite(v.get<double>()))
            return error = std::string("an LFO ") + f.key + " that is not a number", false;
        const Clipped c = f.clip(v.get<double>());
        // tellp is 0 until something is written, so commas fall only between entries: "depth 3
        // held to 1, phase 2 held to 1".
        if (c.clipped) said << (said.tellp() > 0 ? ", " : "") << f.key << " " << v.get<double>() << " held to " << c.value;
        next.*f.field = c.value;
    }
    lfo = next;
    // Empty when nothing was held; a refusal leaves the caller's string untouched.
    clipped = said.str();
    return true;
}

} // namespace tempo
