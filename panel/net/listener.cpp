/*
 * Opens a TCP port and turns accepted sockets into HTTP sessions. acceptEach runs the loop and
 * starts the next accept after admit has returned. admitTo asks the shared Admission for a place,
 * ends the connection that has to give way, and returns a ConnectionSlot that frees the place when
 * destroyed. The handlers hold the acceptor and the timer by reference and the Listener by plain
 * pointer, so these must outlive the loop.
 */
#include "panel/net/listener.h"

#include "panel/net/net_constants.h"

#include <stdexcept>

namespace panel {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {
constexpr std::chrono::milliseconds ACCEPT_RETRY{100};
}

Listener::Listener(net::io_context& io, const std::string& bind, int port, HttpRoutes routes)
    : routes(std::move(routes)), acceptor(io), refusals(refusalLog(io, "a connection", "connections")),
      retryTimer(io) {
    const std::string where = (bind.empty() ? "every address" : bind) + ", port " + std::to_string(port);
    try {
        // A bind text that is no address throws here as a system_error too, so it ends in the same
        // message as a port in use.
        const auto address = bind.empty() ? net::ip::address_v4::any() : net::ip::make_address(bind);
        const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
        acceptor.open(endpoint.protocol());
        acceptor.set_option(net::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(net::socket_base::max_listen_connections);
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("cannot serve HTTP on " + where + ": " + e.code().message());
    }
}

void acceptEach(tcp::acceptor& acceptor, net::steady_timer& retry, std::function<void(tcp::socket)> admit) {
    acceptor.async_accept([&acceptor, &retry, admit = std::move(admit)](error_code ec, tcp::socket socket) mutable {
        // Closing the acceptor cancels the accept; returning at once ends the loop without
        // touching the references.
        if (ec == net::error::operation_aborted) return;
        if (ec) {
            retry.expires_after(ACCEPT_RETRY);
            retry.async_wait([&acceptor, &retry, admit](error_code e) {
                if (!e) acceptEach(acceptor, retry, admit);
            });
            return;
        }
        admit(std::move(socket));
        acceptEach(acceptor, retry, std::move(admit));
    });
}

std::optional<ConnectionSlot> admitTo(const std::shared_ptr<Connections>& connections, tcp::socket& socket,
                                      ThrottledLines& refusals, std::size_t perAddress) {
    error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec) return std::nullopt;  // already gone
    const std::string from = addressText(remote.address());
    const Admission::Entry entry = connections->admission.arrive(from, Clock::now());
    if (entry.ended) {
        if (const auto it = connections->enders.find(*entry.ended); it != connections->enders.end()) {
            // arrive has already given up the ended connection's place; this ends the connection
            // itself. The function is moved out and its entry erased before the call, so whatever
            // the call does to enders cannot disturb it.
            const auto end = std::move(it->second);
            connections->enders.erase(it);
            end();
        }
    }
    if (!entry.admitted) {
        const Admission& a = connections->admission;
        refusals.note("from " + from + ": " +
                      (a.keylessFrom(from) >= perAddress
                           ? std::to_string(a.keylessFrom(from)) + " without the key from there"
                           : std::to_string(a.open()) + " open, " + std::to_string(a.keylessOpen()) +
                                 " without the key"));
        socket.close(ec);
        return std::nullopt;
    }
    return ConnectionSlot(connections, entry.id);
}

std::string addressText(const net::ip::address& address) {
    // The text is also the key of the per-address counts, so a mapped IPv4 peer must read the same
    // as a plain one.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

void Listener::start() {
    acceptEach(acceptor, retryTimer, [this](tcp::socket socket) { admit(std::move(socket)); });
}

void Listener::admit(tcp::socket socket) {
    // Nothing here keeps the session: the handlers that start sets up own it from then on.
    if (auto slot = admitTo(connections, socket, refusals, MAX_KEYLESS_PER_ADDRESS))
        std::make_shared<HttpSession>(std::move(socket), routes, std::move(*slot))->start();
}

} // namespace panel
