#include "server.h"

#include "admission.h"
#include "announcement.h"
#include "client_message.h"
#include "pacing.h"
#include "panel_constants.h"
#include "panel_state.h"
#include "routes.h"

#include "ofxOscReceiver.h"
#include "ofxOscSender.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace panel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr const char* VIEW_CONTROL = "view";
constexpr std::size_t OSC_BATCH = 1000;  // messages handled per poll, so a flood cannot stall the page
constexpr std::chrono::milliseconds ACCEPT_RETRY{100};

void warn(const std::string& line) { std::cerr << "zefo-panel: " << line << std::endl; }

// The open connections, and how to end a keyless one that must make room. Shared with the
// connections, which may outlive the hub while the io_context winds down.
struct Connections {
    Admission admission{{MAX_CONNECTIONS, MAX_KEYLESS_CONNECTIONS, MAX_KEYLESS_PER_ADDRESS, KEYLESS_GRACE}};
    std::map<Admission::Id, std::function<void()>> enders;
};

// Holds an admitted connection's place for as long as it lives.
class ConnectionSlot {
public:
    ConnectionSlot(std::shared_ptr<Connections> all, Admission::Id id) : all(std::move(all)), id(id) {}
    ~ConnectionSlot() {
        if (!all) return;
        all->admission.left(id);
        all->enders.erase(id);
    }
    ConnectionSlot(ConnectionSlot&& o) noexcept : all(std::move(o.all)), id(o.id) {}
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;

    void showedKey() {
        all->admission.showedKey(id);
        all->enders.erase(id);
    }
    void onEnd(std::function<void()> end) { all->enders[id] = std::move(end); }
    Clock::duration deadline() const { return all->admission.deadline(id); }

private:
    std::shared_ptr<Connections> all;
    Admission::Id id;
};

// Lines a flood may bring: the first at once, then at most one a period with a count.
class ThrottledLines {
public:
    using Line = std::function<std::string(const std::string& detail)>;
    using Summary = std::function<std::string(std::size_t count, const std::string& last)>;
    ThrottledLines(net::io_context& io, std::ostream& out, Line one, Summary many)
        : timer(io), out(out), one(std::move(one)), many(std::move(many)) {}

    void note(const std::string& detail) {
        last = detail;
        if (throttle.offer(Clock::now())) {
            print(one(detail));
            return;
        }
        if (armed) return;
        armed = true;
        timer.expires_at(*throttle.nextDue());
        timer.async_wait([this](beast::error_code ec) {
            armed = false;
            if (ec) return;
            const std::size_t n = throttle.takeCount(Clock::now());
            if (n == 1) print(one(last));
            if (n > 1) print(many(n, last));
        });
    }

private:
    void print(const std::string& line) { out << "zefo-panel: " << line << std::endl; }

    LineThrottle throttle{REFUSAL_LINE_EVERY};
    net::steady_timer timer;
    std::ostream& out;
    const Line one;
    const Summary many;
    std::string last;
    bool armed = false;
};

// Refused things, on stderr.
ThrottledLines refusalLog(net::io_context& io, const std::string& one, const std::string& many) {
    return ThrottledLines(
        io, std::cerr, [one](const std::string& detail) { return "refused " + one + " " + detail; },
        [many](std::size_t n, const std::string& last) {
            return "refused " + std::to_string(n) + " more " + many + " in the last second; the last " + last;
        });
}

std::string resolveIpv4(const std::string& host) {
    net::io_context io;
    net::ip::udp::resolver resolver(io);
    boost::system::error_code ec;
    const auto results = resolver.resolve(net::ip::udp::v4(), host, "", ec);
    if (ec || results.empty()) throw std::runtime_error("cannot resolve the target " + host + ": " + ec.message());
    return results.begin()->endpoint().address().to_string();
}

} // namespace

class Viewer;

