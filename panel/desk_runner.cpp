/*
 * Joins the cue desk to the hub, the MIDI ports, the cues file and the viewers. Viewer messages,
 * MIDI and fade steps each produce a DeskChange, and apply carries it out: inputs move first, then
 * the file write and the viewers' news are paced, then the next fade step is armed. All of it
 * shares the one desk, so it relies on running on a single thread.
 */
#include "desk_runner.h"

#include "cues_file.h"
#include "panel_constants.h"

#include <iostream>

namespace panel {

namespace {

constexpr const char* BOOK = "book";
constexpr const char* CUE_ROW = "cues";

// Does it now when the pacer allows, else once when it falls due; later asks meanwhile fold into
// that one.
template <typename Action>
void paced(SendPacer& pacer, boost::asio::steady_timer& timer, const char* what, Action action) {
    if (pacer.offer(what, Clock::now())) {
        action();
        return;
    }
    const auto due = pacer.nextDue();
    if (!due) return;
    // Setting the expiry cancels a wait already pending. Its handler gets an error and does
    // nothing, so several asks end in one action.
    timer.expires_at(*due);
    timer.async_wait([&pacer, action](const boost::system::error_code& ec) {
        if (!ec && !pacer.takeDue(Clock::now()).empty()) action();
    });
}

} // namespace

DeskRunner::DeskRunner(boost::asio::io_context& io, const Options& options, std::string cuesPath, CueBook book,
                       Hub& hub)
    : cuesPath(std::move(cuesPath)), hub(hub), fadeTimer(io), writeTimer(io), tellTimer(io), writes(CUES_WRITE_GAP),
      tells(gapFor(FIGURES_PER_SECOND)) {
    desk.book = std::move(book);
    desk.midi = options.midi;
    hub.addViewerPart({[this](std::string_view text) { return onViewerMessage(text); },
                       [this] { return cuesJson(desk); }});
    // An input moved from anywhere else (a viewer's slider or pad) leaves a running fade.
    watchId = hub.watch([this](const HubChange& change) {
        // Without the moving check the desk's own fade steps would come back here as touches and
        // take their inputs out of the fade.
        if (moving || change.kind != HubChange::Value || !desk.fade.running()) return;
        touched(desk, {change.name});
        // An empty change is enough when the last line has left: apply sees that the fade stopped
        // and tells the viewers.
        if (!desk.fade.running()) apply({});
    });
    if (options.midi)
        midi = std::make_unique<MidiInputs>(io, std::cout, [this](const MidiMessage& m) { onMidi(m); });
}

DeskRunner::~DeskRunner() {
    hub.unwatch(watchId);
    if (bookDirty) writeBook();
}

std::optional<std::string> DeskRunner::onViewerMessage(std::string_view text) {
    const CheckedCue checked = checkCueMessage(text, hub.state().names);
    // No value means the message is not about cues; an empty string means it was taken, any other
    // text is the error.
    if (!checked.isCue) return std::nullopt;
    if (!checked.command) return checked.error;
    apply(applyCueCommand(desk, hub.state(), *checked.command, Clock::now()));
    return std::string();
}

void DeskRunner::onMidi(const MidiMessage& message) {
    apply(applyMidi(desk, hub.state(), message, midi ? midi->portName(message.port) : "", Clock::now()));
}

void DeskRunner::apply(const DeskChange& change) {
    moving = true;
    for (const auto& [input, value] : change.moved) hub.setInput(input, value);
    moving = false;
    if (change.bookChanged) {
        bookDirty = true;
        paced(writes, writeTimer, BOOK, [this] { writeBook(); });
    }
    // desk.fading still holds the state at the last apply, so a fade's start or end is shown even
    // when shownChanged is false.
    const bool fadeShown = desk.fading != desk.fade.running();
    desk.fading = desk.fade.running();
    if (change.shownChanged || fadeShown) {
        paced(tells, tellTimer, CUE_ROW, [this] { tellViewers(); });
    }
    // One wait at a time. Its step comes back through apply, which arms the next until no line is
    // left.
    if (desk.fade.running() && !fadeArmed) {
        fadeArmed = true;
        fadeTimer.expires_after(gapFor(SENDS_PER_SECOND));
        fadeTimer.async_wait([this](const boost::system::error_code& ec) {
            fadeArmed = false;
            if (!ec) stepFade();
        });
    }
}

void DeskRunner::stepFade() { apply(panel::stepFade(desk, Clock::now())); }

void DeskRunner::writeBook() {
    bookDirty = false;
    std::string error;
    if (!writeCueBook(cuesPath, desk.book, error)) std::cerr << "zefo-panel: " << error << std::endl;
}

void DeskRunner::tellViewers() { hub.tellViewers(std::make_shared<const std::string>(cuesJson(desk))); }

} // namespace panel
