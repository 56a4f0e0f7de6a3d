/*
 * Decides whether an OSC message is an acceptable list of input names, and turns outside text into
 * something printable. readAnnouncement checks address, sender and argument in that order, then
 * hands the string to parseInputNames, which refuses the whole list at its first bad name.
 * Refusals carry a reason in error and no names, and quoted text in them has passed through
 * printable.
 */
#include "panel/zefo/announcement.h"

#include "panel/zefo/zefo_constants.h"

#include <boost/asio/ip/address.hpp>

#include <cstring>
#include <set>

namespace panel {

namespace {

// A name must be able to stand in an OSC address as one part.
bool nameCharAllowed(char c) { return c > ' ' && c <= '~' && std::strchr(NAME_FORBIDDEN, c) == nullptr; }

// Returns the reason for refusal, or an empty string for a good name. Length is tested before
// characters, so an overlong name is quoted by its first 20 bytes only.
std::string checkName(std::string_view name) {
    if (name.empty()) return "an empty name";
    if (name.size() > MAX_NAME_BYTES)
        return "a name over " + std::to_string(MAX_NAME_BYTES) + " bytes (" + printable(name, 20) + "...)";
    for (char c : name)
        if (!nameCharAllowed(c)) return "a name that cannot stand in an address: \"" + printable(name) + "\"";
    return "";
}

} // namespace

// limit counts the bytes read, not those written: an escaped byte becomes four characters, so a
// newline comes out as \x0a. The backslash is escaped too, so an escape in the output cannot be
// confused with the same characters in the input.
std::string printable(std::string_view text, std::size_t limit) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= ' ' && c <= '~' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

NameList parseInputNames(std::string_view list) {
    NameList result;
    // These views point into list, not into result.names, so they hold while that vector grows.
    std::set<std::string_view> seen;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        // "a,b" gives "a", then start 2 and "b". "a," ends with an empty name and an empty list is
        // one empty name, so both are refused.
        const std::string_view name = list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
        if (result.names.size() == MAX_NAMES) {
            return {{}, "more than " + std::to_string(MAX_NAMES) + " names"};
        }
        if (std::string problem = checkName(name); !problem.empty()) return {{}, problem};
        if (!seen.insert(name).second) return {{}, "the name \"" + printable(name) + "\" twice"};
        result.names.emplace_back(name);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return result;
}

std::optional<NameList> readAnnouncement(const ofxOscMessage& message, std::string_view onlyFrom) {
    // Another address gives nullopt, which callers ignore silently; the later checks give an error
    // they can report.
    if (message.getAddress() != ANNOUNCE_ADDRESS) return std::nullopt;
    if (!onlyFrom.empty() && message.getRemoteIp() != onlyFrom)
        return NameList{{}, "not from the target's host " + std::string(onlyFrom)};
    if (message.getNumArgs() != 1 || message.getArgType(0) != OFXOSC_TYPE_STRING)
        return NameList{{}, "an announcement without one string argument"};
    return parseInputNames(message.getArgAsString(0));
}

std::string announcementListenAddress(const std::string& bind) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(bind, ec);
    return !ec && address.is_loopback() ? LOOPBACK : "";
}

} // namespace panel
