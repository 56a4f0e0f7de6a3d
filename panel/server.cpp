/*
 * Opens the panel's ports on the caller's io_context and wires the cue desk to the tempo. The
 * server passes its hub to the page's routes and to OSCQuery. In the desk, callbacks run both ways
 * between the cue runner and the tempo runner: tempo changes are kept in the cue book, and edits
 * of the book reach the tempo. MIDI messages are split here between the two, and a sound input
 * that opens feeds the followers. The callbacks hold plain pointers to the desk, so it must
 * outlive the work on io that calls them.
 */
#include "panel/server.h"

#include "panel/tempo/tempo_constants.h"
#include "panel/base/throttled_lines.h"
#include "panel/page/viewer.h"
#include "panel/zefo/announcement.h"

#include <iostream>
#include <stdexcept>

namespace panel {

namespace {

// Filled by position: two ints or two strings swapped here would still compile.
HubSettings hubSettings(const Options& o) { return {o.oscPort, o.bind, o.targetHost, o.targetPort, o.carrierHz}; }

} // namespace

// The hub first: its target is the first thing that can fail, then the HTTP port, then the OSC port.
PanelServer::PanelServer(boost::asio::io_context& io, const Options& options, std::string key, ServerHooks hooks)
    : zefo(io, hubSettings(options), std::move(hooks)),
      http(io, options.bind, options.httpPort, pageRoutes(zefo, std::move(key))) {
    // A throw from either start leaves the constructor and undoes the whole server, unlike a
    // failure of OSCQuery below.
    zefo.start();
    http.start();
    // oscquery stays null from here, so callers of oscQuery() have to check the pointer.
    if (options.oscqueryPort == 0) return;
    const auto say = [](const std::string& line) { std::cout << "zefo-panel: " << line << std::endl; };
    try {
        // The pointer is assigned only once construction succeeds. The last argument is the leave
        // to write, the inverse of the read-only option.
        oscquery = std::make_unique<OscQueryServer>(io, options.bind, options.oscqueryPort, zefo,
                                                    !options.oscqueryReadOnly);
    } catch (const std::runtime_error& e) {
        // A second panel on the machine, say: the page matters more.
        warn(std::string(e.what()) + "; running without it");
        return;
    }
    say("OSCQuery tools find zefo's inputs on TCP and UDP port " + std::to_string(options.oscqueryPort) +
        (options.oscqueryReadOnly ? ", to read only" : ""));
    oscquery->start(say);
}

// The book is moved into runner, so the tempo's first values are read back through runner.book(),
// which needs runner declared before tempo. The three callbacks store the tempo, fade unit and
// clock port when they change on the tempo's side.
Desk::Desk(boost::asio::io_context& io, const Options& options, std::string cuesPath, CueBook book, Hub& hub)
    : runner(io, options.midi, std::move(cuesPath), std::move(book), hub),
      tempo(io, hub, options.link, runner.book().bpm.value_or(tempo::DEFAULT_BPM), runner.book().fadeInBeats,
            {[this](double bpm) { runner.keepTempo(bpm); }, [this](bool inBeats) { runner.keepFadeUnit(inBeats); },
             [this](const std::optional<std::string>& port) { runner.keepClockPort(port); }},
            options.midi, runner.book().clockPort) {
    // Set here because tempo did not exist when runner was built. The first callback copies the
    // tempo's state into a desk; it clears the centres first, so an input that lost both its LFO
    // and its follower leaves no old centre behind.
    runner.setTempoSide({[this](CueDesk& desk) {
                             desk.lfos = tempo.lfos();
                             desk.followers = tempo.followers();
                             desk.centres.clear();
                             for (const auto& [input, lfo] : desk.lfos) desk.centres[input] = tempo.centreOf(input);
                             for (const auto& [input, f] : desk.followers) desk.centres[input] = tempo.centreOf(input);
                             desk.bpm = tempo.bpm();
                         },
                         [this](const std::map<std::string, tempo::Lfo>& lfos) { tempo.setLfos(lfos); },
                         [this](const std::map<std::string, hearing::Follower>& followers) {
                             tempo.setFollowers(followers);
                         },
                         [this](std::function<void()> recall) { tempo.whenDue(std::move(recall)); },
                         [this](const LfoTurn& turn) { tempo.turnLfo(turn.knob.input, turn.knob.field, turn.share); },
                         [this](const TempoKeys& changed, const CueBook& book) {
                             // Just the changed keys are passed on. If the bpm was removed from
                             // the book, the running tempo stays as it is.
                             if (changed.bpm && book.bpm) tempo.editedTempo(*book.bpm);
                             if (changed.fadeUnit) tempo.editedFadeUnit(book.fadeInBeats);
                             if (changed.clock) tempo.editedClockPort(book.clockPort);
                         }});
    if (options.midi)
        midi = std::make_unique<MidiInputs>(io, std::cout, [this](const MidiMessage& m) {
            // MIDI's real-time messages are single bytes from Clock upwards. Those, and messages
            // that report lost pulses, end at the tempo and do not reach the runner.
            const bool realTime = m.size == 1 && m.bytes[0] >= tempo::MIDI_CLOCK;
            if (realTime || m.pulsesLost) {
                // Two dozen a beat: the port's name is looked up once a port, not once a pulse.
                if (!midi) return;
                // The empty name forces the first lookup, as the starting id of 0 could also be a
                // real port's.
                if (!clockPortName || m.port != clockPortId) {
                    clockPortId = m.port;
                    clockPortName = midi->portName(m.port);
                }
                if (m.pulsesLost) tempo.onLostPulses(m.pulsesLost, *clockPortName);
                if (realTime) tempo.onClock(m.bytes[0], m.at, *clockPortName);
                return;
            }
            // midi is null until make_unique returns; a message that arrives sooner goes on
            // without a port name.
            runner.onMidi(m, midi ? midi->portName(m.port) : "");
        });
    if (midi) {
        // Set only when midi exists, since both callbacks use it unchecked.
        runner.takeMidiFirst([this] { midi->drain(); });
        tempo.takeMidiFirst([this] { midi->drain(); });
    }
    if (options.listen) hearSound(options.listenDevice);
}

void Desk::hearSound(const std::string& device) {
    const auto say = [](const std::string& line) { std::cout << "zefo-panel: " << line << std::endl; };
    const std::string named = device.empty() ? "the default sound input" : "sound input " + printable(device);
    // Held in the member because the callbacks given to tempo.hear reach it through the desk; a
    // failed open returns before they are handed over.
    sound = std::make_unique<SoundInput>();
    std::string error;
    if (!sound->open(device, error)) {
        sound.reset();
        // The rest of the panel runs as it would without --listen.
        say("cannot listen: " + printable(error) + "; the followers hear nothing");
        return;
    }
    say("listening to " + named + "; the followers hear it");
    // say and named are captured by copy, as the callback is used after this function has
    // returned.
    tempo.hear({[this](const std::function<void(const hearing::Levels&)>& deliver) { return sound->drain(deliver); },
                [this, say, named] {
                    switch (sound->watch(std::chrono::steady_clock::now())) {
                    case SoundInput::Change::lost:
                        tempo.inputLost();
                        say(named + " is gone; listening again once it is back");
                        break;
                    case SoundInput::Change::back: say(named + " is back"); break;
                    case SoundInput::Change::none: break;
                    }
                },
                sound->blockSeconds()});
}

// The three callbacks capture the desk, so the Branch must not be used after it is gone.
Branch Desk::tempoBranch() {
    return {[this] { return tempo.oscQueryNodes(); }, [](const std::string& address) { return tempoAddress(address); },
            [this](const ofxOscMessage& m) { return tempo.oscWrite(m); }};
}

} // namespace panel
