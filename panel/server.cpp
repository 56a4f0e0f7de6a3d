#include "server.h"

#include "throttled_lines.h"
#include "viewer.h"

#include <iostream>
#include <stdexcept>

namespace panel {

namespace {

HubSettings hubSettings(const Options& o) { return {o.oscPort, o.bind, o.targetHost, o.targetPort, o.carrierHz}; }

} // namespace

// The hub first: its target is the first thing that can fail, then the HTTP port, then the OSC port.
PanelServer::PanelServer(boost::asio::io_context& io, const Options& options, std::string key, ServerHooks hooks)
    : zefo(io, hubSettings(options), std::move(hooks)),
      http(io, options.bind, options.httpPort, pageRoutes(zefo, std::move(key))) {
    zefo.start();
    http.start();
    if (options.oscqueryPort == 0) return;
    const auto say = [](const std::string& line) { std::cout << "zefo-panel: " << line << std::endl; };
    try {
        oscquery = std::make_unique<OscQueryServer>(io, options.bind, options.oscqueryPort, zefo);
    } catch (const std::runtime_error& e) {
        // A second panel on the machine, say: the page matters more.
        warn(std::string(e.what()) + "; running without it");
        return;
    }
    say("OSCQuery tools find zefo's inputs on TCP and UDP port " + std::to_string(options.oscqueryPort));
    oscquery->start(say);
}

Desk::Desk(boost::asio::io_context& io, const Options& options, std::string cuesPath, CueBook book, Hub& hub)
    : runner(io, options.midi, std::move(cuesPath), std::move(book), hub) {
    if (options.midi)
        midi = std::make_unique<MidiInputs>(io, std::cout, [this](const MidiMessage& m) {
            runner.onMidi(m, midi ? midi->portName(m.port) : "");
        });
    if (midi) runner.takeMidiFirst([this] { midi->drain(); });
}

} // namespace panel
