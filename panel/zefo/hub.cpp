/*
 * Connects the OSC side, the shared PanelState and the viewers. pollOsc feeds announcements to
 * onOsc, which updates the state and decides what to resend, print or show; moves enter through
 * apply, which records them, tells the watchers and offers the control to the sends pacer.
 * Messages and views are built from the state when they go out, so they carry the latest values
 * rather than those of the moment they were requested. Two timers that rearm themselves drive the
 * polling and the watch for silence.
 */
#include "panel/zefo/hub.h"

#include "panel/base/base_constants.h"
#include "panel/zefo/announcement.h"
#include "panel/zefo/zefo_constants.h"

#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace panel {

namespace net = boost::asio;
using error_code = boost::system::error_code;

namespace {

// The only control the views pacer is offered; broadcastView has no use for its name.
constexpr const char* VIEW_CONTROL = "view";
constexpr std::size_t OSC_BATCH = 1000;  // messages handled per poll, so a flood cannot stall the page

// Resolves synchronously, so the private io_context is never run and the constructor waits for the
// answer. The numeric text returned is what readAnnouncement later compares with a sender's IP.
std::string resolveIpv4(const std::string& host) {
    net::io_context io;
    net::ip::udp::resolver resolver(io);
    error_code ec;
    const auto results = resolver.resolve(net::ip::udp::v4(), host, "", ec);
    if (ec || results.empty()) throw std::runtime_error("cannot resolve the target " + host + ": " + ec.message());
    return results.begin()->endpoint().address().to_string();
}

} // namespace

Hub::Hub(net::io_context& io, const HubSettings& settings, ServerHooks hooks)
    : settings(settings), hooks(std::move(hooks)), targetFixed(!settings.targetHost.empty()), statusTimer(io),
      oscTimer(io), announcementRefusals(refusalLog(io, "an announcement", "announcements")),
      inputsLines(io, std::cout, [](const std::string& line) { return line; },
                  [](std::size_t n, const std::string& last) {
                      return std::to_string(n) +
                             " more changes of the inputs or the target in the last second; the last: " + last;
                  }),
      sends(io, gapFor(SENDS_PER_SECOND),
            [this](const std::string& control) {
                // The refresh comes first: it may freshen the value that sendControl then reads
                // from the state.
                if (refreshing) refreshing(control);
                sendControl(control);
            }),
      views(io, gapFor(FIGURES_PER_SECOND), [this](const std::string&) { broadcastView(); }) {
    // A fixed target is in place before any announcement, which onOsc relies on when it
    // dereferences it.
    if (targetFixed) panelState.target = Target{resolveIpv4(settings.targetHost), settings.targetPort};
}

void Hub::start() {
    // Both limits are set before the port opens, so they are in force when the first datagram
    // arrives.
    receiver.setMaxQueuedBytes(MAX_QUEUED_OSC_BYTES);
    // Refused announcements have their throttled lines; a note per skipped argument would let one
    // datagram from anyone print thousands.
    receiver.setConversionNotes(false);
    receiver.setup(settings.oscPort, announcementListenAddress(settings.bind));
    pollOsc();
    watchZefo();
}

void Hub::pollOsc() {
    ofxOscMessage m;
    // The count is tested before the queue is read, so the message after the 1000th stays queued
    // for the next poll instead of being taken out and lost.
    for (std::size_t i = 0; i < OSC_BATCH && receiver.getNextMessage(&m); ++i) onOsc(m);
    oscTimer.expires_after(OSC_POLL);
    // A cancelled wait arrives with an error and ends the chain without touching the hub.
    oscTimer.async_wait([this](error_code ec) {
        if (!ec) pollOsc();
    });
}

