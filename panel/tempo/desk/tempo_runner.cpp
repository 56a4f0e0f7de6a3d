/*
 * Runs the tempo row, the LFOs and the followers against the hub. Page messages, OSC writes and
 * knob turns become changes to the session's tempo, the MIDI clock's port or the swings held in
 * one LfoCentres. A self-rearming timer then works out each swinging input's value and gives it to
 * the hub, and a hook worked just before a send takes that value afresh. Tempo and beat are read
 * through moment, which chooses between the Link session and the MIDI clock for the instant asked
 * about. A recall can be held on a second timer until the beat or bar, and viewers are told after
 * changes and at a steady pace.
 */
#include "panel/tempo/desk/tempo_runner.h"

#include "panel/base/base_constants.h"
#include "panel/zefo/announcement.h"
#include "panel/zefo/command.h"
#include "panel/tempo/tempo_constants.h"
#include "panel/base/throttled_lines.h"
#include "panel/zefo/zefo_constants.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <sstream>

namespace panel {

namespace {

// Without an LFO running, the tempo row is all there is to keep up with.
constexpr auto IDLE_TICK = std::chrono::milliseconds(100);
// The page's beat in the bar moves on between these; it also runs it on by itself.
constexpr auto TELL_EVERY = std::chrono::milliseconds(250);
// LFO values are taken this many times a send period: the pacer lets one out a period and sends
// the newest when it falls due, so what goes out is at most this share of a period old.
constexpr double LFO_TICKS_PER_SEND = 4;
// While listening the band meters move on between these (20 a second), and the sound device is
// looked at this often, to notice it lost or back.
constexpr auto METER_EVERY = std::chrono::milliseconds(50);
constexpr auto WATCH_DEVICE_EVERY = std::chrono::milliseconds(250);
// A knob's share of a follower's amount this close to the middle is none, so a knob with an odd
// number of steps can turn it off.
constexpr double AMOUNT_DEAD_ZONE = 0.01;

// The one time base for the taps, the MIDI clock and the LFOs, so their times can be compared with
// each other.
double secondsOf(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// Five significant digits, with no trailing zeros: 89.99995 reads 90 and 123.456 reads 123.46.
std::string bpmText(double bpm) {
    std::ostringstream s;
    s.precision(5);
    s << bpm;
    return s.str();
}

void say(const std::string& line) { std::cout << "zefo-panel: " << line << std::endl; }

} // namespace

TempoRunner::TempoRunner(boost::asio::io_context& io, Hub& hub, bool link, double bpm, bool fadeInBeats,
                         TempoHooks hooks, bool midi, std::optional<std::string> clockPort)
    : hub(hub), link(link), hooks(std::move(hooks)), session(tempo::clipBpm(bpm).value), midi(midi),
      clock(std::move(clockPort)), inBeats(fadeInBeats), ticker(io), recallTimer(io) {
    if (link) {
        session.enable(true);
        say("joined Ableton Link at " + bpmText(this->bpm()) + " BPM; peers join as they come");
    }
    hub.addViewerPart({[this](std::string_view text) { return onViewerMessage(text); }, [this] { return json(); }});
    // The hand moves an LFO's centre; the LFO's next value follows at once, so what goes out
    // never drops back to the bare centre.
    watchId = hub.watch([this](const HubChange& change) {
        // The runner's own moves come back through this watch as modulated changes. Taking one for
        // the hand's would make the swung value the new centre, and the input would drift away.
        if (change.modulated || change.kind != HubChange::Value) return;
        if (!handMoved(swing, change.name, change.value)) return;
        const auto now = Clock::now();
        // handMoved has stored the new centre by now, so valueNow already swings about it.
        give(change.name, valueNow(change.name, moment(now), now), true);
    });
    // Works out again what is about to go out, so a value that waited for its send period leaves
    // as it stands at that instant and not as it stood at the last tick. The levels are drained at
    // most once a send, however many inputs the control has.
    hub.beforeSend([this](const std::string& control) {
        const auto now = Clock::now();
        bool heard = false;
        for (const std::string& input : inputsOf(control)) {
            const bool following = listening && followerOn(swing, input);
            if (!lfoOn(swing, input) && !following) continue;
            // The newest levels, for the instant the value goes out.
            if (following && !heard) takeLevels(), heard = true;
            const float v = valueNow(input, moment(now), now);
            // Kept in step with what goes out, since give compares the next value with this one.
            given[input] = v;
            this->hub.freshen(input, v);
        }
    });
    ticker.expires_after(IDLE_TICK);
    ticker.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) tick();
    });
}

