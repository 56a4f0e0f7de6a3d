// An HTTP request as routes read it, without a socket.
#pragma once

#include <string_view>

namespace panel {

struct Request {
    std::string_view method;
    std::string_view target;  // path and query
    std::string_view cookie;  // every Cookie header, joined with "; "
    std::string_view host;
    std::string_view origin;  // empty when the browser sent none
    bool upgrade = false;     // a WebSocket upgrade
};

} // namespace panel
