// The open connections, and each one's place among them. Shared with the sessions, which may
// outlive the listener while the io_context winds down.
#pragma once

#include "panel/net/admission.h"
#include "panel/net/net_constants.h"

#include <functional>
#include <map>
#include <memory>

namespace panel {

// How to end a keyless connection that must make room, by id.
struct Connections {
    Admission admission{{MAX_CONNECTIONS, MAX_KEYLESS_CONNECTIONS, MAX_KEYLESS_PER_ADDRESS, KEYLESS_GRACE}};
    std::map<Admission::Id, std::function<void()>> enders;
};

// Holds an admitted connection's place for as long as it lives.
class ConnectionSlot {
public:
    ConnectionSlot(std::shared_ptr<Connections> all, Admission::Id id) : all(std::move(all)), id(id) {}
    ~ConnectionSlot() {
        if (!all) return;
        all->admission.left(id);
        all->enders.erase(id);
    }
    ConnectionSlot(ConnectionSlot&& o) noexcept : all(std::move(o.all)), id(o.id) {}
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;

    void showedKey() {
        all->admission.showedKey(id);
        all->enders.erase(id);
    }
    void onEnd(std::function<void()> end) { all->enders[id] = std::move(end); }
    Clock::duration deadline() const { return all->admission.deadline(id); }

private:
    std::shared_ptr<Connections> all;
    Admission::Id id;
};

} // namespace panel