// The send hook and the watch call into this object, so both come off while the hub is still
// there; the hub has to outlive the runner.
TempoRunner::~TempoRunner() {
    hub.beforeSend(nullptr);
    hub.unwatch(watchId);
    if (link) session.enable(false);
}

double TempoRunner::bpm() const { return moment(Clock::now()).bpm; }

bool TempoRunner::linked() const { return link && session.enabled(); }

// Worked out anew for the time given, nothing kept, because a MIDI clock can stop leading merely
// by time passing. The last source announced is in led, which followSource compares with this.
tempo::Source TempoRunner::source(Clock::time_point t) const {
    return tempo::tempoSource(tempo::sourceState(linked(), clock, secondsOf(t)));
}

// Starts from the session's reading and, while the MIDI clock leads, lays the clock's tempo, beat
// and phase over it; the peer count stays the session's. A clock with no tempo to give yet leaves
// the session's tempo in place.
tempo::LinkMoment TempoRunner::moment(Clock::time_point t) const {
    tempo::LinkMoment m = session.at(t);
    if (source(t) != tempo::Source::MidiClock) return m;
    const tempo::MidiClock& c = clock.clock();
    m.bpm = c.bpm().value_or(m.bpm);
    m.beat = c.beatAt(secondsOf(t));
    m.phase = std::fmod(m.beat, tempo::QUANTUM);
    return m;
}

// The session can answer this itself. Under the MIDI clock the beats still to go are turned into
// time at the present tempo: 2 beats at 120 BPM are one second from now.
Clock::time_point TempoRunner::timeAtBeat(double beat, Clock::time_point now) const {
    if (source(now) != tempo::Source::MidiClock) return session.timeAtBeat(beat);
    const tempo::LinkMoment m = moment(now);
    return now + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(tempo::secondsFor(beat - m.beat, m.bpm)));
}

void TempoRunner::onClock(unsigned char status, Clock::time_point at, std::string_view port) {
    if (!midi) return;
    const tempo::ClockFollow::Taken taken = clock.take(port, status, secondsOf(at));
    if (taken.learnt) {
        say("the MIDI clock is taken from " + printable(std::string(port)) + " alone");
        if (hooks.clockPort) hooks.clockPort(clock.chosen());
    }
    // Pulses come 24 to the beat, 48 a second at 120 BPM, too often to tell the page of each. Only
    // a port just learnt or another message from the clock followed, such as a start or stop, is
    // told at once.
    if (taken.learnt || (taken.followed && status != tempo::MIDI_CLOCK)) tellViewers();
    if (taken.followed) followSource(Clock::now());
}

void TempoRunner::onLostPulses(int pulses, std::string_view port) {
    if (midi && clock.lose(port, pulses)) followSource(Clock::now());
}

// Acts only when the leading source differs from the one last announced, so it can be called at
// every pulse and tick. If the clock gives way to a source other than the page, no tempo is
// proposed and the session's own stands.
void TempoRunner::followSource(Clock::time_point now) {
    const tempo::Source s = source(now);
    if (s == led) return;
    if (s == tempo::Source::MidiClock) {
        say("the tempo follows the MIDI clock from " + printable(clock.following()));
    } else if (led == tempo::Source::MidiClock && s == tempo::Source::Page) {
        // The page takes the clock's last tempo, so it holds.
        const double held = tempo::clipBpm(clock.clock().bpm().value_or(session.at(now).bpm)).value;
        // moment reads the session again from here on, and the session has not been given the
        // clock's tempo until now; without this the tempo would jump back to the older one.
        session.proposeTempo(held, now);
        if (hooks.pageTempo) hooks.pageTempo(held);
        say("the MIDI clock stopped; the tempo holds at " + bpmText(held) + " BPM");
    }
    // Set after the branches above, which need the source that led before.
    led = s;
    tellViewers();
}