// Everything runs on the one io_context thread, so nothing here needs a lock; the OSC receiver's
// own thread only fills its queue, which pollOsc empties.
struct Hub {
    Hub(net::io_context& io, const Options& options, std::string key, ServerHooks hooks);

    void acceptNext();
    void admit(tcp::socket socket);
    void pollOsc();
    void onOsc(const ofxOscMessage& m);
    bool onClientMessage(std::string_view text);
    void sendControl(const std::string& control);
    void scheduleSends();
    void viewChanged(bool figureChanged);
    void scheduleView();
    void broadcastView();
    void join(const std::shared_ptr<Viewer>& viewer);
    bool ensureSender();
    void watchZefo();

    const Options options;
    const std::string key;
    const ServerHooks hooks;
    const bool targetFixed;
    PanelState state;
    ZefoStatus shownStatus = ZefoStatus::Waiting;  // as the terminal and the viewers last heard it
    net::steady_timer statusTimer;

    tcp::acceptor acceptor;
    std::shared_ptr<Connections> connections = std::make_shared<Connections>();
    ThrottledLines connectionRefusals;
    net::steady_timer acceptTimer;

    ofxOscReceiver receiver;
    net::steady_timer oscTimer;
    ThrottledLines announcementRefusals;
    ThrottledLines inputsLines;  // announcements from two hosts in turn would print one each

    ofxOscSender sender;
    std::optional<Target> senderTarget;
    std::optional<Target> failedTarget;  // told once, not on every move
    SendPacer sendPacer{gapFor(SENDS_PER_SECOND)};
    net::steady_timer sendTimer;

    SendPacer viewPacer{gapFor(FIGURES_PER_SECOND)};
    net::steady_timer viewTimer;
    bool figureStale = false;  // the viewers' figure is not the one of the current values
    Clock::time_point lastView{};
    std::vector<std::weak_ptr<Viewer>> viewers;
};

class Viewer : public std::enable_shared_from_this<Viewer> {
public:
    Viewer(tcp::socket&& socket, Hub& hub, ConnectionSlot&& slot)
        : ws(std::move(socket)), hub(hub), slot(std::move(slot)),
          guard(FLOOD_MESSAGES_PER_SECOND, FLOOD_BURST, Clock::now()) {}

    // received: the upgrade request and whatever came in behind it, which belongs to the socket.
    void start(std::string&& received) {
        handshake = std::move(received);
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.read_message_max(MAX_WS_FRAME_READ);
        ws.async_accept(net::buffer(handshake), [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            self->open = true;
            self->hub.join(self);
            self->read();
        });
    }

