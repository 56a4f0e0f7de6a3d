// An LFO as the page, the cues file and OSC write it: {"shape", "synced", "beats", "hertz",
// "depth", "phase"}, every field optional when read.
#pragma once

#include "panel/tempo/lfo.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tempo {

nlohmann::json lfoJson(const Lfo& lfo);

// Fields present change lfo; numbers out of range are clipped and named in clipped ("depth 3
// held to 1"). False, with error set and lfo left alone, for a field of the wrong kind.
bool readLfo(const nlohmann::json& j, Lfo& lfo, std::string& error, std::string& clipped);

} // namespace tempo
