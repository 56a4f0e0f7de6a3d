/*
 * Opens the HTTP port and runs the accept loop on the io_context. Construction binds and listens,
 * but no connection is taken until start() is called. Each accepted socket goes through admission,
 * which may end an older connection to make its decision, and then either becomes a session or is
 * closed with a line in the refusal log. One accept is outstanding at a time, and each handler
 * arms the next.
 */
#include "listener.h"

#include "http_session.h"

#include <stdexcept>

namespace panel {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {
constexpr std::chrono::milliseconds ACCEPT_RETRY{100};
}

Listener::Listener(net::io_context& io, const Options& options, Hub& hub, std::string key)
    : hub(hub), key(std::move(key)), acceptor(io), refusals(refusalLog(io, "a connection", "connections")),
      retryTimer(io) {
    const std::string where = (options.bind.empty() ? "every address" : options.bind) + ", port " +
                              std::to_string(options.httpPort);
    try {
        const auto address = options.bind.empty() ? net::ip::address_v4::any() : net::ip::make_address(options.bind);
        const tcp::endpoint endpoint(address, static_cast<unsigned short>(options.httpPort));
        acceptor.open(endpoint.protocol());
        // Must come before the bind to have effect; it lets a restarted panel take the port while
        // old connections linger in TIME_WAIT.
        acceptor.set_option(net::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(net::socket_base::max_listen_connections);
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("cannot serve HTTP on " + where + ": " + e.code().message());
    }
}

void Listener::start() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        // Cancelled, as when the acceptor is destroyed: return without touching the Listener,
        // which may be gone.
        if (ec == net::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors, say: no reason to stop serving, but no reason to spin either.
            retryTimer.expires_after(ACCEPT_RETRY);
            retryTimer.async_wait([this](error_code e) {
                // A cancelled wait carries an error and must not start another accept.
                if (!e) start();
            });
            return;
        }
        admit(std::move(socket));
        start();
    });
}

void Listener::admit(tcp::socket socket) {
    error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    // Returning destroys the socket, which closes it, and no admission entry has been made yet.
    if (ec) return;  // already gone
    const std::string from = remote.address().to_string();
    const Admission::Entry entry = connections->admission.arrive(from, Clock::now());
    if (entry.ended) {
        if (const auto it = connections->enders.find(*entry.ended); it != connections->enders.end()) {
            // Moved out and erased before the call, so the function is not destroyed while
            // running, nor the iterator left in use, should ending the connection change the map.
            const auto end = std::move(it->second);
            connections->enders.erase(it);
            end();
        }
    }
    if (!entry.admitted) {
        const Admission& a = connections->admission;
        // The address's own limit is named first if it has been reached; otherwise the totals over
        // all addresses are given.
        refusals.note("from " + from + ": " +
                      (a.keylessFrom(from) >= MAX_KEYLESS_PER_ADDRESS
                           ? std::to_string(a.keylessFrom(from)) + " without the key from there"
                           : std::to_string(a.open()) + " open, " + std::to_string(a.keylessOpen()) +
                                 " without the key"));
        socket.close(ec);
        return;
    }
    std::make_shared<HttpSession>(std::move(socket), hub, ConnectionSlot(connections, entry.id), key)->start();
}

} // namespace panel
