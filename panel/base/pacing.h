// Rates: how often each control may reach zefo, and how much one viewer may send.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace panel {

using Clock = std::chrono::steady_clock;

// Each zefo input is moved at most once per gap, whichever control moves it; a move inside the gap
// is held, and the control's latest value goes out when the gap of every input it moves has
// ended, so the last move is never lost.
class SendPacer {
public:
    explicit SendPacer(Clock::duration gap) : gap(gap) {}

    // True when the control may go out now (and counts as sent); else it is held. inputs are the
    // zefo inputs the control moves.
    bool offer(const std::string& control, const std::vector<std::string>& inputs, Clock::time_point now);
    // A control that moves the input of its own name.
    bool offer(const std::string& control, Clock::time_point now) { return offer(control, {control}, now); }
    // The held controls whose inputs' gaps have ended, longest held first, now counted as sent.
    std::vector<std::string> takeDue(Clock::time_point now);
    // When the next held control falls due.
    std::optional<Clock::time_point> nextDue() const;
    // Forgets every control and input that is not among the names announced now, so names that
    // came and went cost nothing. A control is kept when every input it moves is announced.
    void keepOnly(const std::vector<std::string>& names);
    // Controls and inputs held in memory.
    std::size_t entries() const { return slots.size() + lastSent.size(); }

private:
    struct Slot {
        std::vector<std::string> inputs;
        bool held = false;
        Clock::time_point heldSince;
    };
    Clock::time_point freeAt(const std::vector<std::string>& inputs) const;
    void markSent(const std::vector<std::string>& inputs, Clock::time_point now);

    Clock::duration gap;
    std::map<std::string, Slot> slots;                   // by control
    std::map<std::string, Clock::time_point> lastSent;  // by input
};

// A token bucket: false once a viewer sends faster than rate for longer than burst allows.
class FloodGuard {
public:
    FloodGuard(double ratePerSecond, double burst, Clock::time_point now)
        : rate(ratePerSecond), burst(burst), tokens(burst), last(now) {}
    bool admit(Clock::time_point now, double cost = 1);

private:
    double rate, burst, tokens;
    Clock::time_point last;
};

// What a frame costs its sender's FloodGuard: nullopt for part of a message, else why the message
// was refused, empty when it was taken. A refused one costs more, so the error lines stay few.
double floodCost(const std::optional<std::string>& refused);

// Lines about a stream of like events: the first is told at once, the rest at most one line per
// period, as a count.
class LineThrottle {
public:
    explicit LineThrottle(Clock::duration period) : period(period) {}
    // True when this event's own line may be printed now; else it is counted.
    bool offer(Clock::time_point now);
    // The events counted since the last line, once a period has passed since it; 0 otherwise.
    std::size_t takeCount(Clock::time_point now);
    // When the counted events' line falls due.
    std::optional<Clock::time_point> nextDue() const;

private:
    Clock::duration period;
    std::optional<Clock::time_point> lastLine;
    std::size_t counted = 0;
};

// The shortest gap that keeps to perSecond: rounded up, never down.
Clock::duration gapFor(double perSecond);

} // namespace panel
