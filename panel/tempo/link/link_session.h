// A thin hold on an Ableton Link session: join or leave, the session's tempo, beat, phase and
// peers at a time, a tempo proposed to it, and the time a beat falls on. Beats are the session's,
// counted alike by every peer; times are the panel's steady clock (CLOCK_MONOTONIC), so a beat's
// time can be set beside a send's. Link's own headers stay in the .cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace tempo {

struct LinkMoment {
    double bpm = 0;
    double beat = 0;   // the session's beat, the same on every peer: 0 to LINK_SESSION_BEATS
    double phase = 0;  // the beat within the bar, 0 to QUANTUM
    std::size_t peers = 0;
};

class LinkSession {
public:
    using Clock = std::chrono::steady_clock;

    // Not joined until enable(true); until then the tempo is this one's alone.
    explicit LinkSession(double bpm);
    ~LinkSession();
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    void enable(bool on);
    bool enabled() const;
    std::size_t peers() const;

    LinkMoment at(Clock::time_point t) const;
    // Proposed to the session from t on, as any peer's tempo is; held to Link's range.
    void proposeTempo(double bpm, Clock::time_point t);
    // When a session beat falls, at the tempo of now.
    Clock::time_point timeAtBeat(double beat) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tempo
