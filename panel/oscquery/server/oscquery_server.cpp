#include "panel/oscquery/server/oscquery_server.h"

#include "panel/zefo/announcement.h"
#include "panel/net/listener.h"
#include "panel/oscquery/server/oscquery_session.h"
#include "panel/zefo/zefo_constants.h"

#include "kit/osc/ofxOscDecode.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <thread>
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

// The names the resolver gives for this machine's addresses (its interfaces', and those its own
// name resolves to), and its name's canonical form: a Host naming one of them asks for this machine.
std::vector<std::string> resolvedNames(const std::string& machine) {
    std::vector<sockaddr_storage> addresses;
    const auto keep = [&addresses](const sockaddr* a) {
        if (!a || (a->sa_family != AF_INET && a->sa_family != AF_INET6)) return;
        sockaddr_storage s{};
        std::memcpy(&s, a, a->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        addresses.push_back(s);
    };
    std::vector<std::string> names;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(machine.c_str(), nullptr, &hints, &found) == 0) {
        if (found->ai_canonname) names.emplace_back(found->ai_canonname);
        for (const addrinfo* a = found; a; a = a->ai_next) keep(a->ai_addr);
        freeaddrinfo(found);
    }
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) == 0) {
        for (const ifaddrs* i = all; i; i = i->ifa_next) keep(i->ifa_addr);
        freeifaddrs(all);
    }
    for (const sockaddr_storage& a : addresses) {
        char name[NI_MAXHOST] = {};
        const socklen_t size = a.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&a), size, name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0)
            names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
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

OscQueryServer::OscQueryServer(net::io_context& io, const std::string& bind, int oscqueryPort, Hub& hub,
                               bool writable)
    : io(io), hub(hub), listening(listenOn(bind)), machine(hostname()),
      info{serviceName(machine), oscqueryPort, writable},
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
    // The resolver may wait on a DNS server that does not answer: on a thread of its own, so the
    // panel serves at once, by the machine's own names and literals until it is done.
    std::thread([machine = machine, resolved = resolved] {
        auto names = resolvedNames(machine);
        const std::lock_guard<std::mutex> lock(resolved->mutex);
        resolved->names = std::move(names);
    }).detach();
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

bool OscQueryServer::namesThisMachine(std::string_view host) const {
    const std::lock_guard<std::mutex> lock(resolved->mutex);
    return panel::namesThisMachine(host, machine, resolved->names);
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
    if (!info.writable) return note({std::nullopt, "OSCQuery is read-only here (--oscquery-read-only)"});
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
