// One HTTP connection: the page, its files and the key's cookie, until it upgrades to a viewer or ends.
#pragma once

#include "connection_slot.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>
#include <string>

namespace panel {

class Hub;
struct Reply;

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
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
    Hub& hub;
    ConnectionSlot slot;
    const std::string& key;
    std::shared_ptr<HttpResponse> response;
};

} // namespace panel
