// A reader slower than the figures: it is kept, and gets the latest figure, not a backlog.
#include "panel/net/websocket_session.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

class Quiet : public panel::WebSocketSession {
public:
    using WebSocketSession::WebSocketSession;
    bool isOpen = false;

private:
    void opened() override { isOpen = true; }
    std::string read(std::string_view) override { return ""; }
};

} // namespace

TEST(WebSocketSession, AReaderSlowerThanTheFiguresIsKeptAndGetsTheLatest) {
    net::io_context io;
    tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
    websocket::stream<tcp::socket> client(io);
    client.next_layer().connect(acceptor.local_endpoint());
    tcp::socket served = acceptor.accept();
    // The handshake sent, then read off the server's socket as the HTTP side hands it over.
    client.async_handshake("127.0.0.1", "/ws", [](boost::beast::error_code ec) { ASSERT_FALSE(ec) << ec.message(); });
    io.run_for(std::chrono::milliseconds(50));
    std::string request(4096, '\0');
    request.resize(served.read_some(net::buffer(request)));

    auto all = std::make_shared<panel::Connections>();
    const auto entry = all->admission.arrive("127.0.0.1", panel::Clock::now());
    auto session = std::make_shared<Quiet>(std::move(served), panel::ConnectionSlot(all, entry.id),
                                           panel::WebSocketSession::Voice{"a test reader", "its message", true});
    session->start(std::move(request));
    io.restart();
    while (!session->isOpen && io.run_one_for(std::chrono::seconds(5))) {}
    ASSERT_TRUE(session->isOpen);

    // Far more than the queue's limit of figures, while the client reads nothing.
    constexpr int kFigures = 1000;
    const std::string body(64 * 1024, 'x');
    for (int i = 0; i < kFigures; ++i) {
        session->send(std::make_shared<const std::string>(std::to_string(i) + ":" + body), true);
        io.restart();
        io.poll();
    }
    // Read back: every figure the client gets is in order, the last is the last sent, and far
    // fewer came than were sent.
    int got = 0, last = -1;
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ec;
    client.next_layer().non_blocking(false);
    while (last != kFigures - 1) {
        bool done = false;
        client.async_read(buffer, [&](boost::beast::error_code e, std::size_t) { ec = e; done = true; });
        io.restart();
        while (!done && io.run_one_for(std::chrono::seconds(5))) {}
        ASSERT_TRUE(done);
        ASSERT_FALSE(ec) << "the reader was dropped after " << got << " figures: " << ec.message();
        const std::string text = boost::beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        const int n = std::stoi(text.substr(0, text.find(':')));
        EXPECT_GT(n, last);
        last = n;
        ++got;
    }
    EXPECT_LT(got, kFigures / 2);
}