// Three answers: nullopt when the message is not the tempo's and other readers may try it, an
// empty string when it was carried out, and otherwise the reason it was dropped.
std::optional<std::string> TempoRunner::onViewerMessage(std::string_view text) {
    const CheckedTempo checked = checkTempoMessage(text, hub.state().names, swing.running, swing.followers);
    if (!checked.isTempo) return std::nullopt;
    if (!checked.command) return checked.error;
    const TempoCommand& c = *checked.command;
    const auto now = Clock::now();
    const TempoAsked asked = tempoAsked(c, tempo::tempoWritable(source(now)), taps, secondsOf(now));
    // Checked before the clipping is reported and before anything changes, so a refused tempo
    // leaves no trace.
    if (asked.refused) return std::string("the tempo follows the MIDI clock");
    if (!checked.clipped.empty()) say(checked.clipped);
    const std::optional<double> bpm = asked.bpm;
    switch (c.kind) {
    // Their tempo, if any, is in bpm and is set after the switch; a first tap has none.
    case TempoCommand::SetTempo:
    case TempoCommand::Tap: break;
    case TempoCommand::SetQuantize: quantize = c.quantize; break;
    case TempoCommand::SetFadeUnit:
        inBeats = c.fadeInBeats;
        if (hooks.fadeUnit) hooks.fadeUnit(inBeats);
        break;
    case TempoCommand::SetLfo: setLfo(c.input, c.lfo); break;
    case TempoCommand::SetFollower: setFollower(c.input, c.follower); break;
    case TempoCommand::LearnClock: clock.learn(true); break;
    case TempoCommand::StopLearningClock: clock.learn(false); break;
    case TempoCommand::AnyClockPort:
        clock.choose(std::nullopt);
        if (hooks.clockPort) hooks.clockPort(std::nullopt);
        break;
    }
    if (bpm) setTempo(*bpm, now);
    tellViewers();
    return std::string();
}

void TempoRunner::setTempo(double bpm, Clock::time_point now) {
    const double held = tempo::clipBpm(bpm).value;
    // Under Link, proposed to the session as any peer's tempo is.
    session.proposeTempo(held, now);
    if (hooks.pageTempo) hooks.pageTempo(held);
}

// For a tempo changed elsewhere than by a page message. While the tempo is not the page's to set
// it is dropped without a word, where onViewerMessage would answer with a reason.
void TempoRunner::editedTempo(double bpm) {
    const auto now = Clock::now();
    if (!tempo::tempoWritable(source(now))) return;
    setTempo(bpm, now);
    tellViewers();
}

// Unlike the page's own change of unit, this does not call the fadeUnit hook. editedClockPort
// likewise leaves out the clockPort hook.
void TempoRunner::editedFadeUnit(bool fadeInBeats) {
    inBeats = fadeInBeats;
    tellViewers();
}

void TempoRunner::editedClockPort(const std::optional<std::string>& port) {
    clock.choose(port);
    tellViewers();
}

void TempoRunner::setLfo(const std::string& input, const tempo::Lfo& lfo) {
    const auto it = swing.running.find(input);
    // Read before lfoSet, which changes the entry.
    const bool was = it != swing.running.end() && it->second.depth > 0;
    if (const auto back = lfoSet(swing, input, lfo, valueOf(hub.state(), input))) give(input, *back, true);
    // An LFO just started ticks now rather than waiting out an idle period of up to 100 ms. One
    // already running is left to the ticks under way.
    if (!was && lfo.depth > 0) tick();
}

