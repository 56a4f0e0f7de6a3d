// The panel's ways in on one io_context: the hub (zefo's side) and the HTTP listener whose
// sessions reach it. Each new way in is a session kind of its own, given the hub.
#pragma once

#include "hub.h"
#include "listener.h"
#include "oscquery_server.h"
#include "options.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

namespace panel {

class PanelServer {
public:
    // Opens the HTTP port and the OSC port and starts serving on io. Throws std::runtime_error
    // naming the port or target that cannot be set up.
    PanelServer(boost::asio::io_context& io, const Options& options, std::string key, ServerHooks hooks = {});
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    Hub& hub() { return zefo; }

private:
    Hub zefo;
    Listener http;
    std::unique_ptr<OscQueryServer> oscquery;  // none when turned off or its port is taken
};

} // namespace panel
