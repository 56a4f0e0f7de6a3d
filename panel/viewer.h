// A page's WebSocket: the hub's state and figure out, a viewer's moves in.
#pragma once

#include "connection_slot.h"
#include "pacing.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <memory>
#include <string>

namespace panel {

class Hub;

class Viewer : public std::enable_shared_from_this<Viewer> {
public:
    Viewer(boost::asio::ip::tcp::socket&& socket, Hub& hub, ConnectionSlot&& slot);

    // received: the upgrade request and whatever came in behind it, which belongs to the socket.
    void start(std::string&& received);
    void send(const std::shared_ptr<const std::string>& data, bool binary);

private:
    void read();
    void onRead(boost::beast::error_code ec);
    void write();
    void onWrite(boost::beast::error_code ec);
    void drop(const std::string& why);

    struct Outgoing {
        std::shared_ptr<const std::string> data;
        bool binary;
    };
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
    std::string handshake;
    boost::beast::flat_buffer buffer;
    Hub& hub;
    ConnectionSlot slot;
    FloodGuard guard;
    std::deque<Outgoing> outbox;
    std::size_t outBytes = 0;
    bool open = false, writing = false;
};

} // namespace panel
