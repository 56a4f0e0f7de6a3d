// MIDI ports by name, as the device side lists them: which to open and which went away.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace panel {

// A port's name as bindings keep it: ALSA's client and port numbers change from one plug-in to
// the next, so they are left off.
std::string portLabel(const std::string& api, const std::string& rawName);

// The ports a scan of one API lists, by label with their index: our own ports never feed us, and
// a port without a name is none to open.
std::vector<std::pair<std::string, unsigned>> listedPorts(const std::string& api,
                                                          const std::vector<std::string>& rawNames);

struct PortChanges {
    std::vector<std::string> opened, closed;
};

// What a scan that lists `listed` changes when `open` are open.
PortChanges comparePorts(const std::vector<std::string>& open, const std::vector<std::string>& listed);

} // namespace panel
