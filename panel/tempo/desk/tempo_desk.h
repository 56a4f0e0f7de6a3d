// The tempo row and the LFOs as the page sees them: the messages it may send, and what it is
// told. Plain data and free functions, testable without a socket or a session.
#pragma once

#include "panel/tempo/beat_time.h"
#include "panel/tempo/lfo.h"
#include "kit/osc/ofxOscMessage.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace panel {

// {"tempo": BPM}, {"tap": true}, {"quantize": "now"|"beat"|"bar"}, {"fadeUnit": "s"|"beats"},
// {"lfo": INPUT, "shape": ..., "synced": ..., "beats": ..., "hertz": ..., "depth": ..., "phase": ...}
// (the LFO's fields optional: those given change it), {"clock": "learn"|"stop"|"anyport"} (the
// next clock's port leads, or any port's).
struct TempoCommand {
    enum Kind { SetTempo, Tap, SetQuantize, SetFadeUnit, SetLfo, LearnClock, StopLearningClock, AnyClockPort } kind = SetTempo;
    double bpm = 0;
    tempo::Quantize quantize = tempo::Quantize::Now;
    bool fadeInBeats = false;
    std::string input;
    tempo::Lfo lfo;  // SetLfo: the input's LFO after the message
};

struct CheckedTempo {
    bool isTempo = false;  // false: not the tempo's message at all, for the other readers
    std::optional<TempoCommand> command;
    std::string error;    // why it was dropped
    std::string clipped;  // what was held to its range, to say in one line; the command stands
};

// lfos: the inputs' LFOs now, which a message's missing fields keep.
CheckedTempo checkTempoMessage(std::string_view text, const std::vector<std::string>& names,
                               const std::map<std::string, tempo::Lfo>& lfos);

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
};

// {"type":"tempo", ..., "lfos": {INPUT: {...}}} as every viewer gets it.
std::string tempoJson(const TempoView& view, const std::map<std::string, tempo::Lfo>& lfos);

// OSCQuery: /zefo/tempo, and /zefo/lfo/INPUT/{shape,beats,depth,phase} for each announced input,
// as a JSON object of the nodes under /zefo by name.
std::string tempoNodesJson(const TempoView& view, const std::map<std::string, tempo::Lfo>& lfos,
                           const std::vector<std::string>& names);
bool tempoAddress(const std::string& address);
// An OSC write to one of those nodes as the page's message for it; nullopt with error set when
// it is not one value of the node's type.
std::optional<std::string> tempoMessageOf(const ofxOscMessage& m, std::string& error);

} // namespace panel
