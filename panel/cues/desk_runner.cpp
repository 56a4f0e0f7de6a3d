#include "panel/cues/desk_runner.h"

#include "panel/base/base_constants.h"
#include "panel/cues/cues_constants.h"
#include "panel/cues/cues_file.h"

#include <iostream>

namespace panel {

namespace {

constexpr const char* BOOK = "book";
constexpr const char* CUE_ROW = "cues";

} // namespace

DeskRunner::DeskRunner(boost::asio::io_context& io, bool midi, std::string cuesPath, CueBook book, Hub& hub)
    : cuesPath(std::move(cuesPath)), hub(hub), fadeTimer(io), holdTimer(io),
      writes(io, CUES_WRITE_GAP, [this](const std::string&) { writeBook(); }),
      tells(io, gapFor(DESK_NEWS_PER_SECOND), [this](const std::string&) { tellViewers(); }), retryTimer(io) {
    onDisk = book;
    desk.book = std::move(book);
    desk.midi = midi;
    known = stampOf(this->cuesPath);
    hub.addViewerPart({[this](std::string_view text) { return onViewerMessage(text); },
                       [this] { return cuesJson(desk); }});
    // An input moved from anywhere else (a viewer's slider or pad) leaves a running fade.
    watchId = hub.watch([this](const HubChange& change) {
        if (moving || change.modulated || change.kind != HubChange::Value || !desk.fade.running()) return;
        apply(touched(desk, {change.name}));
    });
}

DeskRunner::~DeskRunner() {
    hub.unwatch(watchId);
    if (bookDirty) writeBook();
}

std::optional<std::string> DeskRunner::onViewerMessage(std::string_view text) {
    const CheckedCue checked = checkCueMessage(text, hub.state().names);
    if (!checked.isCue) return std::nullopt;
    if (!checked.command) return checked.error;
    // A hand edit since is read first, so the change lands on it.
    readIfChanged();
    if (checked.command->kind == CueCommand::Recall) {
        recall(checked.command->n);
        return std::string();
    }
    refresh();
    apply(applyCueCommand(desk, hub.state(), *checked.command, Clock::now()));
    return std::string();
}

void DeskRunner::onMidi(const MidiMessage& message, const std::string& port) {
    const MidiEvent e = decodeMidi(message.bytes.data(), message.size);
    if (e.kind == MidiEvent::ProgramChange) {
        // Taken or refused now; only the recall waits for the beat or the bar.
        bool learnt = false;
        if (const auto cue = takeProgram(desk, message, port, learnt)) {
            recall(*cue);
        } else if (learnt) {
            DeskChange change;
            change.bookChanged = change.shownChanged = true;
            apply(change);
        }
        return;
    }
    refresh();
    apply(applyMidi(desk, hub.state(), message, port, Clock::now()));
    armHold();
}

void DeskRunner::armHold() {
    const auto due = desk.controllers.nextDeadline();
    if (!due || holdDue == due) return;
    holdDue = due;
    holdTimer.expires_at(*due);
    holdTimer.async_wait([this](const boost::system::error_code& ec) {
        if (ec) return;
        holdDue.reset();
        if (drainMidi) drainMidi();
        apply(expireHeld(desk, hub.state(), Clock::now()));
        armHold();
    });
}

void DeskRunner::recall(int n) {
    // The cue asked for, by identity: a delete or a hand edit before the beat does not make it
    // another.
    const auto held = holdRecall(desk, n);
    if (!held) return;
    const auto now = [this, held = *held] {
        refresh();
        std::string dropped;
        apply(recallHeld(desk, hub.state(), held, Clock::now(), dropped));
        if (!dropped.empty()) say(dropped);
    };
    if (tempoSide.whenDue)
        tempoSide.whenDue(now);
    else
        now();
}

void DeskRunner::refresh() {
    if (tempoSide.refresh) tempoSide.refresh(desk);
}

void DeskRunner::keepTempo(double bpm) {
    if (desk.book.bpm == bpm) return;
    desk.book.bpm = bpm;
    bookDirty = true;
    writes.offer(BOOK);
}

void DeskRunner::keepFadeUnit(bool inBeats) {
    if (desk.book.fadeInBeats == inBeats) return;
    desk.book.fadeInBeats = inBeats;
    bookDirty = true;
    writes.offer(BOOK);
    tells.offer(CUE_ROW);
}

void DeskRunner::keepClockPort(const std::optional<std::string>& port) {
    if (desk.book.clockPort == port) return;
    desk.book.clockPort = port;
    bookDirty = true;
    writes.offer(BOOK);
}

void DeskRunner::apply(const DeskChange& change) {
    if (change.lfos && tempoSide.recallLfos) tempoSide.recallLfos(*change.lfos);
    if (change.followers && tempoSide.recallFollowers) tempoSide.recallFollowers(*change.followers);
    if (tempoSide.turnLfo)
        for (const LfoTurn& turn : change.lfoTurns) tempoSide.turnLfo(turn);
    moving = true;
    for (const auto& [input, value] : change.moved) hub.setInput(input, value);
    moving = false;
    if (change.writeOver) {
        writeBook(true);
    } else if (change.bookChanged) {
        bookDirty = true;
        writes.offer(BOOK);
    }
    if (change.shownChanged) tells.offer(CUE_ROW);
    if (change.fadeRuns && !fadeArmed) {
        fadeArmed = true;
        fadeTimer.expires_after(gapFor(SENDS_PER_SECOND));
        fadeTimer.async_wait([this](const boost::system::error_code& ec) {
            fadeArmed = false;
            if (!ec) stepFade();
        });
    }
}

void DeskRunner::stepFade() {
    refresh();
    apply(panel::stepFade(desk, Clock::now()));
}

void DeskRunner::say(const std::string& line) { std::cerr << "zefo-panel: " << line << std::endl; }

DeskRunner::OnDisk DeskRunner::readIfChanged() {
    const FileStamp now = stampOf(cuesPath);
    if (now == known) return notValid ? OnDisk::NotValid : OnDisk::AsKnown;
    known = now;
    // A file gone is written again from the cues here, not read as an empty book.
    if (!now.exists) {
        notValid = false;
        return OnDisk::AsKnown;
    }
    std::string error;
    auto book = loadCueBook(cuesPath, error);
    if (!book) {
        notValid = true;
        desk.fileNote = error + ": the cues here are kept, and nothing is written until it is mended or saved over";
        say(desk.fileNote);
        tells.offer(CUE_ROW);
        return OnDisk::NotValid;
    }
    notValid = false;
    // The edit wins over changes not yet written, but for the tempo's keys it left alone: those
    // are the performer's, still to be written.
    CueBook read = *book;
    const HandEdit edit = mergeTempoKeys(onDisk, desk.book, *book);
    onDisk = std::move(read);
    keepIds(desk.book, *book);
    desk.book = std::move(*book);
    bookDirty = edit.unwritten;
    if (bookDirty) writes.offer(BOOK);
    desk.fileNote.clear();
    say(cuesPath + " changed on disk: read again");
    tells.offer(CUE_ROW);
    if (tempoSide.handEdit) tempoSide.handEdit(edit.changed, desk.book);
    return OnDisk::ReadAgain;
}

void DeskRunner::writeBook(bool over) {
    if (over) {
        notValid = false;
        known = stampOf(cuesPath);
    }
    // Someone else's edit wins over a change not yet written: it is on disk and in the page now.
    if (readIfChanged() != OnDisk::AsKnown) return;
    bookDirty = false;
    std::string error;
    if (writeCueBook(cuesPath, desk.book, error)) {
        known = stampOf(cuesPath);
        onDisk = desk.book;
        if (!desk.fileNote.empty()) {
            desk.fileNote.clear();
            say(cuesPath + ": written");
            tells.offer(CUE_ROW);
        }
        return;
    }
    // Tried again at the next change, about once a second, and at exit, until it takes.
    bookDirty = true;
    const std::string note = "not on disk yet: " + error;
    if (desk.fileNote != note) {
        desk.fileNote = note;
        say(note);
        tells.offer(CUE_ROW);
    }
    if (retryArmed) return;
    retryArmed = true;
    retryTimer.expires_after(CUES_RETRY_EVERY);
    retryTimer.async_wait([this](const boost::system::error_code& ec) {
        retryArmed = false;
        if (!ec && bookDirty) writeBook();
    });
}

void DeskRunner::tellViewers() { hub.tellViewers(std::make_shared<const std::string>(cuesJson(desk))); }

} // namespace panel