void TempoRunner::setFollower(const std::string& input, const hearing::Follower& follower) {
    const bool was = followerOn(swing, input);
    if (const auto back = followerSet(swing, input, follower, valueOf(hub.state(), input))) give(input, *back, true);
    // An amount may be negative, swinging the other way, so on means not zero here, where an LFO's
    // depth has to be above zero.
    if (!was && follower.amount != 0) tick();
}

void TempoRunner::hear(LevelSource source) {
    levelSource = std::move(source);
    // Set before the tick, which takes levels and runs followers only while listening.
    listening = true;
    tick();
}

// With the device gone no blocks arrive to let the followers fall, so they would stay at their
// last share. Zeroing the shares brings their inputs back to the centre, or to the LFO's swing
// alone, at the next tick.
void TempoRunner::inputLost() {
    levels.fill(static_cast<float>(hearing::SILENCE_DB));
    for (auto& [input, share] : shares) share = 0;
}

void TempoRunner::takeLevels() {
    if (!listening || !levelSource.drain) return;
    // Every waiting block is fed to the followers in turn, each counting for its own length of
    // time, so attack and release keep to the sound's time however irregular the ticks: three
    // blocks waiting make three steps. Followers at amount 0 are kept up too, and levels ends as
    // the newest block.
    levelSource.drain([this](const hearing::Levels& block) {
        levels = block;
        for (const auto& [input, f] : swing.followers)
            shares[input] = hearing::followBlock(f, shares[input], block, levelSource.blockSeconds);
    });
}

std::map<std::string, double> TempoRunner::swings() const {
    std::map<std::string, double> out;
    for (const auto& [input, f] : swing.followers) {
        if (f.amount == 0) continue;
        const auto it = shares.find(input);
        // Signed like the amount: -0.5 with a share of 0.8 shows as -0.4. An input that has heard
        // no block yet counts as 0.
        out[input] = f.amount * (it == shares.end() ? 0 : it->second);
    }
    return out;
}

std::map<std::string, hearing::Follower> TempoRunner::followers() const {
    std::map<std::string, hearing::Follower> on;
    for (const auto& [input, f] : swing.followers)
        if (f.amount != 0) on.emplace(input, f);
    return on;
}

// Makes the given set the whole of what runs. Those missing from it are turned off by amount alone
// and keep their other settings; those for inputs not announced are passed over. The first loop
// walks the map that setFollower changes, so followerSet must not erase the entry it is given.
void TempoRunner::setFollowers(const std::map<std::string, hearing::Follower>& followers) {
    for (auto& [input, f] : swing.followers)
        if (!followers.count(input) && f.amount != 0) {
            hearing::Follower off = f;
            off.amount = 0;
            setFollower(input, off);
        }
    for (const auto& [input, f] : followers)
        if (announced(hub.state().names, input)) setFollower(input, f);
    tellViewers();
}

void TempoRunner::give(const std::string& input, float value, bool always) {
    const auto it = given.find(input);
    // A follower in a steady state gives the same value tick after tick, and this keeps it from
    // being sent again. Callers pass always when the value must go out regardless.
    if (!always && it != given.end() && it->second == value) return;
    given[input] = value;
    hub.modulate(input, value);
}

void TempoRunner::turnLfo(const std::string& input, const std::string& field, double share) {
    if (field == "follow.amount") {
        hearing::Follower f = swing.followers.count(input) ? swing.followers[input] : hearing::Follower{};
        // Maps the knob's 0 to 1 onto -1 to 1. A knob of 128 steps has no exact middle: step 64 of
        // 127 gives about 0.008, which falls in the dead zone and becomes 0.
        const double amount = 2 * std::clamp(share, 0.0, 1.0) - 1;
        f.amount = std::abs(amount) < AMOUNT_DEAD_ZONE ? 0 : amount;
        setFollower(input, f);
        tellViewers();
        return;
    }
    tempo::Lfo lfo = swing.running.count(input) ? swing.running[input] : tempo::Lfo{};
    if (field == "depth") {
        // Any field other than depth and follow.amount is taken as the note length.
        lfo.depth = std::clamp(share, 0.0, 1.0);
    } else {
        lfo.beats = noteLengthAt(share);
        // Picking a note length ties the LFO to the beat, even one that was running in hertz.
        lfo.synced = true;
    }
    setLfo(input, lfo);
    tellViewers();
}

