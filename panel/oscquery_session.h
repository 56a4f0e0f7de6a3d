// One OSCQuery tool's connection: its GETs, answered from the hub's state, until it upgrades to a
// WebSocket that follows inputs.
#pragma once

#include "connection_slot.h"
#include "http_session.h"
#include "oscquery.h"
#include "pacing.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace panel {

class Hub;
class OscQueryServer;

class OscQueryHttp : public std::enable_shared_from_this<OscQueryHttp> {
public:
    // hub and server outlive every session: they go only once the io_context has stopped.
    OscQueryHttp(boost::asio::ip::tcp::socket&& socket, Hub& hub, OscQueryServer& server, ConnectionSlot&& slot);
    void start();

private:
    using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
    void read();
    void onRead(boost::beast::error_code ec);
    void respond(int status, std::string body, bool keepAlive, bool head, unsigned version);

    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;
    std::optional<RequestParser> parser;
    Hub& hub;
    OscQueryServer& server;
    ConnectionSlot slot;
    std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> response;
};

// A tool's WebSocket: LISTEN and IGNORE in; the followed inputs' values as binary OSC, and
// PATH_ADDED and PATH_REMOVED as text, out.
class OscQueryFollower : public std::enable_shared_from_this<OscQueryFollower> {
public:
    OscQueryFollower(boost::asio::ip::tcp::socket&& socket, Hub& hub, OscQueryServer& server, ConnectionSlot&& slot);

    // received: the upgrade request and whatever came in behind it, which belongs to the socket.
    void start(std::string&& received);
    // An input's new value, sent when it is followed.
    void valueChanged(const std::string& name, float value);
    // The inputs changed: the paths that went and came, and the followed ones gone are forgotten.
    void inputsChanged(const std::vector<std::string>& messages, const std::vector<std::string>& names);

private:
    void send(std::string data, bool binary);
    void read();
    void onRead(boost::beast::error_code ec);
    void write();
    void end(const std::string& why);

    struct Outgoing {
        std::string data;
        bool binary;
    };
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
    std::string handshake;
    boost::beast::flat_buffer buffer;
    Hub& hub;
    OscQueryServer& server;
    ConnectionSlot slot;
    FloodGuard guard;
    Listening listening;
    std::deque<Outgoing> outbox;
    std::size_t outBytes = 0;
    bool open = false, writing = false;
};

} // namespace panel
