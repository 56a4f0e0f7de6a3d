// The tempo row and the LFOs as the page sees them: the messages it may send, and what it is
// told. Plain data and free functions, testable without a socket or a session.
#pragma once

#include "panel/tempo/beat_time.h"
#include "panel/tempo/lfo.h"
#include "panel/listen/follow.h"
#include "kit/osc/ofxOscMessage.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace panel {

// {"tempo": BPM}, {"tap": true}, {"quantize": "now"|"beat"|"bar"}, {"fadeUnit": "s"|"beats"},
// {"lfo": INPUT, "shape": ..., "synced": ..., "beats": ..., "hertz": ..., "depth": ..., "phase": ...}
// (the LFO's fields optional: those given change it), {"clock": "learn"|"stop"|"anyport"} (the
// next clock's port leads, or any port's), {"follow": INPUT, "band": ..., "amount": ...,
// "floor": ..., "ceiling": ..., "attack": ..., "release": ...} (likewise).
struct TempoCommand {
    enum Kind { SetTempo, Tap, SetQuantize, SetFadeUnit, SetLfo, LearnClock, StopLearningClock, AnyClockPort, SetFollower } kind = SetTempo;
    double bpm = 0;
    tempo::Quantize quantize = tempo::Quantize::Now;
    bool fadeInBeats = false;
    std::string input;
    tempo::Lfo lfo;  // SetLfo: the input's LFO after the message
    hearing::Follower follower;  // SetFollower: the input's follower after the message
};

struct CheckedTempo {
    bool isTempo = false;  // false: not the tempo's message at all, for the other readers
    std::optional<TempoCommand> command;
    std::string error;    // why it was dropped
    std::string clipped;  // what was held to its range, to say in one line; the command stands
};

// lfos, followers: the inputs' now, which a message's missing fields keep.
CheckedTempo checkTempoMessage(std::string_view text, const std::vector<std::string>& names,
                               const std::map<std::string, tempo::Lfo>& lfos,
                               const std::map<std::string, hearing::Follower>& followers = {});

// The runner's rules, as plain functions of what it holds.

// What a tempo or a tap asks for, given whether the tempo is the page's to set (writable: no MIDI
// clock leads): refused, the taps left uncounted, or the tempo to set, if any (a count's first
// tap sets none). Every other command asks no tempo.
struct TempoAsked {
    bool refused = false;
    std::optional<double> bpm;
};
TempoAsked tempoAsked(const TempoCommand& command, bool writable, tempo::TapTempo& taps, double seconds);

// The LFOs and followers running and the centres they swing about: the value the hand last gave
// each input (a slider, the pad, a knob, a fade), as their own moves never do.
struct LfoCentres {
    std::map<std::string, tempo::Lfo> running;  // depth 0: off
    std::map<std::string, float> centres;
    std::map<std::string, hearing::Follower> followers;  // amount 0: off
};
bool lfoOn(const LfoCentres& lfos, const std::string& input);
bool followerOn(const LfoCentres& lfos, const std::string& input);
// The hand moved input to value; true when an LFO or a follower runs on it, whose value is then
// sent at once.
bool handMoved(LfoCentres& lfos, const std::string& input, float value);
// An LFO set on input, shown at `shown` now: where the input goes at once, if anywhere. One that
// stops puts the input back at its centre.
std::optional<float> lfoSet(LfoCentres& lfos, const std::string& input, const tempo::Lfo& lfo, float shown);
// The same for a follower: an input with neither LFO nor follower running goes back to its centre.
std::optional<float> followerSet(LfoCentres& lfos, const std::string& input, const hearing::Follower& follower,
                                 float shown);
// Where an LFO or a follower on input swings about: its centre, else the value shown.
float lfoCentre(const LfoCentres& lfos, const std::string& input, float shown);

// The note length a knob's share (0 to 1) of the lengths offered picks: the nearest along the list.
double noteLengthAt(double share);

// The one recall waiting for the beat or the bar. Each wait carries the number it was armed
// with: a wait that had already run out when a later recall came or one was made at once (its
// handler queued, too late to cancel) finds another number, and lands nothing.
class DueRecall {
public:
    // A recall made at once: the one waiting never lands.
    void drop() {
        ++armed;
        waiting = nullptr;
    }
    // A recall that waits, replacing the one waiting; its wait's number.
    std::uint64_t hold(std::function<void()> act) {
        waiting = std::move(act);
        return ++armed;
    }
    // The wait numbered `wait` ran out: the recall to make, if it is still the one waiting; once.
    std::function<void()> due(std::uint64_t wait) {
        if (wait != armed) return nullptr;
        return std::exchange(waiting, nullptr);
    }

private:
    std::uint64_t armed = 0;
    std::function<void()> waiting;
};

// What the page shows of the tempo.
struct TempoView {
    double bpm = 0;
    const char* source = "";
    bool writable = true;
    bool link = false;  // --link: the peers are shown
    std::size_t peers = 0;
    double barBeat = 0;  // 0 to QUANTUM
    tempo::Quantize quantize = tempo::Quantize::Now;
    bool fadeInBeats = false;
    bool midi = false;      // --midi: the clock's learn is shown
    std::string clockPort;  // the port chosen for the clock, empty for any
    bool clockLearning = false;
    bool listening = false;  // --listen with its device open: the followers are shown
};

// {"type":"tempo", ..., "lfos": {INPUT: {...}}, "followers": {INPUT: {...}}} as every viewer gets it.
std::string tempoJson(const TempoView& view, const std::map<std::string, tempo::Lfo>& lfos,
                      const std::map<std::string, hearing::Follower>& followers = {});

// What the band meters and the followers' swings show, a few dozen times a second while listening:
// {"type":"levels","levels":[ALL, LOW, MID, HIGH] (dB),"swings":{INPUT: share of the range}}.
std::string levelsJson(const hearing::Levels& levels, const std::map<std::string, double>& swings);

// OSCQuery: /zefo/tempo, /zefo/lfo/INPUT/{shape,beats,depth,phase} and
// /zefo/follow/INPUT/{band,amount,floor,ceiling,attack,release} for each announced input, as a
// JSON object of the nodes under /zefo by name.
std::string tempoNodesJson(const TempoView& view, const std::map<std::string, tempo::Lfo>& lfos,
                           const std::vector<std::string>& names,
                           const std::map<std::string, hearing::Follower>& followers = {});
bool tempoAddress(const std::string& address);
// An OSC write to one of those nodes as the page's message for it; nullopt with error set when
// it is not one value of the node's type.
std::optional<std::string> tempoMessageOf(const ofxOscMessage& m, std::string& error);

} // namespace panel
