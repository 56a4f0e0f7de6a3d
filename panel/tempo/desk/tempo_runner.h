// Runs the tempo, the LFOs and the followers inside the panel: a Link session (joined with --link,
// else a timeline of the panel's own at the page's tempo), each input's value (its centre plus its
// LFO's swing plus its follower's) sent through the hub on every send period, and the viewers told
// the tempo row and, while listening, the band meters. The hand's moves (a slider, the pad, a knob,
// a fade) move the centre; the LFO's and the follower's own moves reach the hub as modulated.
#pragma once

#include "panel/tempo/clock_follow.h"
#include "panel/zefo/hub.h"
#include "panel/tempo/link/link_session.h"
#include "panel/tempo/desk/tempo_desk.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace panel {

// The band levels heard, from whoever holds the sound input: drain hands over every block taken
// since the last call, oldest first; watch runs now and then, to notice a device lost or back.
struct LevelSource {
    std::function<std::size_t(const std::function<void(const hearing::Levels&)>& deliver)> drain;
    std::function<void()> watch;
    double blockSeconds = static_cast<double>(hearing::BLOCK_FRAMES) / hearing::RATE;
};

// What the runner tells its owner, who keeps it in the cues file.
struct TempoHooks {
    std::function<void(double bpm)> pageTempo;
    std::function<void(bool inBeats)> fadeUnit;
    std::function<void(const std::optional<std::string>& port)> clockPort;  // none: any port
};

// Everything on the io_context thread.
class TempoRunner {
public:
    // midi: a MIDI clock may lead, from clockPort (any port when none).
    TempoRunner(boost::asio::io_context& io, Hub& hub, bool link, double bpm, bool fadeInBeats, TempoHooks hooks,
                bool midi = false, std::optional<std::string> clockPort = std::nullopt);
    ~TempoRunner();
    TempoRunner(const TempoRunner&) = delete;
    TempoRunner& operator=(const TempoRunner&) = delete;

    double bpm() const;
    // A MIDI real-time byte from the named port, with the time its port's thread took it.
    void onClock(unsigned char status, Clock::time_point at, std::string_view port);
    // Clock pulses from the named port that its full queue only counted.
    void onLostPulses(int pulses, std::string_view port);
    // Run before the clock is judged stopped: pulses still waiting in a port's queue are none.
    void takeMidiFirst(std::function<void()> drain) { drainMidi = std::move(drain); }
    bool fadeInBeats() const { return inBeats; }
    // Runs act on the beat or the bar the page chose for recalls, or now.
    void whenDue(std::function<void()> act);

    // The cues file's tempo keys, edited by hand: taken as the page's own would be (the tempo not
    // while a MIDI clock leads).
    void editedTempo(double bpm);
    void editedFadeUnit(bool inBeats);
    void editedClockPort(const std::optional<std::string>& port);

    // The LFOs running (depth above 0) and the centres they swing about.
    std::map<std::string, tempo::Lfo> lfos() const;
    float centreOf(const std::string& input) const;
    // A recalled cue's LFOs: these run, every other stops.
    void setLfos(const std::map<std::string, tempo::Lfo>& lfos);

    // A learned knob on an LFO's depth or rate: share 0 to 1 of the depth, or of the note lengths;
    // or on a follower's amount ("follow.amount"): share 0 to 1 of -1 to 1.
    void turnLfo(const std::string& input, const std::string& field, double share);

    // Followers hear the levels from here on.
    void hear(LevelSource source);
    // The input is gone: what it last said is no sound now, so the followers fall back to rest.
    void inputLost();
    // The followers on (amount not 0), and a recalled cue's: these run, every other stops.
    std::map<std::string, hearing::Follower> followers() const;
    void setFollowers(const std::map<std::string, hearing::Follower>& followers);

    // OSCQuery's nodes of the tempo and the LFOs, and a tool's write to one: why it was refused,
    // empty when taken.
    std::string oscQueryNodes() const;
    std::string oscWrite(const ofxOscMessage& m);

private:
    std::optional<std::string> onViewerMessage(std::string_view text);
    void setTempo(double bpm, Clock::time_point now);
    void setLfo(const std::string& input, const tempo::Lfo& lfo);
    void setFollower(const std::string& input, const hearing::Follower& follower);
    void takeLevels();
    std::map<std::string, double> swings() const;
    void tick();
    void tellViewers();
    std::string json() const;
    TempoView view() const;
    bool linked() const;
    tempo::Source source(Clock::time_point t) const;
    // The tempo and beat from whichever source leads.
    tempo::LinkMoment moment(Clock::time_point t) const;
    Clock::time_point timeAtBeat(double beat, Clock::time_point now) const;
    void followSource(Clock::time_point now);
    // An input's value at a moment: its centre, plus its LFO's swing, plus its follower's.
    float valueNow(const std::string& input, const tempo::LinkMoment& m, Clock::time_point now) const;
    // Moves the input as modulated; a follower alone sends only a value that changed, so one at rest
    // sends nothing.
    void give(const std::string& input, float value, bool always);

    Hub& hub;
    const bool link;
    const TempoHooks hooks;
    tempo::LinkSession session;
    tempo::TapTempo taps;
    const bool midi;
    tempo::ClockFollow clock;
    tempo::Source led = tempo::Source::Page;
    tempo::Quantize quantize = tempo::Quantize::Now;
    bool inBeats = false;
    LfoCentres swing;
    LevelSource levelSource;
    bool listening = false;
    hearing::Levels levels{};                 // the last block's, for the meters
    std::map<std::string, double> shares;    // each follower's share of its swing
    std::map<std::string, float> given;      // the last value given each input
    Clock::time_point lastMeter{};
    Clock::time_point lastWatch{};
    boost::asio::steady_timer ticker;
    boost::asio::steady_timer recallTimer;
    DueRecall due;
    std::function<void()> drainMidi;
    Clock::time_point lastTold{};
    std::size_t lastPeers = 0;
    Hub::WatchId watchId = 0;
};

} // namespace panel
