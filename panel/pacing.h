// Rates: how often each control may reach zefo, and how much one viewer may send.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace panel {

using Clock = std::chrono::steady_clock;

// Each control goes out at most once per gap; a move inside the gap is held, and the control's
// latest value goes out when the gap ends, so the last move is never lost.
class SendPacer {
public:
    explicit SendPacer(Clock::duration gap) : gap(gap) {}

    // True when the control may go out now (and counts as sent); else it is held.
    bool offer(const std::string& control, Clock::time_point now);
    // The held controls whose gap has ended, now counted as sent.
    std::vector<std::string> takeDue(Clock::time_point now);
    // When the next held control falls due.
    std::optional<Clock::time_point> nextDue() const;

private:
    struct Slot {
        Clock::time_point lastSent;
        bool held = false;
    };
    Clock::duration gap;
    std::map<std::string, Slot> slots;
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

Clock::duration gapFor(double perSecond);

} // namespace panel
