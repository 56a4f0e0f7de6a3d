/*
 * Serves one connection as a loop: read parses a request, onRead asks the routes for an answer,
 * and respond writes it and calls read again while the connection is kept alive. The pending
 * operation holds a shared pointer to the session, so a shared_ptr must own the session before
 * start, and it goes away once no handler holds it. A WebSocket upgrade leaves the loop and takes
 * the socket and the slot along.
 */
#include "panel/net/http_session.h"

#include "panel/net/net_constants.h"

#include <boost/beast/websocket.hpp>

#include <sstream>

namespace panel {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// Ends a connection at once, as an eviction to make room for another does.
void endConnection(beast::tcp_stream& stream) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    // Cancelling completes a pending read or write with an error, so its handler lets go of the
    // session.
    stream.cancel();
}

} // namespace

HttpSession::HttpSession(tcp::socket&& socket, const HttpRoutes& routes, ConnectionSlot&& slot)
    : stream(std::move(socket)), buffer(HTTP_HEADER_LIMIT + HTTP_BODY_LIMIT), routes(routes), slot(std::move(slot)) {}

// The ender holds a weak pointer because it is stored in the shared Connections: a strong one
// would keep the session alive, and with it the slot whose destructor erases the ender.
void HttpSession::start() {
    // An eviction to make room for another keyless connection ends this one.
    slot.onEnd([weak = weak_from_this()] {
        if (const auto self = weak.lock()) endConnection(self->stream);
    });
    read();
}

void HttpSession::read() {
    // A parser serves one message, so each request gets a new one; buffer stays, as it may already
    // hold the start of the next request.
    parser.emplace();
    parser->header_limit(HTTP_HEADER_LIMIT);
    parser->body_limit(HTTP_BODY_LIMIT);
    // Asked anew for each request: 5 seconds while the connection is keyless, 30 once it has shown
    // the key.
    stream.expires_after(slot.deadline());
    http::async_read(stream, buffer, *parser,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
}

void HttpSession::onRead(beast::error_code ec) {
    // Parse errors and exceeded limits share one error category, so any member of it serves for
    // the comparison. end_of_stream belongs to it too, but is just the peer closing between
    // requests.
    const bool notHttp = ec && ec != http::error::end_of_stream &&
                         ec.category() == http::make_error_code(http::error::bad_target).category();
    if (notHttp && routes.notHttp) {
        respond(*routes.notHttp, false, false, 11);
        return;
    }
    if (ec) {
        // Junk, a cut-off request or a closed connection: nothing more to say to it.
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        return;
    }
    http::request<http::string_body> req = parser->release();
    std::string cookies;
    const auto fields = req.equal_range(http::field::cookie);
    for (auto it = fields.first; it != fields.second; ++it) {
        if (!cookies.empty()) cookies += "; ";
        cookies += std::string(it->value());
    }
    const auto field = [&req](http::field f) {
        const auto v = req[f];
        return std::string_view(v.data(), v.size());
    };
    // Request holds views into req and cookies, so both must stay unchanged until route returns.
    const Request request{std::string_view(req.method_string().data(), req.method_string().size()),
                          std::string_view(req.target().data(), req.target().size()),
                          cookies,
                          field(http::field::host),
                          field(http::field::origin),
                          websocket::is_upgrade(req)};
    HttpAnswer answer = routes.route(request);
    // This must come before the upgrade below, which moves the slot away.
    if (answer.keyShown) slot.showedKey();
    if (answer.webSocket) {
        stream.expires_never();
        // The socket's first frames may have come in the same read as the request.
        std::ostringstream received;
        received << req << beast::buffers_to_string(buffer.data());
        routes.upgrade(stream.release_socket(), received.str(), std::move(slot));
        return;
    }
    const bool keepAlive = req.keep_alive() && answer.keepAlive;
    respond(std::move(answer), keepAlive, req.method() == http::verb::head, req.version());
}

void HttpSession::respond(HttpAnswer answer, bool keepAlive, bool head, unsigned version) {
    response = std::make_shared<HttpResponse>(static_cast<http::status>(answer.status), version);
    auto& res = *response;
    res.set(http::field::server, "zefo-panel");
    res.set(http::field::content_type, answer.contentType);
    for (const auto& [name, value] : answer.headers) res.set(name, value);
    res.keep_alive(keepAlive);
    if (head) {
        // A HEAD answer states the length the body would have, but carries no body.
        res.content_length(answer.body.size());
    } else if (answer.status != 204) {
        res.body() = std::move(answer.body);
        res.prepare_payload();
    }
    // The message must live until the write completes; the response member holds it and self holds
    // the session.
    http::async_write(stream, res, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (!ec && self->response->keep_alive()) {
            self->read();
        } else {
            self->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        }
    });
}

} // namespace panel
