#include "desk_runner.h"

#include "cues_file.h"
#include "panel_constants.h"

#include <iostream>

namespace panel {

namespace {

constexpr const char* BOOK = "book";
constexpr const char* CUE_ROW = "cues";

} // namespace

DeskRunner::DeskRunner(boost::asio::io_context& io, const Options& options, std::string cuesPath, CueBook book,
                       PanelState& state, DeskOutlets outlets)
    : cuesPath(std::move(cuesPath)), state(state), outlets(std::move(outlets)), fadeTimer(io), writeTimer(io),
      tellTimer(io), writes(CUES_WRITE_GAP), tells(gapFor(FIGURES_PER_SECOND)) {
    desk.book = std::move(book);
    desk.midi = options.midi;
    if (options.midi)
        midi = std::make_unique<MidiInputs>(io, std::cout, [this](const MidiMessage& m) { onMidi(m); });
}

DeskRunner::~DeskRunner() {
    if (bookDirty) writeBook();
}

bool DeskRunner::onViewerMessage(std::string_view text, std::string& error) {
    const CheckedCue checked = checkCueMessage(text, state.names);
    if (!checked.isCue) return false;
    if (!checked.command) {
        error = checked.error;
        return true;
    }
    apply(applyCueCommand(desk, state, *checked.command, Clock::now()));
    return true;
}

void DeskRunner::touched(const std::string& control) {
    const bool was = desk.fade.running();
    panel::touched(desk, inputsOf(control));
    if (was && !desk.fade.running()) apply({});
}

std::string DeskRunner::shown() const { return cuesJson(desk); }

void DeskRunner::onMidi(const MidiMessage& message) {
    apply(applyMidi(desk, state, message, midi ? midi->portName(message.port) : "", Clock::now()));
}

void DeskRunner::apply(const DeskChange& change) {
    for (const std::string& input : change.moved) outlets.move(input);
    if (!change.moved.empty()) outlets.valuesShown();
    if (change.bookChanged) {
        bookDirty = true;
        if (writes.offer(BOOK, Clock::now())) {
            writeBook();
        } else if (const auto due = writes.nextDue()) {
            writeTimer.expires_at(*due);
            writeTimer.async_wait([this](const boost::system::error_code& ec) {
                if (!ec && !writes.takeDue(Clock::now()).empty()) writeBook();
            });
        }
    }
    const bool fadeShown = desk.fading != desk.fade.running();
    desk.fading = desk.fade.running();
    if (change.shownChanged || fadeShown) {
        if (tells.offer(CUE_ROW, Clock::now())) {
            tellViewers();
        } else if (const auto due = tells.nextDue()) {
            tellTimer.expires_at(*due);
            tellTimer.async_wait([this](const boost::system::error_code& ec) {
                if (!ec && !tells.takeDue(Clock::now()).empty()) tellViewers();
            });
        }
    }
    if (desk.fade.running() && !fadeArmed) {
        fadeArmed = true;
        fadeTimer.expires_after(gapFor(SENDS_PER_SECOND));
        fadeTimer.async_wait([this](const boost::system::error_code& ec) {
            fadeArmed = false;
            if (!ec) stepFade();
        });
    }
}

void DeskRunner::stepFade() { apply(panel::stepFade(desk, state, Clock::now())); }

void DeskRunner::writeBook() {
    bookDirty = false;
    std::string error;
    if (!writeCueBook(cuesPath, desk.book, error)) std::cerr << "zefo-panel: " << error << std::endl;
}

void DeskRunner::tellViewers() { outlets.tell(std::make_shared<const std::string>(cuesJson(desk))); }

} // namespace panel
