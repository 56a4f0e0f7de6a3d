/*
 * Turns viewers' JSON messages and MIDI messages into changes of a CueDesk, and tells the caller
 * in a DeskChange what to move, write or show. checkCueMessage only checks and translates;
 * applyCueCommand then acts on the command, while applyMidi acts on Program Changes and controller
 * moves. Both lead to recallCue, which starts a fade that stepFade carries on with the caller's
 * clock. The desk holds the state they share: the book, the fade, what is being learnt, and the
 * LFOs, followers and centres last told. Changes handed to the caller pass through settled last,
 * so that fading and fadeRuns match the fade after the work is done.
 */
#include "panel/cues/cue_desk.h"

#include "panel/base/base_constants.h"
#include "panel/zefo/command.h"
#include "panel/cues/cues_constants.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace panel {

namespace {

using nlohmann::json;

// Sets isCue with no command: the message was meant for the cues, so the caller reports the error
// and does not try its other reader.
CheckedCue cueError(std::string why) { return {true, std::nullopt, std::move(why)}; }

CheckedCue read(CueCommand::Kind kind, int n = 0, std::string name = "", double seconds = 0) {
    return {true, CueCommand{kind, n, std::move(name), seconds}, ""};
}

// The range is checked on the long long, before narrowing: 4294967297 cast straight to int could
// come out as cue 1. A number written as 2.0 is a float to the JSON library and is refused.
std::optional<int> cueNumber(const json& j) {
    if (!j.contains("n") || !j["n"].is_number_integer()) return std::nullopt;
    const auto n = j["n"].get<long long>();
    if (n < 1 || n > static_cast<long long>(MAX_CUES)) return std::nullopt;
    return static_cast<int>(n);
}

// The viewers see whether a fade runs; it ends by itself, so the change is noticed here, after
// every change, and whether it runs on.
DeskChange settled(CueDesk& desk, DeskChange change) {
    // shownChanged is only ever raised here, so a true set by the caller survives. The flag flips
    // once at a fade's start and once at its end, and the steps between do not count as shown
    // changes.
    if (desk.fading != desk.fade.running()) {
        desk.fading = desk.fade.running();
        change.shownChanged = true;
    }
    change.fadeRuns = desk.fade.running();
    return change;
}

// Under an LFO, the hand's value; else the value shown.
float centreOf(const CueDesk& desk, const PanelState& state, const std::string& name) {
    // A follower counts like an LFO here. An input with either but no centre told yet falls back
    // to the value shown.
    const auto it = desk.centres.find(name);
    return (desk.lfos.count(name) || desk.followers.count(name)) && it != desk.centres.end() ? it->second
                                                                                            : valueOf(state, name);
}

} // namespace

// Splits a target by its tail: "cutoff/lfo/depth" gives input "cutoff" and field "depth". A plain
// input name gives none.
std::optional<LfoKnob> lfoKnobOf(const std::string& target) {
    for (const auto& [tail, field] : {std::pair{"/lfo/depth", "depth"}, std::pair{"/lfo/beats", "beats"},
                                      std::pair{"/follow/amount", "follow.amount"}}) {
        const std::size_t n = std::char_traits<char>::length(tail);
        // Strictly longer than the tail, so a bare "/lfo/depth" is not taken as a knob on an input
        // with no name.
        if (target.size() > n && target.compare(target.size() - n, n, tail) == 0)
            return LfoKnob{target.substr(0, target.size() - n), field};
    }
    return std::nullopt;
}

// For a knob it is the input under it that must be announced, as the knob's own target is not
// looked up.
bool learnable(const std::vector<std::string>& names, const std::string& target) {
    const auto knob = lfoKnobOf(target);
    return announced(names, knob ? knob->input : target);
}

