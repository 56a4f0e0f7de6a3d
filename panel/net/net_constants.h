// The sockets' limits: connections, HTTP requests and WebSocket frames.
#pragma once

#include <chrono>
#include <cstddef>

namespace panel {

constexpr std::size_t MAX_WS_FRAME_READ = 65536;        // past this the connection ends
constexpr std::size_t MAX_QUEUED_OUT_BYTES = 4u << 20;  // a reader that reads slower is dropped

// Connections: a neighbour without the key may hold at most the keyless room, never the rest.
constexpr std::size_t MAX_CONNECTIONS = 32;
constexpr std::size_t MAX_KEYLESS_CONNECTIONS = 16;
constexpr std::size_t MAX_KEYLESS_PER_ADDRESS = 8;        // a browser opens up to six at once
constexpr std::chrono::seconds KEYLESS_TIMEOUT{5};        // to the end of the first request
constexpr std::chrono::milliseconds KEYLESS_GRACE{300};   // a phone's request comes well within it
constexpr std::size_t HTTP_HEADER_LIMIT = 8192;
constexpr std::size_t HTTP_BODY_LIMIT = 1024;
constexpr std::chrono::seconds HTTP_TIMEOUT{30};

} // namespace panel
