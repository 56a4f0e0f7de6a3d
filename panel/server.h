// The panel's ways in on one io_context: the hub (zefo's side), the page's HTTP port, OSCQuery, and
// the cue desk with its MIDI ports. The one place that knows every folder.
#pragma once

#include "panel/cues/desk_runner.h"
#include "panel/zefo/hub.h"
#include "panel/net/listener.h"
#include "panel/midi/device/midi_inputs.h"
#include "panel/panel_options.h"
#include "panel/oscquery/server/oscquery_server.h"
#include "panel/tempo/desk/tempo_runner.h"
#include "panel/listen/device/sound_input.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <optional>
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
    OscQueryServer* oscQuery() { return oscquery.get(); }

private:
    Hub zefo;
    Listener http;
    std::unique_ptr<OscQueryServer> oscquery;  // none when turned off or its port is taken
};

// The cue desk, with every MIDI input opened under --midi, and the tempo with its LFOs and the
// followers, which hear the sound input under --listen.
class Desk {
public:
    Desk(boost::asio::io_context& io, const Options& options, std::string cuesPath, CueBook book, Hub& hub);
    // The tempo's and the LFOs' nodes, for OSCQuery.
    Branch tempoBranch();

private:
    // Opens the sound input (empty: the default) for the followers; says in one line when it cannot.
    void hearSound(const std::string& device);

    DeskRunner runner;
    TempoRunner tempo;
    std::uint16_t clockPortId = 0;  // the last port a real-time byte came from, and its name
    std::optional<std::string> clockPortName;
    std::unique_ptr<MidiInputs> midi;  // goes first: its ports stop before the runner they feed
    std::unique_ptr<SoundInput> sound;  // likewise
};

} // namespace panel
