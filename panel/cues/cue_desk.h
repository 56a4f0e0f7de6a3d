// The performer's desk: cues, the fade and MIDI learn, read against the panel's state. Plain data
// stepped with the caller's clock; its owner moves the inputs it names through the hub and writes
// the book when it says it changed.
#pragma once

#include "panel/cues/cue_book.h"
#include "panel/cues/fade.h"
#include "panel/midi/midi_map.h"
#include "panel/tempo/lfo.h"
#include "panel/tempo/tempo_constants.h"
#include "panel/zefo/panel_state.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace panel {

// What a viewer may ask of the cues:
// {"cue": "save"}, {"cue": "recall", "n": N}, {"cue": "rename", "n": N, "name": S},
// {"cue": "delete", "n": N}, {"fade": SECONDS}, {"learn": NAME or null}, {"forget": NAME},
// {"cue": "learn"} (the next Program Change's port and channel), {"cue": "anyport"},
// {"cue": "writeover"} (the cues file, though it was edited into one that is not valid).
struct CueCommand {
    enum Kind { Save, Recall, Rename, Delete, SetFade, Learn, StopLearning, Forget, LearnProgram, AnyPort, WriteOver } kind = Save;
    int n = 0;
    std::string name;  // the cue's new name, or the input to learn or forget
    double seconds = 0;
};

struct CheckedCue {
    bool isCue = false;  // false: not a cue command at all, for the other reader
    std::optional<CueCommand> command;
    std::string error;
};

CheckedCue checkCueMessage(std::string_view text, const std::vector<std::string>& names);

// A knob learned to an LFO's depth or rate, or a follower's amount: the binding's input is
// "INPUT/lfo/depth", "INPUT/lfo/beats" or "INPUT/follow/amount".
struct LfoKnob {
    std::string input;
    std::string field;  // "depth", "beats" or "follow.amount"
};
std::optional<LfoKnob> lfoKnobOf(const std::string& target);
// An input, or an LFO knob on one, announced now: what learn and forget take.
bool learnable(const std::vector<std::string>& names, const std::string& target);

// A learned knob turned on an LFO: share 0 to 1 of its depth, or of the note lengths offered.
struct LfoTurn {
    LfoKnob knob;
    double share = 0;
};

struct DeskChange {
    std::vector<std::pair<std::string, float>> moved;  // inputs to move, with their new values
    bool bookChanged = false;        // to be written to the cues file
    bool writeOver = false;          // even over a file that is not valid
    bool shownChanged = false;       // what the viewers see of the desk changed
    bool fadeRuns = false;           // a fade runs on: step it again in a moment
    std::optional<std::map<std::string, tempo::Lfo>> lfos;  // a recalled cue's LFOs, to run instead
    std::optional<std::map<std::string, hearing::Follower>> followers;  // and its followers
    std::vector<LfoTurn> lfoTurns;
};

// Runs on the io_context thread. Every change it returns has settled what the viewers see of the
// fade and whether it runs on.
struct CueDesk {
    CueBook book;
    Fade fade;
    bool fading = false;                 // as the viewers last saw it
    std::optional<std::string> learning;  // the input the next Control Change binds
    bool learningProgram = false;          // the next Program Change chooses its port and channel
    ProgramHeard lastProgram;
    ControllerReader controllers;
    std::map<std::uint16_t, std::string> portLabels;  // the ports' labels, by the port manager's number
    bool midi = false;                   // learn buttons are shown only with --midi
    // The tempo as its owner last told: the LFOs running, the centres they swing about (a cue
    // keeps those, not the swinging values) and the tempo a fade in beats runs at.
    std::map<std::string, tempo::Lfo> lfos;
    std::map<std::string, hearing::Follower> followers;
    std::map<std::string, float> centres;
    double bpm = tempo::DEFAULT_BPM;
    std::string refused;                 // why the last change asked for was not made
    std::string fileNote;                // what the page says of the cues file: not on disk yet, not valid
};

DeskChange applyCueCommand(CueDesk& desk, const PanelState& state, const CueCommand& command, Clock::time_point now);

// A MIDI message from the named port.
// A Program Change as the chosen port and channel take it: the cue it recalls, once, or none;
// learnt tells that it was taken as the port and channel to follow.
std::optional<int> takeProgram(CueDesk& desk, const MidiMessage& message, const std::string& port, bool& learnt);
DeskChange applyMidi(CueDesk& desk, const PanelState& state, const MidiMessage& message, const std::string& port,
                     Clock::time_point now);

// The high halves whose low half did not come, as 7-bit moves; due at controllers.nextDeadline().
DeskChange expireHeld(CueDesk& desk, const PanelState& state, Clock::time_point now);

// Recalls cue n with the desk's fade; nothing when there is no cue n.
DeskChange recallCue(CueDesk& desk, const PanelState& state, int n, Clock::time_point now);

// A recall held for the beat or the bar: of the cue asked for, wherever deletes and hand edits
// move it by then.
struct HeldRecall {
    CueId cue = 0;
    int asked = 0;  // its number when asked for, for the line that says it was dropped
};
// None when there is no cue n.
std::optional<HeldRecall> holdRecall(const CueDesk& desk, int n);
// Recalls the held cue; when it was deleted meanwhile, nothing, and dropped says so in one line.
DeskChange recallHeld(CueDesk& desk, const PanelState& state, const HeldRecall& held, Clock::time_point now,
                      std::string& dropped);

// Moves the fading inputs to where the fade is at now.
DeskChange stepFade(CueDesk& desk, Clock::time_point now);

// A viewer moved these inputs by hand: they leave the fade.
DeskChange touched(CueDesk& desk, const std::vector<std::string>& inputs);

// {"type":"cues", ...} as every viewer gets it.
std::string cuesJson(const CueDesk& desk);

} // namespace panel
