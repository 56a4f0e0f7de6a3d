// A TCP port's accept loop: admits each connection, or refuses it when the room is full, and
// hands it to an HTTP session with the port's routes.
#pragma once

#include "panel/net/connection_slot.h"
#include "panel/net/http_session.h"
#include "panel/base/throttled_lines.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace panel {

// Accepts on acceptor for as long as it is open, handing each connection to admit. An error (out
// of descriptors, say) is no reason to stop serving, nor to spin: it waits on retry a moment.
void acceptEach(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::steady_timer& retry,
                std::function<void(boost::asio::ip::tcp::socket)> admit);

// The connection's place among connections, ending another one when the admission makes room so;
// empty, with the socket closed and the refusal noted, when it has none. perAddress is the most
// keyless connections one address may hold.
std::optional<ConnectionSlot> admitTo(const std::shared_ptr<Connections>& connections,
                                      boost::asio::ip::tcp::socket& socket, ThrottledLines& refusals,
                                      std::size_t perAddress);

// An address as people write it: an IPv4 peer of a socket that takes both families as IPv4.
std::string addressText(const boost::asio::ip::address& address);

// An HTTP port of its own, with the room of the page's connections.
class Listener {
public:
    // Binds the port (bind empty: every address); throws std::runtime_error naming the address and
    // port when it cannot.
    Listener(boost::asio::io_context& io, const std::string& bind, int port, HttpRoutes routes);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void start();

private:
    void admit(boost::asio::ip::tcp::socket socket);

    const HttpRoutes routes;
    boost::asio::ip::tcp::acceptor acceptor;
    std::shared_ptr<Connections> connections = std::make_shared<Connections>();
    ThrottledLines refusals;
    boost::asio::steady_timer retryTimer;
};

} // namespace panel
