// The command line.
#pragma once

#include "panel/oscquery/oscquery_constants.h"

#include <optional>
#include <string>
#include <vector>

namespace panel {

struct Options {
    int httpPort;
    int oscPort;
    std::string bind;        // empty: every address
    std::string targetHost;  // empty: whoever announces
    int targetPort;
    float carrierHz;
    std::string record;  // empty: no recording
    std::string cues;    // the cues file; empty: the default one
    bool midi = false;   // open every MIDI input
    bool link = false;   // join an Ableton Link session
    bool listen = false;       // hear a sound input: the followers move with it
    std::string listenDevice = {};  // empty: the system's default capture
    int oscqueryPort = DEFAULT_OSCQUERY_PORT;  // 0: no OSCQuery
    bool oscqueryReadOnly = false;  // OSCQuery tools read and follow, and write nothing
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    std::optional<Options> options;
    std::string error;  // set when options is empty
};

ParsedOptions parseOptions(const std::vector<std::string>& args);
std::string usageText();

} // namespace panel
