/*
 * Ties the page's HTTP requests and WebSockets to the hub. Requests are answered through route; an
 * upgraded socket becomes a Viewer, which joins the hub once opened, and its messages then become
 * commands that the hub applies.
 */
#include "panel/page/viewer.h"

#include "panel/page/client_message.h"
#include "panel/page/routes.h"

namespace panel {

Viewer::Viewer(boost::asio::ip::tcp::socket&& socket, Hub& hub, ConnectionSlot&& slot)
    : WebSocketSession(std::move(socket), std::move(slot), {"a viewer", "a viewer's message", true}), hub(hub) {}

void Viewer::send(const std::shared_ptr<const std::string>& data, bool binary) { WebSocketSession::send(data, binary); }

// Not done in the constructor, because shared_from_this needs a shared_ptr that already owns the
// object.
void Viewer::opened() { hub.join(std::static_pointer_cast<Viewer>(shared_from_this())); }

std::string Viewer::read(std::string_view text) {
    // The names are asked of the hub anew for each message, not kept from the time of joining.
    const Checked checked =
        readViewerMessage(text, hub.state().names, [this](std::string_view t) { return hub.readByParts(t); });
    if (checked.command) hub.apply(*checked.command);
    return checked.error;
}

HttpRoutes pageRoutes(Hub& hub, std::string key) {
    HttpRoutes routes;
    routes.route = [key = std::move(key)](const Request& request) {
        const Reply reply = route(request, key);
        HttpAnswer answer;
        answer.status = reply.status;
        answer.contentType = reply.contentType;
        // Copied, so the answer does not depend on what the reply's view points to.
        answer.body = std::string(reply.body);
        for (const Header& h : SECURITY_HEADERS) answer.headers.emplace_back(h.name, h.value);
        if (!reply.setCookie.empty()) answer.headers.emplace_back("Set-Cookie", reply.setCookie);
        // A refused request gets no second try on this connection.
        answer.keepAlive = reply.status == 200;
        answer.webSocket = reply.acceptWebSocket;
        answer.keyShown = reply.keyShown;
        return answer;
    };
    routes.upgrade = [&hub](boost::asio::ip::tcp::socket socket, std::string received, ConnectionSlot slot) {
        // The pointer made here ends with this statement; the Viewer lives on only while others
        // hold one.
        std::make_shared<Viewer>(std::move(socket), hub, std::move(slot))->start(std::move(received));
    };
    return routes;
}

} // namespace panel