// Has three outcomes: an empty CheckedCue leaves the message to the other reader, an error means a
// cue message that was refused, and a command is ready for applyCueCommand. names are the inputs
// announced now, needed for learn and forget only.
CheckedCue checkCueMessage(std::string_view text, const std::vector<std::string>& names) {
    if (text.size() > MAX_CLIENT_MESSAGE) return {};
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value and is
    // tested on the next line.
    const json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return {};
    if (j.contains("cue")) {
        const json& what = j["cue"];
        if (!what.is_string()) return cueError("a cue command that is not a string");
        const auto& s = what.get_ref<const std::string&>();
        // The size tests make each command exact: {"cue":"save","n":2} falls through to the error
        // at the end of this block, as does a recall with a missing or out of range n.
        if (s == "save" && j.size() == 1) return read(CueCommand::Save);
        if (s == "learn" && j.size() == 1) return read(CueCommand::LearnProgram);
        if (s == "anyport" && j.size() == 1) return read(CueCommand::AnyPort);
        if (s == "writeover" && j.size() == 1) return read(CueCommand::WriteOver);
        const auto n = cueNumber(j);
        if ((s == "recall" || s == "delete") && j.size() == 2 && n)
            return read(s == "recall" ? CueCommand::Recall : CueCommand::Delete, *n);
        if (s == "rename" && j.size() == 3 && n && j.contains("name") && j["name"].is_string()) {
            auto name = j["name"].get<std::string>();
            // Counts bytes, not letters: 64 bytes hold 32 letters of two bytes each.
            if (name.size() > MAX_CUE_NAME_BYTES)
                return cueError("a cue name over " + std::to_string(MAX_CUE_NAME_BYTES) + " bytes");
            // Shown on buttons and kept in a file a person edits: one printable line.
            const auto control = [](unsigned char ch) { return ch < ' ' || ch == 0x7f; };
            // The test takes unsigned char, so the bytes of letters beyond ASCII, 0x80 and up, are
            // not mistaken for values below a space.
            if (std::any_of(name.begin(), name.end(), control)) return cueError("a cue name with control characters");
            return read(CueCommand::Rename, *n, std::move(name));
        }
        return cueError("not a cue command");
    }
    // From here on a message has a single key; with more it is left to the other reader, even when
    // one of them is "fade".
    if (j.size() != 1) return {};
    if (j.contains("fade")) {
        const json& v = j["fade"];
        // is_number comes first because get<double> throws on a string or an object.
        if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0 ||
            v.get<double>() > MAX_FADE_SECONDS)
            return cueError("a fade that is not 0 to " + std::to_string(static_cast<int>(MAX_FADE_SECONDS)) + " s");
        return read(CueCommand::SetFade, 0, "", clampFadeSeconds(v.get<double>()));
    }
    for (const char* key : {"learn", "forget"}) {
        if (!j.contains(key)) continue;
        const json& v = j[key];
        // Null has a meaning for learn only; {"forget":null} goes on to the error below.
        if (v.is_null() && std::string(key) == "learn") return read(CueCommand::StopLearning);
        if (!v.is_string() || !learnable(names, v.get<std::string>()))
            return cueError(std::string("an input to ") + key + " that is not announced");
        return read(std::string(key) == "learn" ? CueCommand::Learn : CueCommand::Forget, 0, v.get<std::string>());
    }
    return {};
}

// Starts a fade from where each input's centre is now to the cue's value, then takes the first
// step at the same now, so the change returned already carries that step's moves. The cue pointer
// points into the book and stays good because nothing here alters the cues.
DeskChange recallCue(CueDesk& desk, const PanelState& state, int n, Clock::time_point now) {
    DeskChange change;
    const Cue* cue = cueAt(desk.book, n);
    if (!cue) return settled(desk, change);
    std::vector<FadeLine> lines;
    // Inputs zefo does not announce now are kept in the cue, and left alone.
    for (const std::string& name : state.names)
        if (const auto it = cue->values.find(name); it != cue->values.end()) {
            // The range is today's, which may be narrower than when the cue was saved: a kept 1.5
            // on an input now 0 to 1 fades to 1.
            const InputRange r = rangeOf(name);
            const float to = std::clamp(it->second, static_cast<float>(r.min), static_cast<float>(r.max));
            lines.push_back({name, centreOf(desk, state, name), to});
        }
    if (desk.book.fadeInBeats)
        desk.fade.startBeats(std::move(lines), clampFadeSeconds(desk.book.fadeSeconds), now);
    else
        desk.fade.start(std::move(lines), fadeLength(desk.book.fadeSeconds), now);
    DeskChange moved = stepFade(desk, now);
    moved.shownChanged = true;
    // Set even when the cue has none: an empty map tells the owner to run no LFOs, whereas an
    // unset optional says nothing about them.
    moved.lfos = cue->lfos;
    moved.followers = cue->followers;
    return moved;
}

// Keeps the id and not just the number. If cue 3 is held and cue 1 is then deleted, the held cue
// is number 2 and recallHeld still finds it.
std::optional<HeldRecall> holdRecall(const CueDesk& desk, int n) {
    const Cue* cue = cueAt(desk.book, n);
    if (!cue) return std::nullopt;
    return HeldRecall{cue->id, n};
}

DeskChange recallHeld(CueDesk& desk, const PanelState& state, const HeldRecall& held, Clock::time_point now,
                      std::string& dropped) {
    dropped.clear();
    // Looked up when the recall is due, since the number may have changed while it waited; 0 means
    // no cue has this id any more.
    const int n = cueNumberOf(desk.book, held.cue);
    if (n == 0) {
        dropped = "cue " + std::to_string(held.asked) + " was deleted before its recall was due: not recalled";
        return settled(desk, {});
    }
    return recallCue(desk, state, n, now);
}

