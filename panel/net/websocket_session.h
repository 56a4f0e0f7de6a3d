// One WebSocket after its upgrade: its outgoing queue, read a frame at a time and paced against
// floods. What the messages mean is the kind's own: a viewer's moves, a tool's LISTEN.
#pragma once

#include "panel/net/connection_slot.h"
#include "panel/base/pacing.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace panel {

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    // How the session's lines name it.
    struct Voice {
        const char* who;       // "a viewer"
        const char* message;   // "a viewer's message"
        bool tellTooBig;       // a line for a message over the frame limit
    };
    WebSocketSession(boost::asio::ip::tcp::socket&& socket, ConnectionSlot&& slot, Voice voice);
    virtual ~WebSocketSession() = default;

    // received: the upgrade request and whatever came in behind it, which belongs to the socket.
    void start(std::string&& received);
    // Queued behind what is still going out; a reader too slow for the queue's limit is dropped.
    // A binary message (the figure) replaces one still waiting to go out.
    void send(std::shared_ptr<const std::string> data, bool binary);

protected:
    virtual void opened() = 0;
    // A whole text message; why it was refused, empty when taken.
    virtual std::string read(std::string_view text) = 0;

private:
    void readFrame();
    void onRead(boost::beast::error_code ec);
    void write();
    void end(const std::string& why);

    struct Outgoing {
        std::shared_ptr<const std::string> data;
        bool binary;
    };
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
    std::string handshake;
    boost::beast::flat_buffer buffer;
    ConnectionSlot slot;
    const Voice voice;
    FloodGuard guard;
    std::deque<Outgoing> outbox;
    std::size_t outBytes = 0;
    bool open = false, writing = false;
};

} // namespace panel
