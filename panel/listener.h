// The HTTP port: admits each connection, or refuses it when the panel is full, and hands it to an
// HTTP session.
#pragma once

#include "connection_slot.h"
#include "options.h"
#include "throttled_lines.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <string>

namespace panel {

class Hub;

class Listener {
public:
    // Binds the port; throws std::runtime_error naming the address and port when it cannot.
    Listener(boost::asio::io_context& io, const Options& options, Hub& hub, std::string key);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void start();

private:
    void admit(boost::asio::ip::tcp::socket socket);

    Hub& hub;
    const std::string key;
    boost::asio::ip::tcp::acceptor acceptor;
    std::shared_ptr<Connections> connections = std::make_shared<Connections>();
    ThrottledLines refusals;
    boost::asio::steady_timer retryTimer;
};

} // namespace panel
