#include "panel/net/admission.h"

#include "panel/net/net_constants.h"

#include <algorithm>

namespace panel {

std::size_t Admission::keylessFrom(const std::string& address) const {
    const auto it = keylessByAddress.find(address);
    return it == keylessByAddress.end() ? 0 : it->second;
}

Admission::Entry Admission::arrive(const std::string& address, Clock::time_point now) {
    Entry entry;
    const std::size_t mine = keylessFrom(address);
    if (mine >= limits.keylessPerAddress) return entry;
    if (keyless >= limits.keyless || connections.size() >= limits.total) {
        // Among the addresses holding the most keyless connections, the connection that has waited
        // longest gives way, never the newest. Where the newcomer's address would hold as many, a
        // connection keeps its place for a grace after it arrived, so a churn from many addresses
        // cannot end a user's connection before its request comes in.
        std::size_t most = 0;
        for (const auto& [from, count] : keylessByAddress) most = std::max(most, count);
        if (most <= mine) return entry;
        const bool tie = most == mine + 1;
        for (const auto& [id, c] : connections)
            if (!c.keyed && keylessFrom(c.address) == most && (!tie || now - c.arrived >= limits.grace)) {
                entry.ended = id;
                break;
            }
        if (!entry.ended) return entry;
        left(*entry.ended);
    }
    entry.admitted = true;
    entry.id = next++;
    connections.emplace(entry.id, Connection{address, now, false});
    ++keylessByAddress[address];
    ++keyless;
    return entry;
}

void Admission::showedKey(Id id) {
    const auto it = connections.find(id);
    if (it == connections.end() || it->second.keyed) return;
    it->second.keyed = true;
    if (--keylessByAddress[it->second.address] == 0) keylessByAddress.erase(it->second.address);
    --keyless;
}

void Admission::left(Id id) {
    const auto it = connections.find(id);
    if (it == connections.end()) return;
    if (!it->second.keyed) {
        if (--keylessByAddress[it->second.address] == 0) keylessByAddress.erase(it->second.address);
        --keyless;
    }
    connections.erase(it);
}

Clock::duration Admission::deadline(Id id) const {
    const auto it = connections.find(id);
    return it != connections.end() && it->second.keyed ? Clock::duration(HTTP_TIMEOUT) : Clock::duration(KEYLESS_TIMEOUT);
}

} // namespace panel
