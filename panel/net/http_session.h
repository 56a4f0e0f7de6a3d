// One HTTP connection: reads each request within its slot's deadline and the size limits, answers
// it as the routes say, and hands the socket over when they take it as a WebSocket.
#pragma once

#include "panel/net/connection_slot.h"
#include "panel/base/pacing.h"
#include "panel/net/request.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace panel {

struct HttpAnswer {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // after Server and Content-Type
    bool keepAlive = true;   // false: the connection ends after this answer, whatever the request asked
    bool webSocket = false;  // the connection becomes a WebSocket: nothing is answered here
    bool keyShown = false;   // the request carried the key: the connection leaves the keyless room
};

struct HttpRoutes {
    std::function<HttpAnswer(const Request&)> route;
    // received: the upgrade request and whatever came in behind it, which belongs to the socket.
    std::function<void(boost::asio::ip::tcp::socket socket, std::string received, ConnectionSlot slot)> upgrade;
    // The answer to what is not HTTP or is over the limits; none: the connection just ends.
    std::optional<HttpAnswer> notHttp;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    // routes outlive every session: they go only once the io_context has stopped.
    HttpSession(boost::asio::ip::tcp::socket&& socket, const HttpRoutes& routes, ConnectionSlot&& slot);
    void start();

private:
    using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
    using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;
    void read();
    void onRead(boost::beast::error_code ec);
    void respond(HttpAnswer answer, bool keepAlive, bool head, unsigned version);

    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;
    std::optional<RequestParser> parser;
    const HttpRoutes& routes;
    ConnectionSlot slot;
    std::shared_ptr<HttpResponse> response;
};

} // namespace panel
