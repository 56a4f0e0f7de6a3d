/*
 * Does the time arithmetic for limiting rates; no timer runs here, so callers pass in the present
 * time and ask nextDue when to come back. SendPacer notes when each input last moved and holds a
 * control until all its inputs are free, then takeDue hands it over. FloodGuard spends tokens that
 * refill with time, and LineThrottle counts the events that get no line of their own.
 */
#include "panel/base/pacing.h"

#include "panel/base/base_constants.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

namespace panel {

// The latest end of a gap among the inputs; one never sent adds nothing, so a fresh control gets
// the clock's epoch and is free.
Clock::time_point SendPacer::freeAt(const std::vector<std::string>& inputs) const {
    Clock::time_point at{};
    for (const std::string& input : inputs)
        if (const auto it = lastSent.find(input); it != lastSent.end()) at = std::max(at, it->second + gap);
    return at;
}

void SendPacer::markSent(const std::vector<std::string>& inputs, Clock::time_point now) {
    for (const std::string& input : inputs) lastSent[input] = now;
}

bool SendPacer::offer(const std::string& control, const std::vector<std::string>& inputs, Clock::time_point now) {
    Slot& s = slots[control];
    s.inputs = inputs;
    // A control already held stays held even when its gap has just ended, and takeDue releases it.
    // Only its inputs are brought up to date, while heldSince keeps its place in the queue.
    if (!s.held && freeAt(inputs) <= now) {
        markSent(inputs, now);
        return true;
    }
    if (!s.held) {
        s.held = true;
        s.heldSince = now;
    }
    return false;
}

std::vector<std::string> SendPacer::takeDue(Clock::time_point now) {
    std::vector<std::pair<Clock::time_point, std::string>> held;
    for (const auto& [control, s] : slots)
        if (s.held) held.emplace_back(s.heldSince, control);
    // Longest held first, so a control that shares an input with a busier one still gets its turn.
    std::sort(held.begin(), held.end());
    std::vector<std::string> due;
    for (const auto& [since, control] : held) {
        Slot& s = slots[control];
        // Asked afresh for each control, because markSent below may just have closed an input they
        // share; the second one then waits another gap.
        if (freeAt(s.inputs) > now) continue;
        s.held = false;
        markSent(s.inputs, now);
        due.push_back(control);
    }
    return due;
}

std::optional<Clock::time_point> SendPacer::nextDue() const {
    std::optional<Clock::time_point> next;
    for (const auto& [control, s] : slots) {
        if (!s.held) continue;
        // Inputs that were never sent would give the epoch, so the due time is no earlier than the
        // moment the control was held.
        const Clock::time_point at = std::max(freeAt(s.inputs), s.heldSince);
        if (!next || at < *next) next = at;
    }
    return next;
}

namespace {

template <class Map, class Keep>
void keepIf(Map& map, Keep keep) {
    for (auto it = map.begin(); it != map.end();) it = keep(*it) ? std::next(it) : map.erase(it);
}

} // namespace

void SendPacer::keepOnly(const std::vector<std::string>& names) {
    const std::set<std::string> announced(names.begin(), names.end());
    const auto isAnnounced = [&](const std::string& input) { return announced.count(input) != 0; };
    keepIf(slots, [&](const auto& s) {
        return std::all_of(s.second.inputs.begin(), s.second.inputs.end(), isAnnounced);
    });
    keepIf(lastSent, [&](const auto& s) { return isAnnounced(s.first); });
}

bool FloodGuard::admit(Clock::time_point now, double cost) {
    const double elapsed = std::chrono::duration<double>(now - last).count();
    last = now;
    // With a rate and burst of 600, a bucket emptied half a second ago holds 300 again, and no
    // pause, however long, fills it past 600.
    tokens = std::min(burst, tokens + elapsed * rate);
    if (tokens < cost) return false;
    tokens -= cost;
    return true;
}

bool LineThrottle::offer(Clock::time_point now) {
    // While events are waiting to be counted out, a new one joins them even after the period has
    // ended, so the summary comes before any new single line.
    if (counted == 0 && (!lastLine || now - *lastLine >= period)) {
        lastLine = now;
        return true;
    }
    ++counted;
    return false;
}

std::size_t LineThrottle::takeCount(Clock::time_point now) {
    const auto due = nextDue();
    if (!due || now < *due) return 0;
    lastLine = now;
    return std::exchange(counted, 0);
}

std::optional<Clock::time_point> LineThrottle::nextDue() const {
    if (counted == 0) return std::nullopt;
    // lastLine is set here: an event is counted only after an earlier one has had its line.
    return *lastLine + period;
}

Clock::duration gapFor(double perSecond) {
    // 60 a second is 16,666,666.7 ns, which becomes 16,666,667 on a nanosecond clock.
    return std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(1.0 / perSecond));
}

double floodCost(const std::optional<std::string>& refused) {
    return refused && !refused->empty() ? DROPPED_MESSAGE_COST : 1;
}

} // namespace panel
