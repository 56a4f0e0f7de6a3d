/*
 * Runs one WebSocket: start completes the handshake, readFrame and onRead take turns reading, and
 * send queues messages that write sends one at a time. The open flag lets send queue anything at
 * all; it is set after the handshake and cleared by an error or by end. Pending operations hold
 * the session through a shared pointer, so closing the socket makes them fail and release it, and
 * its slot with it.
 */
#include "panel/net/websocket_session.h"

#include "panel/net/net_constants.h"
#include "panel/base/throttled_lines.h"
#include "panel/base/base_constants.h"

#include <algorithm>

namespace panel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

WebSocketSession::WebSocketSession(net::ip::tcp::socket&& socket, ConnectionSlot&& slot, Voice voice)
    : ws(std::move(socket)), slot(std::move(slot)), voice(voice),
      guard(FLOOD_MESSAGES_PER_SECOND, FLOOD_BURST, Clock::now()) {}

void WebSocketSession::start(std::string&& received) {
    handshake = std::move(received);
    slot.onEnd([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->end("");
    });
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(MAX_WS_FRAME_READ);
    // The upgrade request was already read from the socket, so the handshake parses it from these
    // bytes. opened runs with open set, so it can send at once.
    ws.async_accept(net::buffer(handshake), [self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        self->open = true;
        self->opened();
        self->readFrame();
    });
}

void WebSocketSession::send(std::shared_ptr<const std::string> data, bool binary) {
    if (!open) return;
    if (outBytes + data->size() > MAX_QUEUED_OUT_BYTES) {
        end(std::string("disconnected ") + voice.who + " that does not keep up");
        return;
    }
    // A picture still waiting behind others is stale once a newer one comes: the newer takes its
    // place, so a reader slower than the pictures gets the latest, not a backlog.
    if (binary) {
        // While writing, the front entry belongs to async_write and must not be replaced, so the
        // search starts behind it. The newer picture keeps the older one's place, ahead of texts
        // queued since.
        const auto waiting = std::find_if(outbox.begin() + (writing ? 1 : 0), outbox.end(),
                                          [](const Outgoing& o) { return o.binary; });
        if (waiting != outbox.end()) {
            // With 100 bytes being written and a 300-byte picture waiting, a 250-byte one gives
            // 400 - 300 + 250 = 350.
            outBytes = outBytes - waiting->data->size() + data->size();
            waiting->data = std::move(data);
            return;
        }
    }
    outBytes += data->size();
    outbox.push_back({std::move(data), binary});
    if (!writing) write();
}

// A frame at a time, so a message cut into many frames costs as many.
void WebSocketSession::readFrame() {
    ws.async_read_some(buffer, 0, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
}

void WebSocketSession::onRead(beast::error_code ec) {
    if (ec == websocket::error::message_too_big && voice.tellTooBig)
        warn(std::string("disconnected ") + voice.who + ": a message over " + std::to_string(MAX_WS_FRAME_READ) +
             " bytes");
    if (ec) {
        open = false;
        return;
    }
    // Stays unset while the message is unfinished; an empty string means a finished message with
    // nothing to warn about.
    std::optional<std::string> refused;
    if (ws.is_message_done()) {
        if (ws.got_text()) {
            const auto data = buffer.data();
            refused = read(std::string_view(static_cast<const char*>(data.data()), data.size()));
        } else {
            refused = "a binary frame";
        }
        if (!refused->empty()) warn(std::string("dropped ") + voice.message + ": " + *refused);
        // Consumed only when the message is done, since its earlier parts gather in buffer until
        // then.
        buffer.consume(buffer.size());
    }
    if (!guard.admit(Clock::now(), floodCost(refused))) {
        end(std::string("disconnected ") + voice.who + " that floods");
        return;
    }
    readFrame();
}

void WebSocketSession::write() {
    writing = true;
    ws.binary(outbox.front().binary);
    // The front entry stays queued until the handler runs, because it keeps the bytes alive that
    // are being written.
    ws.async_write(net::buffer(*outbox.front().data), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->writing = false;
        self->outBytes -= self->outbox.front().data->size();
        self->outbox.pop_front();
        if (ec) {
            self->open = false;
            return;
        }
        if (self->open && !self->outbox.empty()) self->write();
    });
}

void WebSocketSession::end(const std::string& why) {
    if (!why.empty()) warn(why);
    open = false;
    beast::error_code ignored;
    // No close frame is sent: closing the socket fails the pending operations, also when a slow
    // reader holds up a write.
    beast::get_lowest_layer(ws).socket().close(ignored);
}

} // namespace panel
