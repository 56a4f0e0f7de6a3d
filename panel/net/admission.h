// Who may hold one of the panel's connections. One that has not shown the key is cheap and
// short-lived, and those cannot crowd out the ones that have: a neighbour without the key must not
// lock the user out.
#pragma once

#include "panel/base/pacing.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace panel {

struct AdmissionLimits {
    std::size_t total;              // every open connection
    std::size_t keyless;            // those that have not shown the key yet
    std::size_t keylessPerAddress;  // of those, from one source address
    Clock::duration grace;          // a keyless one's place is kept this long among its equals
};

class Admission {
public:
    using Id = std::uint64_t;
    struct Entry {
        bool admitted = false;
        Id id = 0;
        std::optional<Id> ended;  // a keyless connection that must end to make room
    };

    explicit Admission(AdmissionLimits limits) : limits(limits) {}

    // A new connection from address, keyless until showedKey. When the room for keyless ones is
    // full, the oldest keyless connection of the address that holds the most makes way, if that
    // address holds more than this one: a crowd from a few addresses ends its own connections.
    Entry arrive(const std::string& address, Clock::time_point now);
    void showedKey(Id id);
    // Ended, for whatever reason; an id no longer counted is ignored.
    void left(Id id);

    // How long the connection may take over its next request.
    Clock::duration deadline(Id id) const;

    std::size_t open() const { return connections.size(); }
    std::size_t keylessOpen() const { return keyless; }
    std::size_t keylessFrom(const std::string& address) const;

private:
    struct Connection {
        std::string address;
        Clock::time_point arrived;
        bool keyed = false;
    };

    AdmissionLimits limits;
    std::map<Id, Connection> connections;  // ids grow, so the first keyless one is the oldest
    std::map<std::string, std::size_t> keylessByAddress;
    std::size_t keyless = 0;
    Id next = 1;
};

} // namespace panel
