#include "server.h"

namespace panel {

// The hub first: its target is the first thing that can fail, then the HTTP port, then the OSC port.
PanelServer::PanelServer(boost::asio::io_context& io, const Options& options, std::string key, ServerHooks hooks)
    : zefo(io, options, std::move(hooks)), http(io, options, zefo, std::move(key)) {
    zefo.start();
    http.start();
}

} // namespace panel
