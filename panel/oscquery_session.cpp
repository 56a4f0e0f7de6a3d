/*
 * Serves one tool's connection, first as HTTP and then, if it upgrades, as a WebSocket. The HTTP
 * session reads a request, answers it from the hub's state and reads the next once the answer is
 * written. An upgrade moves the socket and the connection slot to a follower, which joins the
 * server after the handshake and then reads commands while a queue sends changes out. Pending
 * handlers hold the session by shared pointer, so it lives as long as an operation is outstanding;
 * both classes must therefore be owned by a shared_ptr before start.
 */
#include "oscquery_session.h"

#include "hub.h"
#include "oscquery_server.h"
#include "panel_constants.h"
#include "throttled_lines.h"

#include <sstream>

namespace panel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

const char* statusText(int status) {
    switch (status) {
    case 400: return "400 bad request\n";
    case 403: return "403 forbidden: another origin\n";
    case 404: return "404 not found\n";
    default: return "";
    }
}

// A web page elsewhere must not reach the tools' socket through a browser; tools send no Origin.
bool foreignOrigin(std::string_view origin, std::string_view host) {
    return !origin.empty() && origin != "http://" + std::string(host);
}

} // namespace

OscQueryHttp::OscQueryHttp(tcp::socket&& socket, Hub& hub, OscQueryServer& server, ConnectionSlot&& slot)
    : stream(std::move(socket)), buffer(HTTP_HEADER_LIMIT + HTTP_BODY_LIMIT), hub(hub), server(server),
      slot(std::move(slot)) {}

void OscQueryHttp::start() {
    // An eviction to make room for another tool ends this one.
    slot.onEnd([weak = weak_from_this()] {
        // Weak, because the slot is this session's own member: a strong pointer in it would keep
        // the session alive through itself.
        if (const auto self = weak.lock()) endConnection(self->stream);
    });
    read();
}

void OscQueryHttp::read() {
    readRequest(stream, buffer, parser, slot.deadline(), [self = shared_from_this()](beast::error_code ec) {
        self->onRead(ec);
    });
}

void OscQueryHttp::onRead(beast::error_code ec) {
    // Not HTTP, or over the limits: said so, and the connection ends.
    const bool notHttp = ec && ec != http::error::end_of_stream &&
                         ec.category() == http::make_error_code(http::error::bad_target).category();
    if (notHttp) {
        // No request was parsed to take a version from, so the answer goes out as HTTP/1.1 (11).
        respond(400, statusText(400), false, false, 11);
        return;
    }
    // The tool closing between requests lands here too, as end_of_stream, and gets no answer.
    if (ec) {
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        return;
    }
    HttpRequest req = parser->release();
    const auto field = [&req](http::field f) {
        const auto v = req[f];
        return std::string_view(v.data(), v.size());
    };
    if (websocket::is_upgrade(req)) {
        if (foreignOrigin(field(http::field::origin), field(http::field::host))) {
            respond(403, statusText(403), false, false, req.version());
            return;
        }
        // The HTTP deadline must not follow the socket; the follower sets the WebSocket's own
        // timeouts.
        stream.expires_never();
        // The socket's first frames may have come in the same read as the request.
        std::ostringstream received;
        // The parsed request is written back as text, with the unread bytes behind it, because the
        // follower's accept has to see the whole handshake again.
        received << req << beast::buffers_to_string(buffer.data());
        std::make_shared<OscQueryFollower>(stream.release_socket(), hub, server, std::move(slot))
            ->start(received.str());
        return;
    }
    const bool head = req.method() == http::verb::head;
    if (req.method() != http::verb::get && !head) {
        respond(400, statusText(400), false, false, req.version());
        return;
    }
    const std::string_view target(req.target().data(), req.target().size());
    QueryAnswer answer = answerQuery(hub.state(), target, server.host());
    if (answer.status != 200 && answer.status != 204) answer.body = statusText(answer.status);
    // A bad request gets no second try on this connection.
    respond(answer.status, std::move(answer.body), req.keep_alive() && answer.status != 400, head, req.version());
}

