// One HTTP connection: the page, its files and the key's cookie, until it upgrades to a viewer or ends.
#pragma once

#include "connection_slot.h"
#include "pacing.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace panel {

class Hub;
struct Reply;

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Reads the next request into a fresh parser, within deadline and the page's size limits.
void readRequest(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                 std::optional<RequestParser>& parser, Clock::duration deadline,
                 std::function<void(boost::beast::error_code)> done);

// Ends a connection at once, as an eviction to make room for another does.
void endConnection(boost::beast::tcp_stream& stream);

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    // hub and key outlive every session: they go only once the io_context has stopped.
    HttpSession(boost::asio::ip::tcp::socket&& socket, Hub& hub, ConnectionSlot&& slot, const std::string& key);
    void start();

private:
    using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
    using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;
    void read();
    void onRead(boost::beast::error_code ec);
    void respond(const Reply& reply, const HttpRequest& req);

    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;
    std::optional<RequestParser> parser;
    Hub& hub;
    ConnectionSlot slot;
    const std::string& key;
    std::shared_ptr<HttpResponse> response;
};

} // namespace panel
