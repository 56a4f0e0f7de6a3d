/*
 * Serves one connection's requests in turn: read, route, respond, then read again while the
 * connection is kept alive. An accepted upgrade leaves that loop and hands the socket and its slot
 * to a Viewer. Each pending read or write holds a shared pointer to the session, so it lives as
 * long as an operation is outstanding and must be owned by a shared_ptr before start is called.
 */
#include "http_session.h"

#include "panel_constants.h"
#include "routes.h"
#include "viewer.h"

#include <boost/beast/websocket.hpp>

#include <sstream>

namespace panel {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

HttpSession::HttpSession(tcp::socket&& socket, Hub& hub, ConnectionSlot&& slot, const std::string& key)
    : stream(std::move(socket)), buffer(HTTP_HEADER_LIMIT + HTTP_BODY_LIMIT), hub(hub), slot(std::move(slot)),
      key(key) {}

void readRequest(beast::tcp_stream& stream, beast::flat_buffer& buffer, std::optional<RequestParser>& parser,
                 Clock::duration deadline, std::function<void(beast::error_code)> done) {
    // A parser takes one message only, and a new one starts with default limits, so both are set
    // again for each request.
    parser.emplace();
    parser->header_limit(HTTP_HEADER_LIMIT);
    parser->body_limit(HTTP_BODY_LIMIT);
    // Set once per request and not renewed for the answer, so it bounds the wait for a request,
    // its reading and the writing of the reply.
    stream.expires_after(deadline);
    http::async_read(stream, buffer, *parser,
                     [done = std::move(done)](beast::error_code ec, std::size_t) { done(ec); });
}

void endConnection(beast::tcp_stream& stream) {
    // Errors are ignored because the other side may already be gone. The cancel makes pending
    // operations complete, which lets go of their hold on the session.
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.cancel();
}

void HttpSession::start() {
    // An eviction to make room for another keyless connection ends this one.
    slot.onEnd([weak = weak_from_this()] {
        // Weak, because the slot belongs to the session: a shared pointer kept there would hold
        // the session alive through its own member.
        if (const auto self = weak.lock()) endConnection(self->stream);
    });
    read();
}

void HttpSession::read() {
    readRequest(stream, buffer, parser, slot.deadline(), [self = shared_from_this()](beast::error_code ec) {
        self->onRead(ec);
    });
}

void HttpSession::onRead(beast::error_code ec) {
    if (ec) {
        // Junk, a cut-off request or a closed connection: nothing more to say to it.
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        return;
    }
    HttpRequest req = parser->release();
    // Cookie fields sent separately are joined as one: "a=1" and "b=2" become "a=1; b=2".
    std::string cookies;
    const auto fields = req.equal_range(http::field::cookie);
    for (auto it = fields.first; it != fields.second; ++it) {
        if (!cookies.empty()) cookies += "; ";
        cookies += std::string(it->value());
    }
    // Holds views into req and cookies, so both must stay in place until route has returned.
    const Request request{std::string_view(req.method_string().data(), req.method_string().size()),
                                 std::string_view(req.target().data(), req.target().size()),
                                 cookies,
                                 std::string_view(req[http::field::host].data(), req[http::field::host].size()),
                                 std::string_view(req[http::field::origin].data(), req[http::field::origin].size()),
                                 websocket::is_upgrade(req)};
    const Reply reply = route(request, key);
    if (reply.keyShown) slot.showedKey();
    if (reply.acceptWebSocket) {
        stream.expires_never();
        // The socket's first frames may have come in the same read as the request.
        std::ostringstream received;
        // The parser has already taken the request out of the buffer, so it is written out as text
        // again, followed by the bytes left over.
        received << req << beast::buffers_to_string(buffer.data());
        std::make_shared<Viewer>(stream.release_socket(), hub, std::move(slot))->start(received.str());
        return;
    }
    respond(reply, req);
}

void HttpSession::respond(const Reply& reply, const HttpRequest& req) {
    // Kept in a member because async_write uses the response by reference until its handler runs.
    response = std::make_shared<HttpResponse>(static_cast<http::status>(reply.status), req.version());
    auto& res = *response;
    res.set(http::field::server, "zefo-panel");
    res.set(http::field::content_type, reply.contentType);
    for (const Header& h : SECURITY_HEADERS) res.set(h.name, h.value);
    if (!reply.setCookie.empty()) res.set(http::field::set_cookie, reply.setCookie);
    // A refused request gets no second try on this connection.
    res.keep_alive(req.keep_alive() && reply.status == 200);
    if (req.method() == http::verb::head) {
        // HEAD gets the length the body would have, but no body.
        res.content_length(reply.body.size());
    } else {
        res.body() = std::string(reply.body);
        res.prepare_payload();
    }
    http::async_write(stream, res, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (!ec && self->response->keep_alive()) {
            self->read();
        } else {
            self->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        }
    });
}

} // namespace panel