DeskChange stepFade(CueDesk& desk, Clock::time_point now) {
    DeskChange change;
    // desk.bpm is passed at every step, so a fade is stepped with the tempo as last told.
    change.moved = desk.fade.step(now, desk.bpm);
    return settled(desk, std::move(change));
}

// Without the drop, the next step of the fade would move the input away from where the hand put
// it. Inputs not in the list go on fading.
DeskChange touched(CueDesk& desk, const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) desk.fade.drop(input);
    return settled(desk, {});
}

// Expects a command as checkCueMessage makes it; ranges and names are not checked again here.
// Recall returns early with recallCue's own change, and the other kinds share the ending below.
DeskChange applyCueCommand(CueDesk& desk, const PanelState& state, const CueCommand& c, Clock::time_point now) {
    DeskChange change;
    // Cleared before each command, so a refusal is shown only until the next one.
    desk.refused.clear();
    switch (c.kind) {
    case CueCommand::Save: {
        std::map<std::string, float> values;
        std::map<std::string, tempo::Lfo> lfos;
        std::map<std::string, hearing::Follower> followers;
        for (const std::string& name : state.names) {
            // The centre is saved, not the swinging value: an input swinging about 0.5 and now at
            // 0.7 is kept as 0.5, and its LFO is stored alongside.
            values[name] = centreOf(desk, state, name);
            if (const auto it = desk.lfos.find(name); it != desk.lfos.end()) lfos.emplace(name, it->second);
            if (const auto it = desk.followers.find(name); it != desk.followers.end()) followers.emplace(name, it->second);
        }
        change.bookChanged = saveCue(desk.book, values, lfos, followers);
        if (!change.bookChanged)
            desk.refused = "not saved: the book holds " + std::to_string(MAX_CUES) + " cues; delete one first";
        break;
    }
    // Both flags are needed: bookChanged asks for a write, and writeOver lets it replace a file
    // that is not valid.
    case CueCommand::WriteOver: change.bookChanged = change.writeOver = true; break;
    case CueCommand::Recall: return recallCue(desk, state, c.n, now);
    case CueCommand::Rename: change.bookChanged = renameCue(desk.book, c.n, c.name); break;
    case CueCommand::Delete: change.bookChanged = deleteCue(desk.book, c.n); break;
    case CueCommand::SetFade:
        // Compared before it is assigned, so the same length sent twice does not cause a second
        // write.
        change.bookChanged = desk.book.fadeSeconds != c.seconds;
        desk.book.fadeSeconds = c.seconds;
        break;
    case CueCommand::Learn:
        if (desk.midi) desk.learning = c.name;
        break;
    case CueCommand::StopLearning:
        desk.learning.reset();
        desk.learningProgram = false;
        break;
    // A toggle: asking again while it waits calls it off. Without MIDI it stays false.
    case CueCommand::LearnProgram: desk.learningProgram = desk.midi && !desk.learningProgram; break;
    case CueCommand::AnyPort:
        change.bookChanged = desk.book.program.has_value();
        desk.book.program.reset();
        break;
    case CueCommand::Forget:
        change.bookChanged = forget(desk.book, c.name);
        // Forgetting the input that is being learnt also stops the learning; otherwise the next
        // controller move would bind it again.
        if (desk.learning == c.name) desk.learning.reset();
        break;
    }
    change.shownChanged = true;
    return settled(desk, std::move(change));
}

namespace {

// A controller's move from the named port: learnt, or moving the inputs bound to it.
DeskChange moveController(CueDesk& desk, const PanelState& state, const std::string& port, int channel,
                          const ControllerMove& move) {
    DeskChange change;
    // While an input is being learnt, the move is used up by the learning and moves nothing,
    // whatever is already bound to that controller.
    if (desk.learning) {
        if (learnable(state.names, *desk.learning)) {
            bind(desk.book, {*desk.learning, port, channel, move.controller});
            change.bookChanged = change.shownChanged = true;
        }
        desk.learning.reset();
        return change;
    }
    // One controller may be bound to several inputs, and each is scaled to its own range.
    for (const std::string& input : boundInputs(desk.book.bindings, port, channel, move.controller)) {
        if (const auto knob = lfoKnobOf(input)) {
            // A knob gives a share from 0 to 1 and not a value; the LFO's owner works out the
            // depth or length from it.
            if (announced(state.names, knob->input))
                change.lfoTurns.push_back({*knob, valueOnRange(move.value, move.steps, {"", "", 0, 1})});
            continue;
        }
        if (!announced(state.names, input)) continue;
        // A controller counts as a hand, as in touched: the input leaves the fade so that the two
        // do not pull against each other.
        desk.fade.drop(input);
        change.moved.emplace_back(input, valueOnRange(move.value, move.steps, rangeOf(input)));
    }
    return change;
}

// Joins only the fields moveController can set. The others stay at their defaults, and fadeRuns is
// filled in by settled at the end.
void add(DeskChange& to, DeskChange from) {
    for (auto& m : from.moved) to.moved.push_back(std::move(m));
    for (auto& t : from.lfoTurns) to.lfoTurns.push_back(std::move(t));
    to.bookChanged = to.bookChanged || from.bookChanged;
    to.shownChanged = to.shownChanged || from.shownChanged;
}

} // namespace

