// OSCQuery: zefo's inputs described to any OSC tool, on a TCP port and the UDP port of that number.
#pragma once

#include <cstddef>

namespace panel {

constexpr int DEFAULT_OSCQUERY_PORT = 8081;
constexpr const char* OSCQUERY_SERVICE_PREFIX = "zefo on ";  // then the host's name
constexpr const char* OSCQUERY_HTTP_SERVICE = "_oscjson._tcp";
constexpr const char* OSCQUERY_OSC_SERVICE = "_osc._udp";
constexpr std::size_t MDNS_NAME_MAX_BYTES = 63;  // one DNS label
constexpr const char* MDNS_DOMAIN = ".local";  // the names mDNS answers for, after the host's first label
constexpr const char* OSCQUERY_ROOT_DESCRIPTION = "zefo, steered through zefo-panel";
constexpr const char* OSCQUERY_ZEFO_DESCRIPTION = "zefo";
constexpr const char* OSCQUERY_INPUTS_DESCRIPTION = "the inputs zefo announces";
constexpr const char* OSCQUERY_INPUT_DESCRIPTION = "an input zefo announces";  // one without a meaning of its own
// Without a key, tools have their own room, apart from the page's.
constexpr std::size_t OSCQUERY_MAX_CONNECTIONS = 16;
constexpr std::size_t OSCQUERY_MAX_PER_ADDRESS = 8;
constexpr std::size_t MAX_OSC_WRITE_BYTES = 1024;  // a write is one address and one number

} // namespace panel
