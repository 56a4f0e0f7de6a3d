// The OSCQuery way in: the address space over HTTP and LISTEN over WebSocket on a TCP port, OSC
// writes on the UDP port of the same number, both advertised over mDNS. Tools have no key, so
// this side reads what anyone on the network may read and writes what zefo's own port takes from
// anyone, through the hub like a slider.
#pragma once

#include "panel/net/connection_slot.h"
#include "panel/net/http_session.h"
#include "panel/zefo/hub.h"
#include "panel/oscquery/server/mdns.h"
#include "panel/oscquery/oscquery.h"
#include "panel/oscquery/oscquery_constants.h"
#include "panel/zefo/throttled_lines.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace panel {

class OscQueryFollower;

class OscQueryServer {
public:
    // Binds the TCP and the UDP port (bind empty: every address, IPv6's and IPv4's); throws
    // std::runtime_error naming the one that is taken. Not writable: every OSC write is refused.
    OscQueryServer(boost::asio::io_context& io, const std::string& bind, int port, Hub& hub, bool writable = true);
    ~OscQueryServer();
    OscQueryServer(const OscQueryServer&) = delete;
    OscQueryServer& operator=(const OscQueryServer&) = delete;

    // Serves, and advertises; say gets the advertiser's lines on the io_context thread.
    void start(std::function<void(const std::string&)> say);

    const HostInfo& host() const { return info; }
    // Whether a request's Host names this machine (oscquery.h's rule, with the resolver's names).
    bool namesThisMachine(std::string_view host) const;
    // Nodes beside the inputs, written over OSC as the inputs are.
    void addBranch(Branch branch) { extra.push_back(std::move(branch)); }
    const std::vector<Branch>& branches() const { return extra; }
    void join(const std::shared_ptr<OscQueryFollower>& follower);

private:
    void admit(boost::asio::ip::tcp::socket socket);
    void receive();
    void onDatagram(std::size_t size);
    void onChange(const HubChange& change);

    boost::asio::io_context& io;
    Hub& hub;
    const std::string listening;  // --bind's address; empty: every address of both families
    const std::string machine;  // this machine's host name
    struct Resolved {
        std::mutex mutex;
        std::vector<std::string> names;
    };
    // Filled once by a thread that may outlive the server.
    const std::shared_ptr<Resolved> resolved = std::make_shared<Resolved>();
    HostInfo info;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer retryTimer;
    std::shared_ptr<Connections> connections;
    const HttpRoutes routes;
    ThrottledLines connectionRefusals;

    boost::asio::ip::udp::socket udp;
    boost::asio::ip::udp::endpoint from;
    std::array<char, MAX_OSC_WRITE_BYTES> datagram{};
    FloodGuard writeGuard;
    ThrottledLines writeRefusals;

    Hub::WatchId watchId = 0;
    std::vector<std::string> names;  // as the followers last heard them
    std::vector<std::weak_ptr<OscQueryFollower>> followers;
    std::unique_ptr<MdnsAdvert> advert;
    std::vector<Branch> extra;
};

} // namespace panel
