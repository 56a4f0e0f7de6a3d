// The performer's cues and MIDI bindings, as kept in the cues file. Plain data and free
// functions; the file itself is read and written by cues_file.h.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace panel {

struct Cue {
    std::string name;                     // may be empty
    std::map<std::string, float> values;  // by input name, announced now or not
};

// A controller bound to an input: the port by its name, the channel 1 to 16 as people count,
// the controller number 0 to 127.
struct Binding {
    std::string input;
    std::string port;
    int channel = 1;
    int controller = 0;
    bool operator==(const Binding& o) const {
        return input == o.input && port == o.port && channel == o.channel && controller == o.controller;
    }
};

struct CueBook {
    std::vector<Cue> cues;           // cue N is cues[N - 1]
    std::vector<Binding> bindings;   // at most one per input
    double fadeSeconds = 0;
    bool operator==(const CueBook& o) const;
};

// The file's text: two-space indented JSON a person can edit.
std::string cueBookJson(const CueBook& book);

// Reads a file's text; on failure error says what is wrong (for JSON, at which line and column).
std::optional<CueBook> parseCueBook(std::string_view text, std::string& error);

// Stores the values as the next cue; false when the book is full.
bool saveCue(CueBook& book, const std::map<std::string, float>& values);
// Cue n, counted from 1; nullptr when there is none.
const Cue* cueAt(const CueBook& book, int n);
bool renameCue(CueBook& book, int n, std::string name);
bool deleteCue(CueBook& book, int n);

// Binds the controller to the input, replacing the input's old binding.
void bind(CueBook& book, Binding binding);
bool forget(CueBook& book, const std::string& input);
const Binding* bindingOf(const CueBook& book, const std::string& input);

// How a binding shows beside its slider: "CC 7 ch 1 · nanoKONTROL2".
std::string bindingText(const Binding& binding);

// A cue's button: "cue 2" or "cue 2 star".
std::string cueLabel(const CueBook& book, int n);

} // namespace panel
