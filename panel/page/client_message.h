// What a viewer may ask for over the WebSocket: {"set": NAME, "value": V} moves one input,
// {"xy": [X, Y]} the XY pad. Everything else is dropped: the panel must not
// become a relay for any address, value or host.
#pragma once

#include "panel/zefo/command.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace panel {

// names are the announced inputs; xyEnabled says whether the pad's two inputs are among them.
Checked checkClientMessage(std::string_view text, const std::vector<std::string>& names, bool xyEnabled);

// A viewer's text message: a move of the inputs, or else whatever one of the page's further parts
// (the cues) makes of it. byParts gives nullopt when no part knows the message, else why it was
// refused, empty when taken. The result holds the move to make, or why the message was dropped;
// neither when a part took it.
Checked readViewerMessage(std::string_view text, const std::vector<std::string>& names,
                          const std::function<std::optional<std::string>(std::string_view)>& byParts);

} // namespace panel
