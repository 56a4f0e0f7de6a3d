#include "server.h"

#include "throttled_lines.h"

#include <iostream>
#include <stdexcept>

namespace panel {

// The hub first: its target is the first thing that can fail, then the HTTP port, then the OSC port.
PanelServer::PanelServer(boost::asio::io_context& io, const Options& options, std::string key, ServerHooks hooks)
    : zefo(io, options, std::move(hooks)), http(io, options, zefo, std::move(key)) {
    zefo.start();
    http.start();
    if (options.oscqueryPort == 0) return;
    const auto say = [](const std::string& line) { std::cout << "zefo-panel: " << line << std::endl; };
    try {
        oscquery = std::make_unique<OscQueryServer>(io, options, zefo);
    } catch (const std::runtime_error& e) {
        // A second panel on the machine, say: the page matters more.
        warn(std::string(e.what()) + "; running without it");
        return;
    }
    say("OSCQuery tools find zefo's inputs on TCP and UDP port " + std::to_string(options.oscqueryPort));
    oscquery->start(say);
}

} // namespace panel
