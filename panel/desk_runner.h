// Runs the cue desk inside the panel: the fade's steps, MIDI from the ports, the cues file kept
// up to date and the viewers told. The hub hands it what viewers send and gives it three outlets.
#pragma once

#include "cue_desk.h"
#include "midi_inputs.h"
#include "options.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace panel {

struct DeskOutlets {
    std::function<void(const std::string& control)> move;         // a value changed: pace it out to zefo
    std::function<void()> valuesShown;                             // the viewers' sliders and figure are stale
    std::function<void(std::shared_ptr<const std::string>)> tell;  // a text message for every viewer
};

// Everything on the io_context thread, with PanelState owned by the hub.
class DeskRunner {
public:
    DeskRunner(boost::asio::io_context& io, const Options& options, std::string cuesPath, CueBook book,
               PanelState& state, DeskOutlets outlets);
    // Writes a change still waiting for its turn.
    ~DeskRunner();
    DeskRunner(const DeskRunner&) = delete;
    DeskRunner& operator=(const DeskRunner&) = delete;

    // A viewer's message: false when it is no cue command, for the hub's own reader; else true,
    // with error set when it was dropped.
    bool onViewerMessage(std::string_view text, std::string& error);
    // A viewer moved this control by hand: its inputs leave a running fade.
    void touched(const std::string& control);
    // {"type":"cues", ...} for a viewer that just joined.
    std::string shown() const;

    // A message as the MIDI ports hand it over; public for the benchmark's direct feed.
    void onMidi(const MidiMessage& message);

private:
    void apply(const DeskChange& change);
    void stepFade();
    void writeBook();
    void tellViewers();

    const std::string cuesPath;
    PanelState& state;
    const DeskOutlets outlets;
    CueDesk desk;
    boost::asio::steady_timer fadeTimer, writeTimer, tellTimer;
    bool fadeArmed = false;
    SendPacer writes, tells;  // the cues file and the viewers' cue row, each at its own pace
    bool bookDirty = false;
    std::unique_ptr<MidiInputs> midi;  // only with --midi
};

} // namespace panel
