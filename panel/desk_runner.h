// Runs the cue desk inside the panel: the fade's steps, MIDI from the ports, the cues file kept
// up to date and the viewers told. Every input it moves goes through the hub, so its moves are
// paced, recorded and shown as a viewer's are.
#pragma once

#include "cue_desk.h"
#include "hub.h"
#include "midi_inputs.h"
#include "options.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace panel {

// Everything on the io_context thread.
class DeskRunner {
public:
    // Opens the MIDI ports with --midi.
    DeskRunner(boost::asio::io_context& io, const Options& options, std::string cuesPath, CueBook book, Hub& hub);
    // Writes a change still waiting for its turn.
    ~DeskRunner();
    DeskRunner(const DeskRunner&) = delete;
    DeskRunner& operator=(const DeskRunner&) = delete;

    // A message as the MIDI ports hand it over; public for the benchmark's direct feed.
    void onMidi(const MidiMessage& message);

private:
    std::optional<std::string> onViewerMessage(std::string_view text);
    void apply(const DeskChange& change);
    void stepFade();
    void writeBook();
    void tellViewers();

    const std::string cuesPath;
    Hub& hub;
    CueDesk desk;
    boost::asio::steady_timer fadeTimer, writeTimer, tellTimer;
    bool fadeArmed = false;
    bool moving = false;      // the hub is being told the desk's own moves
    SendPacer writes, tells;  // the cues file and the viewers' cue row, each at its own pace
    bool bookDirty = false;
    Hub::WatchId watchId = 0;
    std::unique_ptr<MidiInputs> midi;  // only with --midi
};

} // namespace panel