void Hub::onOsc(const ofxOscMessage& m) {
    PanelState& state = panelState;
    const auto list = readAnnouncement(m, targetFixed ? state.target->host : "");
    if (!list) return;
    if (!list->error.empty()) {
        announcementRefusals.note("from " + m.getRemoteIp() + ": " + list->error);
        return;
    }
    // This updates names, target and status, so everything below works from the new state. heard
    // says what changed.
    const Hearing heard = hearAnnouncement(state, list->names, m.getRemoteIp(), m.getRemotePort(), targetFixed,
                                           shownStatus, lastView, Clock::now());
    if (heard.namesChanged || heard.targetChanged)
        inputsLines.note(std::to_string(list->names.size()) + " inputs from " + m.getRemoteIp() + ", target " +
                         state.target->host + ":" + std::to_string(state.target->port));
    // first and back exclude each other: back needs an earlier announcement. On the first one the
    // values go to the hook and none are sent from here.
    if (heard.first && hooks.firstHeard) {
        std::vector<ofxOscMessage> current;
        for (const std::string& name : state.names)
            if (auto c = controlMessage(state, name)) current.push_back(*c);
        hooks.firstHeard(current);
    }
    if (heard.back) {
        // A restarted zefo plays its defaults: give it what the page shows.
        for (const std::string& name : state.names) sendControl(name);
        std::cout << "zefo-panel: zefo is back; sent it every value" << std::endl;
    }
    // Without a fixed target anyone may announce fresh names: the pacer keeps only today's.
    if (heard.namesChanged) sends.keepOnly(state.names);
    // Neither names nor status alter the drawn figure, so only the state text is due.
    if (heard.viewChanged) viewChanged(false);
    if (heard.namesChanged) tell({HubChange::Inputs, "", 0});
}

void Hub::watchZefo() {
    // True once per silence, as it also sets shownStatus, and only after something was heard, so
    // lastHeard holds a value here.
    if (noteSilence(panelState, shownStatus, Clock::now())) {
        const auto silent = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *panelState.lastHeard);
        std::cout << "zefo-panel: zefo not heard for " << silent.count() << " s: is zefo50 or zefo1000 running?"
                  << std::endl;
        viewChanged(false);
    }
    statusTimer.expires_after(STATUS_EVERY);
    statusTimer.async_wait([this](error_code ec) {
        if (!ec) watchZefo();
    });
}

bool Hub::setInput(const std::string& name, float value) {
    const auto command = setCommand(panelState.names, name, value);
    if (command) apply(*command);
    return command.has_value();
}

bool Hub::setXY(float across, float up) {
    const auto command = xyCommand(panelState.names, across, up);
    if (command) apply(*command);
    return command.has_value();
}

bool Hub::modulate(const std::string& name, float value) {
    // tell reads this flag while setInput is still running, so it reaches exactly the changes told
    // during this call. That relies on the watchers being called synchronously on the one thread.
    modulating = true;
    const bool moved = setInput(name, value);
    modulating = false;
    return moved;
}

// The state is written first because the watchers and the outgoing message read it. Say the hand
// sets 1.0 and an LFO answers by modulating to 1.2: the nested apply stores 1.2, and the outer
// offer below then sends 1.2 as well. Nothing is checked or clipped again here, so the command
// must come from setCommand, xyCommand or an equal check.
void Hub::apply(const ClientCommand& command) {
    applyCommand(panelState, command);
    const std::string control = controlOf(command);
    viewChanged(true);
    // Watchers first: one that modulates the input (an LFO about this new centre) sets the value
    // that goes out, so zefo never gets the bare centre between two of its values.
    if (command.kind == ClientCommand::XY) {
        tell({HubChange::Value, XY_ACROSS, command.x});
        tell({HubChange::Value, XY_UP, command.y});
    } else {
        tell({HubChange::Value, command.name, command.value});
    }
    // An XY move tells the watchers twice but is offered once, as one control that covers two
    // inputs.
    sends.offer(control, inputsOf(control));
}

// Meant for use inside a paced send. Going through apply there would offer the same control again,
// so one send would bring on the next.
void Hub::freshen(const std::string& name, float value) {
    const auto command = setCommand(panelState.names, name, value);
    if (!command) return;
    applyCommand(panelState, *command);
    viewChanged(true);
}

Hub::WatchId Hub::watch(std::function<void(const HubChange&)> onChange) {
    // Ids start at 1 and are not reused, so a stale id cannot remove a later watcher.
    watchers.emplace(++nextWatch, std::move(onChange));
    return nextWatch;
}

