/*
 * Spaces out the sends of each control and meters what a viewer spends, both by the times the
 * caller passes in. A control that offer refuses stays held until takeDue hands its name back, and
 * nextDue tells when that can next happen.
 */
#include "pacing.h"

#include <algorithm>

namespace panel {

bool SendPacer::offer(const std::string& control, Clock::time_point now) {
    auto [it, fresh] = slots.try_emplace(control);
    Slot& s = it->second;
    // A held control is refused even after its gap, so it leaves through takeDue alone and is not
    // sent twice.
    if (fresh || (!s.held && now - s.lastSent >= gap)) {
        s.lastSent = now;
        return true;
    }
    s.held = true;
    return false;
}

std::vector<std::string> SendPacer::takeDue(Clock::time_point now) {
    std::vector<std::string> due;
    for (auto& [control, s] : slots) {
        if (s.held && now - s.lastSent >= gap) {
            s.held = false;
            s.lastSent = now;
            due.push_back(control);
        }
    }
    return due;
}

std::optional<Clock::time_point> SendPacer::nextDue() const {
    std::optional<Clock::time_point> next;
    for (const auto& [control, s] : slots)
        if (s.held && (!next || s.lastSent + gap < *next)) next = s.lastSent + gap;
    return next;
}

bool FloodGuard::admit(Clock::time_point now, double cost) {
    const double elapsed = std::chrono::duration<double>(now - last).count();
    last = now;
    // At rate 600 and burst 600, half a second adds 300 tokens, but the sum stops at 600.
    tokens = std::min(burst, tokens + elapsed * rate);
    if (tokens < cost) return false;
    tokens -= cost;
    return true;
}

Clock::duration gapFor(double perSecond) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / perSecond));
}

} // namespace panel