std::map<std::string, tempo::Lfo> TempoRunner::lfos() const {
    std::map<std::string, tempo::Lfo> on;
    for (const auto& [input, lfo] : swing.running)
        if (lfo.depth > 0) on.emplace(input, lfo);
    return on;
}

float TempoRunner::centreOf(const std::string& input) const {
    return lfoCentre(swing, input, valueOf(hub.state(), input));
}

// Works as setFollowers does, with depth in place of amount: LFOs not in the set stop but keep
// their shape and length.
void TempoRunner::setLfos(const std::map<std::string, tempo::Lfo>& lfos) {
    for (auto& [input, lfo] : swing.running)
        if (!lfos.count(input) && lfo.depth > 0) {
            tempo::Lfo off = lfo;
            off.depth = 0;
            setLfo(input, off);
        }
    for (const auto& [input, lfo] : lfos)
        if (announced(hub.state().names, input)) setLfo(input, lfo);
    tellViewers();
}

// With Now, act has run before this returns; otherwise it runs later from the timer, and only if
// no other recall has come meanwhile.
void TempoRunner::whenDue(std::function<void()> act) {
    if (quantize == tempo::Quantize::Now) {
        due.drop();
        recallTimer.cancel();
        act();
        return;
    }
    const auto now = Clock::now();
    const tempo::LinkMoment m = moment(now);
    // A later recall replaces one still waiting, as a launched clip replaces a queued one.
    const std::uint64_t wait = due.hold(std::move(act));
    // Setting the expiry also cancels the wait of the recall just replaced.
    recallTimer.expires_at(timeAtBeat(tempo::quantizedStart(m.beat, quantize), now));
    recallTimer.async_wait([this, wait](const boost::system::error_code& ec) {
        if (ec) return;
        // due empties the slot before act runs, so act may itself call whenDue.
        if (const auto act = due.due(wait)) act();
    });
}

// Runs from the timer, and directly when an LFO, a follower or listening starts. MIDI is drained
// before the time is taken, so the clock's latest messages count in this tick, and a single moment
// serves all inputs, which keeps the LFOs in step with each other.
void TempoRunner::tick() {
    if (midi && drainMidi) drainMidi();
    const auto now = Clock::now();
    // A clock that falls silent sends nothing to react to, so its loss is noticed here.
    if (midi) followSource(now);
    const tempo::LinkMoment m = moment(now);
    if (linked()) {
        // Said only on going from no peers to some; a change from 3 to 4 passes quietly, though
        // the page shows the count.
        if (m.peers != lastPeers && lastPeers == 0)
            say("in a Link session with " + std::to_string(m.peers) + (m.peers == 1 ? " other peer" : " other peers"));
        if (m.peers == 0 && lastPeers > 0)
            say("the Link session's other peers are gone; the tempo holds at " + bpmText(m.bpm) + " BPM");
        lastPeers = m.peers;
    }
    if (listening) {
        takeLevels();
        if (now - lastWatch >= WATCH_DEVICE_EVERY && levelSource.watch) {
            lastWatch = now;
            levelSource.watch();
        }
    }
    bool any = false;
    for (const std::string& input : hub.state().names) {
        const bool lfo = lfoOn(swing, input);
        if (!lfo && !(listening && followerOn(swing, input))) continue;
        any = true;
        // An LFO moves all the time; a follower alone only while it hears something.
        give(input, valueNow(input, m, now), lfo);
    }
    if (now - lastTold >= TELL_EVERY) tellViewers();
    if (listening && now - lastMeter >= METER_EVERY) {
        lastMeter = now;
        hub.tellViewers(std::make_shared<const std::string>(levelsJson(levels, swings())));
    }
    const Clock::duration period = any         ? gapFor(SENDS_PER_SECOND * LFO_TICKS_PER_SEND)
                                   : listening ? Clock::duration(METER_EVERY)
                                               : Clock::duration(IDLE_TICK);
    // Counted from the last expiry, not from now, so handling time does not add up. With a 50 ms
    // period, a tick due at 0 and run at 3 sets the next for 50; one run at 70 is already past 50,
    // so it sets 120 rather than catching up in a burst.
    auto next = ticker.expiry() + period;
    if (next <= now) next = now + period;
    // This cancels any wait still pending, so a tick called directly leaves one chain of ticks and
    // not two.
    ticker.expires_at(next);
    ticker.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) tick();
    });
}

