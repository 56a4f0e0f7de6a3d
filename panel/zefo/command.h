// A move of zefo's inputs, from whichever way in it came, and the checks every way in shares.
#pragma once

#include "panel/zefo/zefo_constants.h"

#include <optional>
#include <string>
#include <vector>

namespace panel {

// One input to a value, or the XY pad's two inputs at once.
struct ClientCommand {
    enum Kind { Set, XY } kind;
    std::string name;  // Set only
    float value = 0;   // Set only
    float x = 0, y = 0;
};

struct Checked {
    std::optional<ClientCommand> command;
    std::string error;  // why it was dropped, when command is empty
};

// Whether zefo announces the name now.
bool announced(const std::vector<std::string>& names, const std::string& name);

// Whether the XY pad's two inputs are both announced.
bool xyEnabled(const std::vector<std::string>& names);

// The range and meaning of an input: zefo's own table for its four, else 0 to 3 with no meaning.
InputRange rangeOf(const std::string& name);

// A move from any other source as a command: each value clipped to its input's range. Empty for
// a name not announced now, the XY pad while its inputs are not, or a value that is not a number.
std::optional<ClientCommand> setCommand(const std::vector<std::string>& names, const std::string& name, float value);
std::optional<ClientCommand> xyCommand(const std::vector<std::string>& names, float across, float up);

// The zefo inputs a control moves: the XY pad moves two.
std::vector<std::string> inputsOf(const std::string& control);

} // namespace panel
