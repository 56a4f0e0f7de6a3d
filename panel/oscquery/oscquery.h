// zefo's inputs as an OSCQuery address space (the public OSC Query Proposal), so that OSC tools
// list, write and follow them with no setup. Everything here is plain data in and text out.
//
// The tree: / holds /zefo, which holds /zefo/in, which holds one float node per announced input.
#pragma once

#include "panel/zefo/command.h"
#include "kit/osc/ofxOscMessage.h"
#include "panel/zefo/pacing.h"
#include "panel/zefo/panel_state.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace panel {

// What the HTTP side answers: a status, and JSON when it is 200.
struct QueryAnswer {
    int status = 200;  // 200, 204 (the node has no such attribute), 400 or 404
    std::string body;
};

struct HostInfo {
    std::string name;  // as advertised
    int oscPort = 0;   // where writes go, over UDP
    bool writable = true;  // false: every node is read-only, and writes are refused
};

// Nodes under /zefo beside the inputs, from another part of the panel (the tempo), wired by the
// root: their OSCQuery JSON, and the OSC writes to them.
struct Branch {
    // A JSON object of nodes by name, each with its FULL_PATH under /zefo and CONTENTS as any.
    std::function<std::string()> contents;
    std::function<bool(const std::string& address)> owns;
    // Why the write was refused; empty when taken.
    std::function<std::string(const ofxOscMessage&)> write;
};

// GET target (a path with an optional ?ATTRIBUTE or ?HOST_INFO) against the current inputs.
QueryAnswer answerQuery(const PanelState& state, std::string_view target, const HostInfo& host,
                        const std::vector<Branch>& branches = {});

// The HOST_INFO object, with the attributes and extensions served.
std::string hostInfoJson(const HostInfo& host);

// Whether a request's Host header names this machine, any port or none: an IP literal (v4, or v6
// in brackets with or without a zone id), localhost, the machine's name, its first label alone or
// with .local (as mDNS names it), or a name the resolver gives for one of its addresses (resolved).
// Anything else, even a name that starts with the machine's, is one a page elsewhere may have
// pointed here (DNS rebinding).
bool namesThisMachine(std::string_view host, std::string_view machine, const std::vector<std::string>& resolved = {});

// "zefo on HOST", cut to one DNS label without splitting a character.
std::string serviceName(std::string_view hostname);

// A tool's OSC message to /zefo/in/NAME with one number, as a slider move: announced names
// only, finite values clipped to the input's range.
Checked readOscWrite(const ofxOscMessage& message, const std::vector<std::string>& names);

// What becomes of a tool's write, paced like a viewer's messages: past the rate everything is
// dropped until it calms, and a refused write costs more, so the lines stay few.
struct WriteVerdict {
    std::optional<ClientCommand> command;  // the move to make
    std::string line;                      // why it was dropped, when that is to be told; else empty
};
WriteVerdict admitWrite(const Checked& write, FloodGuard& guard, Clock::time_point now);

// The inputs one WebSocket client follows, by name.
class Listening {
public:
    // {"COMMAND": "LISTEN" or "IGNORE", "DATA": PATH}; the reason when it is refused, else empty.
    // Only an announced input's node can be followed.
    std::string command(std::string_view text, const std::vector<std::string>& names);
    bool follows(const std::string& name) const { return followed.count(name) != 0; }
    // Inputs no longer announced are forgotten, so a returning name starts unfollowed.
    void keepOnly(const std::vector<std::string>& names);
    std::size_t size() const { return followed.size(); }

private:
    std::set<std::string> followed;
};

// The PATH_REMOVED and PATH_ADDED messages for a change of the announced names.
std::vector<std::string> pathChanges(const std::vector<std::string>& before, const std::vector<std::string>& after);

// An input's value as the binary OSC message a follower gets.
std::string valueMessage(const std::string& name, float value);

} // namespace panel