// The LFO's and the follower's swings are added to the same centre, and an input the hand has not
// given a centre swings about the value shown.
float TempoRunner::valueNow(const std::string& input, const tempo::LinkMoment& m, Clock::time_point now) const {
    const InputRange r = rangeOf(input);
    const auto low = static_cast<float>(r.min), high = static_cast<float>(r.max);
    const auto c = swing.centres.find(input);
    const float centre = c != swing.centres.end() ? c->second : valueOf(hub.state(), input);
    double swung = 0;
    if (const auto lfo = swing.running.find(input); lfo != swing.running.end() && lfo->second.depth > 0)
        swung += tempo::lfoSwing(lfo->second, low, high, tempo::lfoCycles(lfo->second, m.beat, secondsOf(now)));
    const auto f = swing.followers.find(input);
    const auto share = shares.find(input);
    if (listening && f != swing.followers.end() && share != shares.end())
        swung += hearing::followSwing(f->second, share->second, low, high);
    // Held to the range only after adding: in a range of 0 to 1, a centre of 0.8 with swings of
    // 0.3 and 0.1 comes to 1.2 and goes out as 1.
    return static_cast<float>(std::clamp(centre + swung, static_cast<double>(low), static_cast<double>(high)));
}

TempoView TempoRunner::view() const {
    const auto now = Clock::now();
    const tempo::LinkMoment m = moment(now);
    // Source, label and writable all come from this one reading, so they cannot disagree within a
    // view.
    const tempo::SourceState source = tempo::sourceState(linked(), clock, secondsOf(now));
    TempoView view;
    // Link's tempo read back carries microsecond rounding: 90 comes back as 89.99995.
    view.bpm = std::round(m.bpm * 100) / 100;
    view.source = tempo::sourceLabel(source);
    view.writable = tempo::tempoWritable(tempo::tempoSource(source));
    view.link = link;
    view.peers = m.peers;
    view.barBeat = m.phase;
    view.quantize = quantize;
    view.fadeInBeats = inBeats;
    view.midi = midi;
    view.clockPort = clock.chosen().value_or("");
    view.clockLearning = clock.isLearning();
    view.listening = listening;
    return view;
}

// Passes the LFOs and followers that are off as well, unlike lfos and followers, so the page keeps
// their settings.
std::string TempoRunner::json() const { return tempoJson(view(), swing.running, swing.followers); }

std::string TempoRunner::oscQueryNodes() const {
    return tempoNodesJson(view(), swing.running, hub.state().names, swing.followers);
}

// Turns the write into the page's message and sends it the same way, so the same checks and
// refusals hold. Only an error gives text back.
std::string TempoRunner::oscWrite(const ofxOscMessage& m) {
    std::string error;
    const auto text = tempoMessageOf(m, error);
    if (!text) return error;
    const auto refused = onViewerMessage(*text);
    return refused ? *refused : "";
}

void TempoRunner::tellViewers() {
    // The regular telling in tick counts from here, so one prompted by a change puts the next one
    // off.
    lastTold = Clock::now();
    hub.tellViewers(std::make_shared<const std::string>(json()));
}

} // namespace panel
