// A page's WebSocket: the hub's state and figure out, a viewer's moves in.
#pragma once

#include "panel/net/http_session.h"
#include "panel/zefo/hub.h"
#include "panel/net/websocket_session.h"

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace panel {

class Viewer : public WebSocketSession, public ViewerLink {
public:
    Viewer(boost::asio::ip::tcp::socket&& socket, Hub& hub, ConnectionSlot&& slot);
    void send(const std::shared_ptr<const std::string>& data, bool binary) override;

private:
    void opened() override;
    std::string read(std::string_view text) override;

    Hub& hub;
};

// The page's way in on an HTTP port: its files behind the key, and its viewers. hub outlives the
// routes.
HttpRoutes pageRoutes(Hub& hub, std::string key);

} // namespace panel
