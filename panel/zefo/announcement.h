// Reading zefo's announcement of its inputs. Anyone on the network can send one, so every name is
// checked before it may stand in an address or reach a page.
#pragma once

#include "kit/osc/ofxOscMessage.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace panel {

struct NameList {
    std::vector<std::string> names;
    std::string error;  // empty when the list is accepted
};

// The comma-separated list, accepted whole or refused whole.
NameList parseInputNames(std::string_view list);

// Empty when the message is not the announcement. With onlyFrom set (zefo's host, from
// --target), an announcement from any other host is refused.
std::optional<NameList> readAnnouncement(const ofxOscMessage& message, std::string_view onlyFrom = {});

// Where the OSC port listens: loopback when the page is served on loopback, so nothing from the
// network reaches it; else every address. bind is --bind's value.
std::string announcementListenAddress(const std::string& bind);

// Outside text made safe for one line of a terminal, cut at limit bytes.
std::string printable(std::string_view text, std::size_t limit = 80);

} // namespace panel
