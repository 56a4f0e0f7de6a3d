/*
 * Turns the port names of a scan into ids, labels and keys, and works out which ports to open or
 * close. listedPorts builds an id per usable name and takes its label from portLabel. countExits
 * keeps a count per open id, and portKey appends it, so a port that left and came back gives
 * comparePorts a different string. The counts must be brought up to date before the keys for a
 * comparison are built.
 */
#include "panel/midi/ports.h"

#include "panel/midi/midi_constants.h"

#include <algorithm>
#include <cctype>

namespace panel {

std::string portLabel(const std::string& api, const std::string& rawName) {
    std::string name = rawName;
    if (api == "alsa") {
        // "Client:Port 20:0": the trailing numbers are the sequencer's, given at plug-in.
        const auto space = name.find_last_of(' ');
        if (space != std::string::npos) {
            const std::string tail = name.substr(space + 1);
            const auto colon = tail.find(':');
            const auto digits = [](const std::string& s) {
                return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
            };
            // An all-digit pair is cut, so "Keys:Keys MIDI 1 20:0" gives "alsa:Keys:Keys MIDI 1";
            // a name that ends in "MIDI 1" keeps its last word.
            if (colon != std::string::npos && digits(tail.substr(0, colon)) && digits(tail.substr(colon + 1)))
                name = name.substr(0, space);
        }
    }
    return api + ":" + name;
}

std::vector<ListedPort> listedPorts(const std::string& api, const std::vector<std::string>& rawNames,
                                    const std::vector<std::string>& registered) {
    std::vector<ListedPort> found;
    for (unsigned i = 0; i < rawNames.size(); ++i) {
        const std::string& raw = rawNames[i];
        if (raw.empty() || raw.rfind(MIDI_CLIENT_NAME, 0) == 0) continue;
        std::string id = api + ":" + raw;
        if (i < registered.size() && !registered[i].empty()) id += "#" + registered[i];
        // The index is the position in rawNames, not in found, so skipped names leave gaps in it.
        found.push_back({std::move(id), portLabel(api, raw), i});
    }
    return found;
}

namespace {

// "Client:Port 20:0" ends in the sequencer's client and port numbers.
bool alsaAddressOf(const std::string& id, int& client, int& port) {
    if (id.rfind("alsa:", 0) != 0) return false;
    const auto space = id.find_last_of(' ');
    if (space == std::string::npos) return false;
    const std::string tail = id.substr(space + 1);
    const auto colon = tail.find(':');
    // Both numbers must have one to three digits, so std::stoi below can neither throw nor
    // overflow. For "128:0", colon is 3 and tail.size() - colon is 2, which passes.
    if (colon == std::string::npos || colon == 0 || colon + 1 == tail.size() || colon > 3 || tail.size() - colon > 4)
        return false;
    const auto digits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    if (!digits(tail.substr(0, colon)) || !digits(tail.substr(colon + 1))) return false;
    client = std::stoi(tail.substr(0, colon));
    port = std::stoi(tail.substr(colon + 1));
    return true;
}

} // namespace

void countExits(PortGenerations& generations, const std::vector<std::string>& openIds,
                const std::vector<PortExit>& exits) {
    // Rebuilding from openIds drops the count of an id that is no longer open; other APIs' ids
    // keep theirs unchanged.
    PortGenerations kept;
    for (const std::string& id : openIds) {
        unsigned& n = kept[id];
        if (const auto it = generations.find(id); it != generations.end()) n = it->second;
        int client = 0, port = 0;
        if (!alsaAddressOf(id, client, port)) continue;
        for (const PortExit& e : exits)
            if (e.client < 0 || (e.client == client && (e.port < 0 || e.port == port))) ++n;
    }
    generations = std::move(kept);
}

std::string portKey(const std::string& id, const PortGenerations& generations) {
    const auto it = generations.find(id);
    // An id without a count reads as "@0", the same key it has once countExits has added it with
    // no exits.
    return id + "@" + std::to_string(it == generations.end() ? 0u : it->second);
}

PortChanges comparePorts(const std::vector<std::string>& open, const std::vector<std::string>& listed) {
    // With A and B open and B, C, C listed, opened is C, once, and closed is A.
    PortChanges c;
    for (const std::string& name : listed)
        if (std::find(open.begin(), open.end(), name) == open.end() &&
            std::find(c.opened.begin(), c.opened.end(), name) == c.opened.end())
            c.opened.push_back(name);
    for (const std::string& name : open)
        if (std::find(listed.begin(), listed.end(), name) == listed.end()) c.closed.push_back(name);
    return c;
}

} // namespace panel
