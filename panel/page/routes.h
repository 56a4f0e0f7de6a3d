// What each HTTP request gets, decided without a socket.
#pragma once

#include "panel/net/request.h"

#include <string>
#include <string_view>

namespace panel {

struct Reply {
    int status = 200;
    std::string contentType;
    std::string_view body;  // an asset's bytes, or one of the fixed texts
    std::string setCookie;  // empty: no Set-Cookie header
    bool acceptWebSocket = false;
    bool keyShown = false;  // the request carried the right key
};

constexpr std::string_view WEBSOCKET_PATH = "/ws";
// The beam's look as the page draws it, from the beam's own numbers.
constexpr std::string_view LOOK_PATH = "/look.json";

// The body served at LOOK_PATH: JSON, made once.
std::string_view lookJson();

// Every request without the key is refused with 403; with it, the page's files and the WebSocket.
Reply route(const Request& request, std::string_view key);

// The headers every reply carries, name then value: they keep the key and the page to this
// origin.
struct Header {
    const char* name;
    const char* value;
};
extern const Header SECURITY_HEADERS[6];

} // namespace panel
