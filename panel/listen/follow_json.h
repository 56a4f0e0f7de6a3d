// A follower as the page, the cues file and OSC write it: {"band", "amount", "floor", "ceiling",
// "attack", "release"} (dB and ms), every field optional when read.
#pragma once

#include "panel/listen/follow.h"

#include <nlohmann/json.hpp>

#include <string>

namespace hearing {

nlohmann::json followJson(const Follower& f);

// Fields present change f; numbers out of range are clipped and named in clipped ("amount 3 held
// to 1"). False, with error set and f left alone, for a field of the wrong kind.
bool readFollower(const nlohmann::json& j, Follower& f, std::string& error, std::string& clipped);

} // namespace hearing
