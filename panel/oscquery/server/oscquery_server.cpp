#include "panel/oscquery/server/oscquery_server.h"

#include "panel/zefo/announcement.h"
#include "panel/net/listener.h"
#include "panel/oscquery/server/oscquery_session.h"
#include "panel/zefo/zefo_constants.h"

#include "kit/osc/ofxOscDecode.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <type_traits>

namespace panel {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using udp = net::ip::udp;
using error_code = boost::system::error_code;

namespace {

std::string hostname() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

// What to listen on, as --bind gives it: with none, every address of both families, as mDNS
// advertises both; a machine without IPv6 gets IPv4's, and is advertised for that alone.
std::string listenOn(const std::string& bind) {
    if (!bind.empty()) return bind;
    net::io_context io;
    udp::socket probe(io);
    error_code ec;
    probe.open(udp::v6(), ec);
    return ec ? "0.0.0.0" : "";
}

// Empty: IPv6's every address, which takes IPv4's too.
net::ip::address listenAddress(const std::string& listening) {
    return listening.empty() ? net::ip::address(net::ip::address_v6::any()) : net::ip::make_address(listening);
}

// Binds socket to address:port, or throws naming what was asked and why not.
template <class Socket, class Endpoint>
void bindTo(Socket& socket, const Endpoint& endpoint, const std::string& what) {
    try {
        socket.open(endpoint.protocol());
        const auto address = endpoint.address();
        if (address.is_v6() && address.is_unspecified()) socket.set_option(net::ip::v6_only(false));
        // Past connections' TIME_WAIT must not keep a restarted panel out; a datagram port is
        // never shared, so a second panel finds it taken.
        if constexpr (std::is_same_v<Socket, tcp::acceptor>) socket.set_option(net::socket_base::reuse_address(true));
        socket.bind(endpoint);
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("cannot serve OSCQuery on " + what + ": " + e.code().message());
    }
}

} // namespace

OscQueryServer::OscQueryServer(net::io_context& io, const std::string& bind, int oscqueryPort, Hub& hub)
    : io(io), hub(hub), listening(listenOn(bind)), machine(hostname()), info{serviceName(machine), oscqueryPort},
      acceptor(io), retryTimer(io),
      connections(std::make_shared<Connections>(Connections{
          Admission({OSCQUERY_MAX_CONNECTIONS, OSCQUERY_MAX_CONNECTIONS, OSCQUERY_MAX_PER_ADDRESS, KEYLESS_GRACE}),
          {}})),
      routes(oscQueryRoutes(hub, *this)),
      connectionRefusals(refusalLog(io, "an OSCQuery connection", "OSCQuery connections")), udp(io),
      writeGuard(FLOOD_MESSAGES_PER_SECOND, FLOOD_BURST, Clock::now()),
      writeRefusals(refusalLog(io, "an OSC write", "OSC writes")) {
    const auto address = listenAddress(listening);
    const auto port = static_cast<unsigned short>(oscqueryPort);
    const std::string where = (bind.empty() ? "every address" : bind) + ", ";
    bindTo(acceptor, tcp::endpoint(address, port), where + "TCP port " + std::to_string(port));
    acceptor.listen(net::socket_base::max_listen_connections);
    bindTo(udp, udp::endpoint(address, port), where + "UDP port " + std::to_string(port));
}

OscQueryServer::~OscQueryServer() {
    if (watchId) hub.unwatch(watchId);
}

void OscQueryServer::start(std::function<void(const std::string&)> say) {
    names = hub.state().names;
    watchId = hub.watch([this](const HubChange& change) { onChange(change); });
    acceptEach(acceptor, retryTimer, [this](tcp::socket socket) { admit(std::move(socket)); });
    receive();
    // The advertiser's thread hands its lines to this one.
    advert = std::make_unique<MdnsAdvert>(
        info.name,
        std::vector<MdnsAdvert::Service>{{OSCQUERY_HTTP_SERVICE, info.oscPort}, {OSCQUERY_OSC_SERVICE, info.oscPort}},
        listening, [this, say](const std::string& line) { net::post(io, [say, line] { say(line); }); });
}

void OscQueryServer::admit(tcp::socket socket) {
    if (auto slot = admitTo(connections, socket, connectionRefusals, OSCQUERY_MAX_PER_ADDRESS))
        std::make_shared<HttpSession>(std::move(socket), routes, std::move(*slot))->start();
}

void OscQueryServer::receive() {
    udp.async_receive_from(net::buffer(datagram), from, [this](error_code ec, std::size_t size) {
        if (ec == net::error::operation_aborted) return;
        if (!ec) onDatagram(size);
        receive();
    });
}

void OscQueryServer::onDatagram(std::size_t size) {
    std::vector<ofxOscMessage> messages;
    std::ostream nowhere(nullptr);  // a skipped argument leaves a write that is refused below, with its line
    const std::string sender = addressText(from.address());
    const auto note = [&](const Checked& write) {
        const WriteVerdict verdict = admitWrite(write, writeGuard, Clock::now());
        if (verdict.command) hub.apply(*verdict.command);
        if (!verdict.line.empty()) writeRefusals.note("from " + sender + ": " + verdict.line);
    };
    if (!ofxOscDecodePacket(datagram.data(), size, sender, from.port(), messages, nowhere))
        return note({std::nullopt, "not OSC"});
    for (const ofxOscMessage& m : messages) {
        const auto branch = std::find_if(extra.begin(), extra.end(), [&](const Branch& b) { return b.owns(m.getAddress()); });
        if (branch == extra.end()) {
            note(readOscWrite(m, hub.state().names));
            continue;
        }
        // Paced as the inputs' writes are: past the rate, dropped before they are read.
        const WriteVerdict verdict = admitWrite({ClientCommand{}, ""}, writeGuard, Clock::now());
        const std::string refused = verdict.command ? branch->write(m) : verdict.line;
        if (!refused.empty()) writeRefusals.note("from " + sender + ": " + refused);
    }
}

void OscQueryServer::join(const std::shared_ptr<OscQueryFollower>& follower) {
    followers.erase(std::remove_if(followers.begin(), followers.end(), [](const auto& w) { return w.expired(); }),
                    followers.end());
    followers.push_back(follower);
}

void OscQueryServer::onChange(const HubChange& change) {
    std::vector<std::string> messages;
    if (change.kind == HubChange::Inputs) {
        messages = pathChanges(names, hub.state().names);
        names = hub.state().names;
    }
    for (const auto& weak : followers) {
        const auto f = weak.lock();
        if (!f) continue;
        if (change.kind == HubChange::Value) {
            f->valueChanged(change.name, change.value);
        } else {
            f->inputsChanged(messages, names);
        }
    }
}

} // namespace panel