std::optional<int> takeProgram(CueDesk& desk, const MidiMessage& message, const std::string& port, bool& learnt) {
    learnt = false;
    const MidiEvent e = decodeMidi(message.bytes.data(), message.size);
    if (port.empty() || e.kind != MidiEvent::ProgramChange) return std::nullopt;
    // The message that chooses the port and channel does not recall a cue as well.
    if (desk.learningProgram) {
        desk.learningProgram = false;
        desk.book.program = ProgramSource{port, e.channel};
        learnt = true;
        return std::nullopt;
    }
    if (!programCounts(desk.book.program, port, e.channel) ||
        sameProgramAgain(desk.lastProgram, message.port, e.channel, e.number, message.at))
        return std::nullopt;
    // Written only for a Program Change that counted, so a repeat is compared with the last one
    // taken and not with another repeat.
    desk.lastProgram = {message.port, e.channel, e.number, message.at};
    return cueOfProgram(e.number);
}

// port is the label that bindings and the program source are kept by; message.port is the port
// manager's number, by which the controller reader keeps its state.
DeskChange applyMidi(CueDesk& desk, const PanelState& state, const MidiMessage& message, const std::string& port,
                     Clock::time_point now) {
    const MidiEvent e = decodeMidi(message.bytes.data(), message.size);
    if (port.empty()) return settled(desk, {});
    if (e.kind == MidiEvent::ProgramChange) {
        bool learnt = false;
        if (const auto cue = takeProgram(desk, message, port, learnt)) return recallCue(desk, state, *cue, now);
        DeskChange change;
        change.bookChanged = change.shownChanged = learnt;
        return settled(desk, std::move(change));
    }
    if (e.kind != MidiEvent::ControlChange) return settled(desk, {});
    // Remembered before the feed, so that a move the reader holds back can be given its label
    // later, in expireHeld.
    desk.portLabels[message.port] = port;
    const auto move = desk.controllers.feed(message.port, e.channel, e.number, e.value, message.at);
    // Nothing yet may mean that a high half is waiting for its low half; expireHeld passes it on
    // if that does not come.
    if (!move) return settled(desk, {});
    return settled(desk, moveController(desk, state, port, e.channel, *move));
}

// Held moves go through moveController like live ones, so one of them can also be the move that is
// learnt. All are joined into one change and settled once.
DeskChange expireHeld(CueDesk& desk, const PanelState& state, Clock::time_point now) {
    DeskChange change;
    for (const HeldMove& h : desk.controllers.expire(now))
        if (const auto it = desk.portLabels.find(h.port); it != desk.portLabels.end())
            add(change, moveController(desk, state, it->second, h.channel, h.move));
    return settled(desk, std::move(change));
}

std::string cuesJson(const CueDesk& desk) {
    json j;
    j["type"] = "cues";
    j["cues"] = json::array();
    // Labels count cues from 1, so cues[0] is cue 1.
    for (std::size_t i = 0; i < desk.book.cues.size(); ++i)
        j["cues"].push_back({{"label", cueLabel(desk.book, static_cast<int>(i + 1))}, {"name", desk.book.cues[i].name}});
    j["fade"] = desk.book.fadeSeconds;
    j["fadeUnit"] = desk.book.fadeInBeats ? "beats" : "s";
    j["fading"] = desk.fade.running();
    j["midi"] = desk.midi;
    j["learning"] = desk.learning ? json(*desk.learning) : json(nullptr);
    j["refused"] = desk.refused;
    j["file"] = desk.fileNote;
    j["learningProgram"] = desk.learningProgram;
    j["program"] = desk.book.program ? json(programText(*desk.book.program)) : json(nullptr);
    j["bindings"] = json::object();
    for (const Binding& b : desk.book.bindings) j["bindings"][b.input] = bindingText(b);
    // The replace handler puts a substitute character where text is not valid UTF-8; by default
    // dump would throw on it.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace panel
