/*
 * Decides which new connections get in while many have not shown a key yet. arrive refuses,
 * admits, or admits after ending one keyless connection of the most crowded address; showedKey and
 * left then keep the counts in step. keyless is the number of connections without a key, and
 * keylessByAddress is the same number split by address, with entries erased as they reach zero.
 */
#include "admission.h"

#include "panel_constants.h"

namespace panel {

std::size_t Admission::keylessFrom(const std::string& address) const {
    const auto it = keylessByAddress.find(address);
    return it == keylessByAddress.end() ? 0 : it->second;
}

Admission::Entry Admission::arrive(const std::string& address) {
    Entry entry;
    const std::size_t mine = keylessFrom(address);
    if (mine >= limits.keylessPerAddress) return entry;
    if (keyless >= limits.keyless || connections.size() >= limits.total) {
        // The address holding the most keyless connections gives up its oldest one.
        const std::string* crowd = nullptr;
        std::size_t most = 0;
        for (const auto& [from, count] : keylessByAddress)
            if (count > most) {
                most = count;
                crowd = &from;
            }
        // A newcomer displaces a connection only from an address that holds more than its own:
        // with 2 here and 2 there it is refused. When no keyless connection exists crowd stays
        // null, so keyed ones are not ended to make room.
        if (crowd == nullptr || most <= mine) return entry;
        for (const auto& [id, c] : connections)
            if (!c.keyed && c.address == *crowd) {
                entry.ended = id;
                break;
            }
        left(*entry.ended);
    }
    entry.admitted = true;
    entry.id = next++;
    connections.emplace(entry.id, Connection{address, false});
    ++keylessByAddress[address];
    ++keyless;
    return entry;
}

void Admission::showedKey(Id id) {
    const auto it = connections.find(id);
    // The keyed test keeps a repeated call from lowering the counts twice.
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
