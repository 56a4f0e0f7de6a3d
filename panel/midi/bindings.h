// Controllers bound to inputs, kept in the cues file and read by every MIDI message.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace panel {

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

// Where Program Change is obeyed from once one is chosen: a port by its name and a channel.
struct ProgramSource {
    std::string port;
    int channel = 1;
    bool operator==(const ProgramSource& o) const { return port == o.port && channel == o.channel; }
};

// At most one per input.
using Bindings = std::vector<Binding>;

// Binds the controller to the input, replacing the input's old binding.
void bind(Bindings& bindings, Binding binding);
bool forget(Bindings& bindings, const std::string& input);
const Binding* bindingOf(const Bindings& bindings, const std::string& input);

// How a binding shows beside its slider: "CC 7 ch 1 · nanoKONTROL2".
std::string bindingText(const Binding& binding);

// The inputs bound to this controller.
std::vector<std::string> boundInputs(const Bindings& bindings, const std::string& port, int channel, int controller);

// Any port and channel until one is chosen.
bool programCounts(const std::optional<ProgramSource>& chosen, const std::string& port, int channel);

// How the chosen source shows beside the cues: "ch 1 · nanoKONTROL2".
std::string programText(const ProgramSource& source);

} // namespace panel
