/*
 * Answers the OSCQuery port's requests and turns upgraded ones into followers of the inputs. A
 * request passes the Host check, then either the origin check on its way to a WebSocket or a
 * lookup in the hub's state. An upgraded connection becomes a follower that joins the server once
 * open; from then on the server pushes value and path changes through it, while the tool's
 * commands alter what it listens to.
 */
#include "panel/oscquery/server/oscquery_session.h"

#include "panel/net/origin.h"
#include "panel/oscquery/server/oscquery_server.h"

namespace panel {

namespace {

const char* statusText(int status) {
    switch (status) {
    case 400: return "400 bad request\n";
    case 403: return "403 forbidden: another origin\n";
    case 404: return "404 not found\n";
    case 421: return "421 misdirected request: ask for this machine by its address or name\n";
    default: return "";
    }
}

// A bad request gets no second try on this connection.
HttpAnswer answer(int status, std::string body, bool keepAlive) {
    HttpAnswer a;
    a.status = status;
    a.contentType = status == 200 ? "application/json" : "text/plain; charset=utf-8";
    a.body = std::move(body);
    a.headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
    a.keepAlive = keepAlive;
    return a;
}

} // namespace

OscQueryFollower::OscQueryFollower(boost::asio::ip::tcp::socket&& socket, Hub& hub, OscQueryServer& server,
                                   ConnectionSlot&& slot)
    : WebSocketSession(std::move(socket), std::move(slot), {"an OSCQuery tool", "an OSCQuery tool's command", false}),
      hub(hub), server(server) {}

// The server keeps a weak pointer, so joining does not keep a closed session alive.
void OscQueryFollower::opened() { server.join(std::static_pointer_cast<OscQueryFollower>(shared_from_this())); }

// The command is judged against the inputs the hub has at this moment; a returned text is the
// reason for refusing it, empty when it was taken.
std::string OscQueryFollower::read(std::string_view text) { return listening.command(text, hub.state().names); }

void OscQueryFollower::valueChanged(const std::string& name, float value) {
    if (listening.follows(name)) send(std::make_shared<const std::string>(valueMessage(name, value)), true);
}

// Vanished inputs are forgotten even when messages is empty. The path messages go out as text
// whether or not the tool follows the inputs they name.
void OscQueryFollower::inputsChanged(const std::vector<std::string>& messages, const std::vector<std::string>& names) {
    listening.keepOnly(names);
    for (const std::string& m : messages) send(std::make_shared<const std::string>(m), false);
}

HttpRoutes oscQueryRoutes(Hub& hub, OscQueryServer& server) {
    HttpRoutes routes;
    routes.route = [&hub, &server](const Request& request) {
        // A page elsewhere may point its own name here (DNS rebinding); its Origin then matches.
        if (!server.namesThisMachine(request.host)) return answer(421, statusText(421), false);
        if (request.upgrade) {
            // A web page elsewhere must not reach the tools' socket through a browser.
            if (!sameOrigin(request.origin, request.host)) return answer(403, statusText(403), false);
            HttpAnswer a;
            a.webSocket = true;
            return a;
        }
        if (request.method != "GET" && request.method != "HEAD") return answer(400, statusText(400), false);
        QueryAnswer query = answerQuery(hub.state(), request.target, server.host(), server.branches());
        // A 404 gets its plain line from statusText and leaves the connection open; a 400 ends it.
        if (query.status != 200 && query.status != 204) query.body = statusText(query.status);
        return answer(query.status, std::move(query.body), query.status != 400);
    };
    routes.upgrade = [&hub, &server](boost::asio::ip::tcp::socket socket, std::string received, ConnectionSlot slot) {
        std::make_shared<OscQueryFollower>(std::move(socket), hub, server, std::move(slot))->start(std::move(received));
    };
    routes.notHttp = answer(400, statusText(400), false);
    return routes;
}

} // namespace panel