    void send(const std::shared_ptr<const std::string>& data, bool binary) {
        if (!open) return;
        if (outBytes + data->size() > MAX_QUEUED_OUT_BYTES) {
            drop("disconnected a viewer that does not keep up");
            return;
        }
        outbox.push_back({data, binary});
        outBytes += data->size();
        if (!writing) write();
    }

private:
    // A frame at a time, so a message cut into many frames costs as many.
    void read() {
        ws.async_read_some(buffer, 0,
                           [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec == websocket::error::message_too_big)
            warn("disconnected a viewer: a message over " + std::to_string(MAX_WS_FRAME_READ) + " bytes");
        if (ec) {
            open = false;
            return;
        }
        double cost = 1;
        if (ws.is_message_done()) {
            bool accepted = false;
            if (ws.got_text()) {
                const auto data = buffer.data();
                accepted = hub.onClientMessage(std::string_view(static_cast<const char*>(data.data()), data.size()));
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

    void write() {
        writing = true;
        ws.binary(outbox.front().binary);
        ws.async_write(net::buffer(*outbox.front().data),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWrite(ec); });
    }

    void onWrite(beast::error_code ec) {
        writing = false;
        outBytes -= outbox.front().data->size();
        outbox.pop_front();
        if (ec) {
            open = false;
            return;
        }
        if (open && !outbox.empty()) write();
    }

    void drop(const std::string& why) {
        warn(why);
        open = false;
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }

    struct Outgoing {
        std::shared_ptr<const std::string> data;
        bool binary;
    };
    websocket::stream<beast::tcp_stream> ws;
    std::string handshake;
    beast::flat_buffer buffer;
    Hub& hub;
    ConnectionSlot slot;
    FloodGuard guard;
    std::deque<Outgoing> outbox;
    std::size_t outBytes = 0;
    bool open = false, writing = false;
};

namespace {

// Reads requests on one connection until it upgrades to a WebSocket or ends.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket&& socket, Hub& hub, ConnectionSlot&& slot, const std::string& key)
        : stream(std::move(socket)), hub(hub), slot(std::move(slot)), key(key) {}

    void start() {
        // An eviction to make room for another keyless connection ends this one.
        slot.onEnd([weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                beast::error_code ignored;
                self->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                self->stream.cancel();
            }
        });
        read();
    }

private:
    void read() {
        parser.emplace();
        parser->header_limit(HTTP_HEADER_LIMIT);
        parser->body_limit(HTTP_BODY_LIMIT);
        stream.expires_after(slot.deadline());
        http::async_read(stream, buffer, *parser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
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
            received << req << beast::buffers_to_string(buffer.data());
            std::make_shared<Viewer>(stream.release_socket(), hub, std::move(slot))->start(received.str());
            return;
        }
        respond(reply, req);
    }

    void respond(const Reply& reply, const http::request<http::string_body>& req) {
        response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status),
                                                                       req.version());
        auto& res = *response;
        res.set(http::field::server, "zefo-panel");
        res.set(http::field::content_type, reply.contentType);
        for (const Header& h : SECURITY_HEADERS) res.set(h.name, h.value);
        if (!reply.setCookie.empty()) res.set(http::field::set_cookie, reply.setCookie);
        // A refused request gets no second try on this connection.
        res.keep_alive(req.keep_alive() && reply.status == 200);
        if (req.method() == http::verb::head) {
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

    beast::tcp_stream stream;
    beast::flat_buffer buffer{HTTP_HEADER_LIMIT + HTTP_BODY_LIMIT};
    std::optional<http::request_parser<http::string_body>> parser;
    Hub& hub;
    ConnectionSlot slot;
    const std::string& key;
    std::shared_ptr<http::response<http::string_body>> response;
};

} // namespace

Hub::Hub(net::io_context& io, const Options& options, std::string key, ServerHooks hooks)
    : options(options), key(std::move(key)), hooks(std::move(hooks)), targetFixed(!options.targetHost.empty()),
      statusTimer(io), acceptor(io), connectionRefusals(refusalLog(io, "a connection", "connections")), acceptTimer(io),
      oscTimer(io), announcementRefusals(refusalLog(io, "an announcement", "announcements")),
      inputsLines(io, std::cout, [](const std::string& line) { return line; },
                  [](std::size_t n, const std::string& last) {
                      return std::to_string(n) +
                             " more changes of the inputs or the target in the last second; the last: " + last;
                  }),
      sendTimer(io), viewTimer(io) {
    if (targetFixed) state.target = Target{resolveIpv4(options.targetHost), options.targetPort};

    const std::string where = (options.bind.empty() ? "every address" : options.bind) + ", port " +
                              std::to_string(options.httpPort);
    try {
        const auto address = options.bind.empty() ? net::ip::address_v4::any() : net::ip::make_address(options.bind);
        const tcp::endpoint endpoint(address, static_cast<unsigned short>(options.httpPort));
        acceptor.open(endpoint.protocol());
        acceptor.set_option(net::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(net::socket_base::max_listen_connections);
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("cannot serve HTTP on " + where + ": " + e.code().message());
    }
    receiver.setMaxQueuedBytes(MAX_QUEUED_OSC_BYTES);
    // Refused announcements have their throttled lines; a note per skipped argument would let one
    // datagram from anyone print thousands.
    receiver.setConversionNotes(false);
    receiver.setup(options.oscPort, announcementListenAddress(options.bind));
    acceptNext();
    pollOsc();
    watchZefo();
}

void Hub::acceptNext() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors, say: no reason to stop serving, but no reason to spin either.
            acceptTimer.expires_after(ACCEPT_RETRY);
            acceptTimer.async_wait([this](beast::error_code e) {
                if (!e) acceptNext();
            });
            return;
        }
        admit(std::move(socket));
        acceptNext();
    });
}

