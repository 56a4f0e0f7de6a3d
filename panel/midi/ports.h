// MIDI ports by name, as the device side lists them: which to open and which went away.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace panel {

// A port's name as bindings keep it: ALSA's client and port numbers change from one plug-in to
// the next, so they are left off.
std::string portLabel(const std::string& api, const std::string& rawName);

struct ListedPort {
    // What identifies the port to the system now: ALSA's client and port numbers, JACK's name with
    // the id the server gave the port when it was registered. Two like controllers are two ports,
    // and a port that went and came back between two scans is another one.
    std::string id;
    std::string label;
    unsigned index = 0;
    bool operator==(const ListedPort& o) const { return id == o.id && label == o.label && index == o.index; }
};

// The ports a scan of one API lists, with their index: our own ports never feed us, and a port
// without a name is none to open. registered: per name, the server's number for it, if known.
std::vector<ListedPort> listedPorts(const std::string& api, const std::vector<std::string>& rawNames,
                                    const std::vector<std::string>& registered = {});

// ALSA gives a port's numbers to the next one at once, so a port that left and came back
// between two scans is told apart only by the sequencer's announcement that it left: how often
// each open port left, by id, goes into the key a scan matches by.
using PortGenerations = std::map<std::string, unsigned>;

struct PortExit {
    int client = -1;  // -1: any (announcements were lost)
    int port = -1;    // -1: every port of the client
};

// Counts the announced exits against the open ALSA ports `openIds`, and forgets the rest.
void countExits(PortGenerations& generations, const std::vector<std::string>& openIds,
                const std::vector<PortExit>& exits);

// What a scan matches ports by: the id and how often it left.
std::string portKey(const std::string& id, const PortGenerations& generations);

struct PortChanges {
    std::vector<std::string> opened, closed;
};

// What a scan that lists the ids `listed` changes when the ids `open` are open.
PortChanges comparePorts(const std::vector<std::string>& open, const std::vector<std::string>& listed);

} // namespace panel
