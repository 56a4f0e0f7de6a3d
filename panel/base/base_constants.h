// The panel's ground floor: what one message from any way in may hold, and how fast things go.
#pragma once

#include <chrono>
#include <cstddef>

namespace panel {

// What one message from any way in (a viewer, a tool) may hold, and how fast they may come.
constexpr std::size_t MAX_CLIENT_MESSAGE = 4096;
constexpr double FLOOD_MESSAGES_PER_SECOND = 600;   // well above 60 a control from every finger
constexpr double FLOOD_BURST = 600;
constexpr double DROPPED_MESSAGE_COST = 10;          // so a sender gets few error lines a second

// To zefo, per control.
constexpr double SENDS_PER_SECOND = 60;
// The picture to each viewer, all controls together: as often as a display shows frames, and no
// more, however fast LFOs, followers and fades move the values; the last is always sent.
constexpr double FIGURES_PER_SECOND = 60;
// The cue desk's news to the viewers (a fade's progress).
constexpr double DESK_NEWS_PER_SECOND = 30;

// Refused announcements and connections: the first line at once, then one line a second at most.
constexpr std::chrono::seconds REFUSAL_LINE_EVERY{1};

} // namespace panel