void Hub::admit(tcp::socket socket) {
    beast::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec) return;  // already gone
    const std::string from = remote.address().to_string();
    const Admission::Entry entry = connections->admission.arrive(from, Clock::now());
    if (entry.ended) {
        if (const auto it = connections->enders.find(*entry.ended); it != connections->enders.end()) {
            const auto end = std::move(it->second);
            connections->enders.erase(it);
            end();
        }
    }
    if (!entry.admitted) {
        const Admission& a = connections->admission;
        connectionRefusals.note("from " + from + ": " +
                                (a.keylessFrom(from) >= MAX_KEYLESS_PER_ADDRESS
                                     ? std::to_string(a.keylessFrom(from)) + " without the key from there"
                                     : std::to_string(a.open()) + " open, " + std::to_string(a.keylessOpen()) +
                                           " without the key"));
        socket.close(ec);
        return;
    }
    std::make_shared<HttpSession>(std::move(socket), *this, ConnectionSlot(connections, entry.id), key)->start();
}

void Hub::pollOsc() {
    ofxOscMessage m;
    for (std::size_t i = 0; i < OSC_BATCH && receiver.getNextMessage(&m); ++i) onOsc(m);
    oscTimer.expires_after(OSC_POLL);
    oscTimer.async_wait([this](beast::error_code ec) {
        if (!ec) pollOsc();
    });
}

void Hub::onOsc(const ofxOscMessage& m) {
    const auto list = readAnnouncement(m, targetFixed ? state.target->host : "");
    if (!list) return;
    if (!list->error.empty()) {
        announcementRefusals.note("from " + m.getRemoteIp() + ": " + list->error);
        return;
    }
    const auto now = Clock::now();
    const bool first = !state.lastHeard;
    const bool back = noteHeard(state, m.getRemoteIp(), m.getRemotePort(), now);
    const bool namesChanged = adoptNames(state, list->names);
    bool targetChanged = false;
    if (!targetFixed) {
        const Target from{m.getRemoteIp(), LISTEN_PORT};
        targetChanged = state.target != from;
        state.target = from;
    }
    if (namesChanged || targetChanged)
        inputsLines.note(std::to_string(list->names.size()) + " inputs from " + m.getRemoteIp() + ", target " +
                         state.target->host + ":" + std::to_string(state.target->port));
    if (first && hooks.firstHeard) {
        std::vector<ofxOscMessage> current;
        for (const std::string& name : state.names)
            if (auto c = controlMessage(state, name)) current.push_back(*c);
        hooks.firstHeard(current);
    }
    if (back) {
        // A restarted zefo plays its defaults: give it what the page shows.
        for (const std::string& name : state.names) sendControl(name);
        std::cout << "zefo-panel: zefo is back; sent it every value" << std::endl;
    }
    const bool statusChanged = shownStatus != ZefoStatus::Heard;
    shownStatus = ZefoStatus::Heard;
    // Only "heard" changing is the state's few bytes, not the figure, and not for every datagram.
    if (namesChanged || targetChanged || statusChanged || back || now - lastView >= HEARD_REFRESH_EVERY)
        viewChanged(false);
}

