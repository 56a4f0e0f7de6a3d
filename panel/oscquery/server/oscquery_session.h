// The OSCQuery port's HTTP side: GETs answered from the hub's state, and WebSockets that follow
// inputs.
#pragma once

#include "panel/zefo/hub.h"
#include "panel/net/http_session.h"
#include "panel/oscquery/oscquery.h"
#include "panel/net/websocket_session.h"

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace panel {

class OscQueryServer;

// A tool's WebSocket: LISTEN and IGNORE in; the followed inputs' values as binary OSC, and
// PATH_ADDED and PATH_REMOVED as text, out.
class OscQueryFollower : public WebSocketSession {
public:
    OscQueryFollower(boost::asio::ip::tcp::socket&& socket, Hub& hub, OscQueryServer& server, ConnectionSlot&& slot);

    // An input's new value, sent when it is followed.
    void valueChanged(const std::string& name, float value);
    // The inputs changed: the paths that went and came, and the followed ones gone are forgotten.
    void inputsChanged(const std::vector<std::string>& messages, const std::vector<std::string>& names);

private:
    void opened() override;
    std::string read(std::string_view text) override;

    Hub& hub;
    OscQueryServer& server;
    Listening listening;
};

// hub and server outlive the routes: they go only once the io_context has stopped.
HttpRoutes oscQueryRoutes(Hub& hub, OscQueryServer& server);

} // namespace panel