void OscQueryHttp::respond(int status, std::string body, bool keepAlive, bool head, unsigned version) {
    // Kept in a member because async_write needs the message until its handler runs.
    response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), version);
    auto& res = *response;
    res.set(http::field::server, "zefo-panel");
    res.set(http::field::content_type, status == 200 ? "application/json" : "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(keepAlive);
    // HEAD reports the length a GET's body would have without sending it: a 404 announces 14 bytes
    // and carries none.
    if (head) {
        res.content_length(body.size());
    } else if (status != 204) {
        res.body() = std::move(body);
        res.prepare_payload();
    }
    http::async_write(stream, res, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        // Reading again only after the write keeps answers in order and keeps response from being
        // replaced while it is still going out.
        if (!ec && self->response->keep_alive()) {
            self->read();
        } else {
            self->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        }
    });
}

OscQueryFollower::OscQueryFollower(tcp::socket&& socket, Hub& hub, OscQueryServer& server, ConnectionSlot&& slot)
    : ws(std::move(socket)), hub(hub), server(server), slot(std::move(slot)),
      guard(FLOOD_MESSAGES_PER_SECOND, FLOOD_BURST, Clock::now()) {}

void OscQueryFollower::start(std::string&& received) {
    // async_accept reads from this text after start has returned, so the session owns it.
    handshake = std::move(received);
    slot.onEnd([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->end("");
    });
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(MAX_WS_FRAME_READ);
    ws.async_accept(net::buffer(handshake), [self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        // Until here send drops everything; joining afterwards means the first change pushed can
        // already go out.
        self->open = true;
        self->server.join(self);
        self->read();
    });
}

void OscQueryFollower::valueChanged(const std::string& name, float value) {
    if (listening.follows(name)) send(valueMessage(name, value), true);
}

void OscQueryFollower::inputsChanged(const std::vector<std::string>& messages, const std::vector<std::string>& names) {
    listening.keepOnly(names);
    for (const std::string& m : messages) send(m, false);
}

void OscQueryFollower::send(std::string data, bool binary) {
    if (!open) return;
    // outBytes includes the message being written: with one of 20 bytes on its way and two more
    // waiting, it is 60. Landing exactly on the limit is still allowed.
    if (outBytes + data.size() > MAX_QUEUED_OUT_BYTES) {
        end("disconnected an OSCQuery tool that does not keep up");
        return;
    }
    outBytes += data.size();
    outbox.push_back({std::move(data), binary});
    // The stream allows one write at a time; when one is running, its handler sends the rest.
    if (!writing) write();
}

// A frame at a time, so a message cut into many frames costs as many.
void OscQueryFollower::read() {
    ws.async_read_some(buffer, 0, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
}

void OscQueryFollower::onRead(beast::error_code ec) {
    if (ec) {
        open = false;
        return;
    }
    double cost = 1;
    // Until the last frame arrives, the parts gather in buffer and nothing is parsed; each read
    // still pays its cost below.
    if (ws.is_message_done()) {
        std::string refused = "a binary frame";
        if (ws.got_text()) {
            const auto data = buffer.data();
            // The view points into buffer, so the bytes are consumed only after the command has
            // been handled.
            refused = listening.command(std::string_view(static_cast<const char*>(data.data()), data.size()),
                                        hub.state().names);
        }
        // A refused command costs more, so the lines stay few.
        if (!refused.empty()) {
            warn("dropped an OSCQuery tool's command: " + refused);
            cost = DROPPED_MESSAGE_COST;
        }
        buffer.consume(buffer.size());
    }
    // Charged after the command has run, so the one that exceeds the allowance still takes effect
    // before the connection ends.
    if (!guard.admit(Clock::now(), cost)) {
        end("disconnected an OSCQuery tool that floods");
        return;
    }
    read();
}

void OscQueryFollower::write() {
    writing = true;
    // Set before each write, as values go out binary and path messages as text.
    ws.binary(outbox.front().binary);
    ws.async_write(net::buffer(outbox.front().data), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        // The front entry stays queued until now because the write reads from its data; adding to
        // the back of a deque leaves it in place. It is removed on failure too, so outBytes
        // matches the queue.
        self->writing = false;
        self->outBytes -= self->outbox.front().data.size();
        self->outbox.pop_front();
        if (ec) {
            self->open = false;
            return;
        }
        if (self->open && !self->outbox.empty()) self->write();
    });
}

// Closes the socket with no WebSocket close handshake, so a tool that has stopped reading cannot
// delay it. Pending operations then finish with an error and release the session. An empty why, as
// on eviction, logs nothing.
void OscQueryFollower::end(const std::string& why) {
    if (!why.empty()) warn(why);
    open = false;
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
}

} // namespace panel
