#include "panel/tempo/link/link_session.h"
#include "panel/tempo/lfo.h"
#include "panel/tempo/tempo_constants.h"

#include <ableton/Link.hpp>

namespace tempo {

namespace {

// Link's own clock on Linux is CLOCK_MONOTONIC_RAW; the steady clock is CLOCK_MONOTONIC, and
// one clock for both saves converting every time.
using Link = ableton::BasicLink<ableton::platforms::linux::ClockMonotonic>;
using Micros = std::chrono::microseconds;

Micros micros(LinkSession::Clock::time_point t) {
    return std::chrono::duration_cast<Micros>(t.time_since_epoch());
}

} // namespace

struct LinkSession::Impl {
    explicit Impl(double bpm) : link(bpm) {}
    Link link;
};

LinkSession::LinkSession(double bpm) : impl(std::make_unique<Impl>(bpm)) {}
LinkSession::~LinkSession() = default;

void LinkSession::enable(bool on) { impl->link.enable(on); }
bool LinkSession::enabled() const { return impl->link.isEnabled(); }
std::size_t LinkSession::peers() const { return impl->link.numPeers(); }

LinkMoment LinkSession::at(Clock::time_point t) const {
    const auto state = impl->link.captureAppSessionState();
    LinkMoment m;
    m.bpm = state.tempo();
    m.beat = state.phaseAtTime(micros(t), LINK_SESSION_BEATS);
    m.phase = state.phaseAtTime(micros(t), QUANTUM);
    m.peers = impl->link.numPeers();
    return m;
}

void LinkSession::proposeTempo(double bpm, Clock::time_point t) {
    auto state = impl->link.captureAppSessionState();
    state.setTempo(clipBpm(bpm).value, micros(t));
    impl->link.commitAppSessionState(state);
}

LinkSession::Clock::time_point LinkSession::timeAtBeat(double beat) const {
    // Link maps its own count of beats to time; this one's differs from the session's by whole
    // bars, and both run at one tempo.
    const auto state = impl->link.captureAppSessionState();
    const Micros now = impl->link.clock().micros();
    const double own = state.beatAtTime(now, QUANTUM) + (beat - state.phaseAtTime(now, LINK_SESSION_BEATS));
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(state.timeAtBeat(own, QUANTUM)));
}

} // namespace tempo