void Hub::watchZefo() {
    if (zefoStatus(state, Clock::now()) == ZefoStatus::NotHeard && shownStatus != ZefoStatus::NotHeard) {
        shownStatus = ZefoStatus::NotHeard;
        const auto silent = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *state.lastHeard);
        std::cout << "zefo-panel: zefo not heard for " << silent.count() << " s: is zefo50 or zefo1000 running?"
                  << std::endl;
        viewChanged(false);
    }
    statusTimer.expires_after(STATUS_EVERY);
    statusTimer.async_wait([this](beast::error_code ec) {
        if (!ec) watchZefo();
    });
}

bool Hub::onClientMessage(std::string_view text) {
    const Checked checked = checkClientMessage(text, state.names, xyEnabled(state.names));
    if (!checked.command) {
        warn("dropped a viewer's message: " + checked.error);
        return false;
    }
    applyCommand(state, *checked.command);
    const std::string control = controlOf(*checked.command);
    if (sendPacer.offer(control, inputsOf(control), Clock::now())) {
        sendControl(control);
    } else {
        scheduleSends();
    }
    viewChanged(true);
    return true;
}

bool Hub::ensureSender() {
    if (!state.target) return false;
    if (senderTarget == state.target) return true;
    try {
        sender.setup(state.target->host, state.target->port);
        senderTarget = state.target;
        failedTarget.reset();
        return true;
    } catch (const std::exception& e) {
        if (failedTarget != state.target) warn(e.what());
        failedTarget = state.target;
        return false;
    }
}

void Hub::sendControl(const std::string& control) {
    const auto m = controlMessage(state, control);
    if (m && ensureSender()) {
        sender.sendMessage(*m);
        if (hooks.sent) hooks.sent(*m);
    }
}

void Hub::scheduleSends() {
    const auto due = sendPacer.nextDue();
    if (!due) return;
    sendTimer.expires_at(*due);
    sendTimer.async_wait([this](beast::error_code ec) {
        if (ec) return;
        for (const std::string& control : sendPacer.takeDue(Clock::now())) sendControl(control);
        scheduleSends();
    });
}

void Hub::viewChanged(bool figureChanged) {
    figureStale = figureStale || figureChanged;
    if (viewPacer.offer(VIEW_CONTROL, Clock::now())) {
        broadcastView();
    } else {
        scheduleView();
    }
}

void Hub::scheduleView() {
    const auto due = viewPacer.nextDue();
    if (!due) return;
    viewTimer.expires_at(*due);
    viewTimer.async_wait([this](beast::error_code ec) {
        if (ec) return;
        if (!viewPacer.takeDue(Clock::now()).empty()) broadcastView();
        scheduleView();
    });
}

void Hub::broadcastView() {
    lastView = Clock::now();
    const auto text = std::make_shared<const std::string>(stateJson(state, lastView));
    std::shared_ptr<const std::string> figure;
    if (figureStale)
        figure = std::make_shared<const std::string>(figureFrame(figurePoints(options.carrierHz, state.figure)));
    figureStale = false;
    std::vector<std::weak_ptr<Viewer>> alive;
    for (const auto& weak : viewers) {
        if (const auto v = weak.lock()) {
            v->send(text, false);
            if (figure) v->send(figure, true);
            alive.push_back(weak);
        }
    }
    viewers.swap(alive);
}

void Hub::join(const std::shared_ptr<Viewer>& viewer) {
    viewers.erase(std::remove_if(viewers.begin(), viewers.end(), [](const auto& w) { return w.expired(); }),
                  viewers.end());
    viewers.push_back(viewer);
    viewer->send(std::make_shared<const std::string>(stateJson(state, Clock::now())), false);
    viewer->send(std::make_shared<const std::string>(figureFrame(figurePoints(options.carrierHz, state.figure))),
                 true);
}

PanelServer::PanelServer(net::io_context& io, const Options& options, std::string key, ServerHooks hooks)
    : hub(std::make_unique<Hub>(io, options, std::move(key), std::move(hooks))) {}

PanelServer::~PanelServer() = default;

} // namespace panel
