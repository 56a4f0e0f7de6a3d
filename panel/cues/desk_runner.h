// Runs the cue desk inside the panel: the fade's steps, MIDI messages, the cues file kept up to
// date and the viewers told. Every input it moves goes through the hub, so its moves are paced,
// recorded and shown as a viewer's are.
#pragma once

#include "panel/cues/cue_desk.h"
#include "panel/cues/cues_file.h"
#include "panel/zefo/hub.h"
#include "panel/base/paced.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace panel {

// Everything on the io_context thread.
class DeskRunner {
public:
    // midi: the learn buttons are shown, for MIDI ports opened by the owner.
    DeskRunner(boost::asio::io_context& io, bool midi, std::string cuesPath, CueBook book, Hub& hub);
    // Writes a change still waiting for its turn.
    ~DeskRunner();
    DeskRunner(const DeskRunner&) = delete;
    DeskRunner& operator=(const DeskRunner&) = delete;

    // A message from the named port, as the MIDI ports hand it over.
    void onMidi(const MidiMessage& message, const std::string& port);
    // Hands over the messages the ports have taken, before a held high half is given up on: on a
    // busy machine its low half may be waiting there.
    void takeMidiFirst(std::function<void()> drain) { drainMidi = std::move(drain); }

    // The tempo's side, wired by the owner: the LFOs and the tempo read before each change, a
    // recalled cue's LFOs handed back, and a recall held for the beat or the bar.
    struct TempoSide {
        std::function<void(CueDesk& desk)> refresh;
        std::function<void(const std::map<std::string, tempo::Lfo>& lfos)> recallLfos;
        std::function<void(const std::map<std::string, hearing::Follower>& followers)> recallFollowers;
        std::function<void(std::function<void()> recall)> whenDue;
        std::function<void(const LfoTurn& turn)> turnLfo;
        // A hand edit read from the cues file changed these of the tempo's keys: the book holds them.
        std::function<void(const TempoKeys& changed, const CueBook& book)> handEdit;
    };
    void setTempoSide(TempoSide side) { tempoSide = std::move(side); }
    // The page's tempo and fade unit, kept in the cues file.
    void keepTempo(double bpm);
    void keepFadeUnit(bool inBeats);
    void keepClockPort(const std::optional<std::string>& port);
    const CueBook& book() const { return desk.book; }

private:
    std::optional<std::string> onViewerMessage(std::string_view text);
    void apply(const DeskChange& change);
    void stepFade();
    void armHold();
    void writeBook(bool over = false);
    enum class OnDisk { AsKnown, ReadAgain, NotValid };
    OnDisk readIfChanged();
    void say(const std::string& line);
    void tellViewers();
    void refresh();
    void recall(int n);
    TempoSide tempoSide;

    const std::string cuesPath;
    Hub& hub;
    CueDesk desk;
    boost::asio::steady_timer fadeTimer;
    bool fadeArmed = false;
    boost::asio::steady_timer holdTimer;  // a high half's pairing window
    std::optional<Clock::time_point> holdDue;
    std::function<void()> drainMidi;
    bool moving = false;           // the hub is being told the desk's own moves
    PacedActions writes, tells;    // the cues file and the viewers' cue row, each at its own pace
    bool bookDirty = false;
    FileStamp known;           // the file as this panel last read or wrote it
    CueBook onDisk;            // and what it held then
    bool notValid = false;     // edited into a file that is not valid: nothing is written over it
    boost::asio::steady_timer retryTimer;  // a write that failed, tried again
    bool retryArmed = false;
    Hub::WatchId watchId = 0;
};

} // namespace panel
