// The HTTP and WebSocket server, the OSC listener and the sender to zefo, on one io_context.
#pragma once

#include "ofxOscMessage.h"
#include "options.h"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace panel {

struct Hub;

// What the server tells its owner, on the io_context thread.
struct ServerHooks {
    std::function<void(const std::vector<ofxOscMessage>& current)> firstHeard;  // with every input's value
    std::function<void(const ofxOscMessage&)> sent;                            // each message sent to zefo
};

class PanelServer {
public:
    // Opens the HTTP port and the OSC port and starts serving on io. Throws std::runtime_error
    // naming the port or target that cannot be set up.
    PanelServer(boost::asio::io_context& io, const Options& options, std::string key, ServerHooks hooks = {});
    ~PanelServer();
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

private:
    std::unique_ptr<Hub> hub;
};

} // namespace panel