void Hub::unwatch(WatchId id) { watchers.erase(id); }

void Hub::tell(const HubChange& change) {
    if (watchers.empty()) return;
    HubChange told = change;
    told.modulated = modulating;
    // A watcher may unwatch, or watch anew, while it is told.
    const auto now = watchers;
    // The copy keeps a callback alive even if it unwatches itself. The lookup skips one removed
    // during this round, and one added during it waits for the next change.
    for (const auto& [id, onChange] : now)
        if (watchers.count(id)) onChange(told);
}

// Sets the sender up only when the target differs from the one it was set up for. After a failure
// senderTarget is unchanged, so the next send tries again, while failedTarget keeps the same
// warning from repeating. A success clears failedTarget, so a later failure is reported anew.
bool Hub::ensureSender() {
    if (!panelState.target) return false;
    if (senderTarget == panelState.target) return true;
    try {
        sender.setup(panelState.target->host, panelState.target->port);
        senderTarget = panelState.target;
        failedTarget.reset();
        return true;
    } catch (const std::exception& e) {
        if (failedTarget != panelState.target) warn(e.what());
        failedTarget = panelState.target;
        return false;
    }
}

void Hub::sendControl(const std::string& control) {
    // Built from the current state, so several moves between two sends go out as the last one.
    // With the name gone or no target known, nothing is sent.
    const auto m = controlMessage(panelState, control);
    if (m && ensureSender()) {
        sender.sendMessage(*m);
        if (hooks.sent) hooks.sent(*m);
    }
}

void Hub::viewChanged(bool figureChanged) {
    // Once stale, the figure stays so until broadcastView: a status change following a move must
    // not cancel the redraw.
    figureStale = figureStale || figureChanged;
    views.offer(VIEW_CONTROL);
}

// Text and figure are each built once and shared by the viewers through the pointer. The time kept
// in lastView lets hearAnnouncement space out refreshes that have no other cause.
void Hub::broadcastView() {
    lastView = Clock::now();
    const auto text = std::make_shared<const std::string>(stateJson(panelState, lastView));
    std::shared_ptr<const std::string> figure;
    if (figureStale)
        figure = std::make_shared<const std::string>(figureFrame(figurePoints(settings.carrierHz, panelState.figure)));
    figureStale = false;
    // Viewers that are gone drop out here, since only those still alive are carried over.
    std::vector<std::weak_ptr<ViewerLink>> alive;
    for (const auto& weak : viewers) {
        if (const auto v = weak.lock()) {
            v->send(text, false);
            if (figure) v->send(figure, true);
            alive.push_back(weak);
        }
    }
    viewers.swap(alive);
}

void Hub::join(const std::shared_ptr<ViewerLink>& viewer) {
    viewers.erase(std::remove_if(viewers.begin(), viewers.end(), [](const auto& w) { return w.expired(); }),
                  viewers.end());
    viewers.push_back(viewer);
    viewer->send(std::make_shared<const std::string>(stateJson(panelState, Clock::now())), false);
    // Sent whatever figureStale says, as a newcomer has no figure yet. The greetings follow the
    // state.
    viewer->send(
        std::make_shared<const std::string>(figureFrame(figurePoints(settings.carrierHz, panelState.figure))), true);
    for (const ViewerPart& part : viewerParts) viewer->send(std::make_shared<const std::string>(part.greeting()), false);
}

// Only join sends greetings, so viewers already connected do not get this part's.
void Hub::addViewerPart(ViewerPart part) { viewerParts.push_back(std::move(part)); }

std::optional<std::string> Hub::readByParts(std::string_view text) {
    for (const ViewerPart& part : viewerParts)
        if (auto read = part.read(text)) return read;
    return std::nullopt;
}

void Hub::tellViewers(std::shared_ptr<const std::string> text) {
    // Expired entries are skipped here and removed by the next join or broadcast.
    for (const auto& weak : viewers)
        if (const auto v = weak.lock()) v->send(text, false);
}

} // namespace panel
