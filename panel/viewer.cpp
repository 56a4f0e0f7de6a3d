/*
 * Runs one viewer's WebSocket from handshake to close. After the accept it joins the hub and keeps
 * one read pending, each completed read starting the next; text messages become hub commands or go
 * to the hub's further parts. Outgoing messages wait in outbox and leave one at a time, write and
 * onWrite taking turns. The handlers capture a shared_ptr to the viewer, so it lives while an
 * operation is pending, and open gates both sending and the next write.
 */
#include "viewer.h"

#include "client_message.h"
#include "hub.h"
#include "panel_constants.h"
#include "throttled_lines.h"

namespace panel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

Viewer::Viewer(net::ip::tcp::socket&& socket, Hub& hub, ConnectionSlot&& slot)
    : ws(std::move(socket)), hub(hub), slot(std::move(slot)),
      guard(FLOOD_MESSAGES_PER_SECOND, FLOOD_BURST, Clock::now()) {}

void Viewer::start(std::string&& received) {
    // Kept in a member because async_accept reads from this buffer after start has returned.
    handshake = std::move(received);
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(MAX_WS_FRAME_READ);
    ws.async_accept(net::buffer(handshake), [self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        // Set before join, which sends the state and figure at once: send discards what it gets
        // while open is false.
        self->open = true;
        self->hub.join(self);
        self->read();
    });
}

void Viewer::send(const std::shared_ptr<const std::string>& data, bool binary) {
    if (!open) return;
    // outBytes counts the message being written too, since onWrite subtracts it only at
    // completion. Reaching the limit exactly is still accepted.
    if (outBytes + data->size() > MAX_QUEUED_OUT_BYTES) {
        drop("disconnected a viewer that does not keep up");
        return;
    }
    outbox.push_back({data, binary});
    outBytes += data->size();
    // The stream takes one async_write at a time; while one runs, onWrite picks up what was queued
    // here.
    if (!writing) write();
}

// A frame at a time, so a message cut into many frames costs as many.
void Viewer::read() {
    ws.async_read_some(buffer, 0, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
}

void Viewer::onRead(beast::error_code ec) {
    if (ec == websocket::error::message_too_big)
        warn("disconnected a viewer: a message over " + std::to_string(MAX_WS_FRAME_READ) + " bytes");
    if (ec) {
        open = false;
        return;
    }
    double cost = 1;
    // Until the last frame is in, the bytes stay in buffer, and the partial read costs the guard
    // 1.
    if (ws.is_message_done()) {
        bool accepted = false;
        if (ws.got_text()) {
            const auto data = buffer.data();
            const std::string_view text(static_cast<const char*>(data.data()), data.size());
            const auto& names = hub.state().names;
            const Checked checked = checkClientMessage(text, names, xyEnabled(names));
            // The parts are asked only when the text is no input command. An empty string from
            // them means taken, a filled one says why it was dropped, and nullopt leaves
            // checked.error to be reported.
            if (const auto byPart = checked.command ? std::nullopt : hub.readByParts(text)) {
                accepted = byPart->empty();
                if (!accepted) warn("dropped a viewer's message: " + *byPart);
            } else if (checked.command) {
                hub.apply(*checked.command);
                accepted = true;
            } else {
                warn("dropped a viewer's message: " + checked.error);
            }
        } else {
            warn("dropped a viewer's message: a binary frame");
        }
        // A dropped message costs more, so the error lines stay few.
        if (!accepted) cost = DROPPED_MESSAGE_COST;
        buffer.consume(buffer.size());
    }
    if (!guard.admit(Clock::now(), cost)) {
        drop("disconnected a viewer that floods");
        return;
    }
    read();
}

void Viewer::write() {
    writing = true;
    // The text or binary mode belongs to the stream, so it is set again for each message.
    ws.binary(outbox.front().binary);
    ws.async_write(net::buffer(*outbox.front().data),
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWrite(ec); });
}

void Viewer::onWrite(beast::error_code ec) {
    writing = false;
    // The front entry had to stay queued until now, as the write was reading its string.
    outBytes -= outbox.front().data->size();
    outbox.pop_front();
    if (ec) {
        open = false;
        return;
    }
    if (open && !outbox.empty()) write();
}

void Viewer::drop(const std::string& why) {
    warn(why);
    open = false;
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
}

} // namespace panel
