// What a viewer may ask for over the WebSocket. Everything else is dropped: the panel must not
// become a relay for any address, value or host.
#pragma once

#include "panel_constants.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace panel {

// {"set": NAME, "value": V} moves one input; {"xy": [X, Y]} moves the XY pad.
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

// The range and meaning of an input: zefo's own table for its four, else 0 to 3 with no meaning.
InputRange rangeOf(const std::string& name);

// names are the announced inputs; xyEnabled says whether the pad's two inputs are among them.
Checked checkClientMessage(std::string_view text, const std::vector<std::string>& names, bool xyEnabled);

// A move from any other source as a command: each value clipped to its input's range. Empty for
// a name not announced now, the XY pad while its inputs are not, or a value that is not a number.
std::optional<ClientCommand> setCommand(const std::vector<std::string>& names, const std::string& name, float value);
std::optional<ClientCommand> xyCommand(const std::vector<std::string>& names, float across, float up);

} // namespace panel
