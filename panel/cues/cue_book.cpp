/*
 * Reads, writes and edits the book of cues and bindings. parseCueBook checks the JSON piece by
 * piece through readCue and readBinding and gives back a whole book or none, with the reason in
 * error; cueBookJson writes the same keys back. Cues are numbered from 1 by their place, which
 * shifts when one is deleted, and also carry an id that is not written to the file. After the file
 * was edited by hand, keepIds carries the ids over to the new book and mergeTempoKeys settles
 * tempo, fade unit and clock between the file and the panel.
 */
#include "panel/cues/cue_book.h"

#include "panel/zefo/announcement.h"
#include "panel/cues/fade.h"
#include "panel/tempo/lfo_json.h"
#include "panel/listen/follow_json.h"
#include "panel/zefo/panel_state.h"
#include "panel/cues/cues_constants.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace panel {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Line and column of a byte offset, both from 1, the way an editor counts them.
std::string whereIn(std::string_view text, std::size_t byte) {
    // The offset may lie past the end when the text stops too early, so it is held to the size.
    byte = std::min(byte, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < byte; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    // nlohmann counts the byte it stopped at as read; the fault is at the one before.
    return "line " + std::to_string(line) + ", column " + std::to_string(column > 1 ? column - 1 : 1);
}

// The reason nlohmann gives, without its own prefix and position.
std::string reason(const json::parse_error& e) {
    const std::string what = e.what();
    const auto colon = what.find(": ");
    // The prefix and position end at the first colon and space; a text without one is kept whole.
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

bool finite(const json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// n is the cue's number from 1, used only in messages. The name may be missing, but \"values\"
// must be there, even if empty. Each failure sets error and yields nullopt through the comma
// operator.
std::optional<Cue> readCue(const json& j, std::size_t n, std::string& error) {
    const std::string which = "cue " + std::to_string(n);
    if (!j.is_object()) return error = which + " is not an object", std::nullopt;
    Cue cue;
    if (j.contains("name")) {
        if (!j["name"].is_string()) return error = which + ": the name is not a string", std::nullopt;
        cue.name = j["name"].get<std::string>();
        if (cue.name.size() > MAX_CUE_NAME_BYTES)
            return error = which + ": a name over " + std::to_string(MAX_CUE_NAME_BYTES) + " bytes", std::nullopt;
    }
    if (!j.contains("values") || !j["values"].is_object())
        return error = which + ": \"values\" is not an object of input names to numbers", std::nullopt;
    for (const auto& [name, v] : j["values"].items()) {
        if (!finite(v)) return error = which + ": the value of " + printable(name) + " is not a number", std::nullopt;
        // A finite double can still be beyond a float, as 1e39 is, and converting that would be
        // undefined. Values are not held to the sliders' range here.
        if (std::abs(v.get<double>()) > std::numeric_limits<float>::max())
            return error = which + ": the value of " + printable(name) + " is out of range", std::nullopt;
        cue.values[name] = v.get<float>();
    }
    if (j.contains("lfos")) {
        if (!j["lfos"].is_object()) return error = which + ": \"lfos\" is not an object of input names to LFOs", std::nullopt;
        for (const auto& [name, v] : j["lfos"].items()) {
            tempo::Lfo lfo;
            std::string why, clipped;
            // A hand-edited number out of range is held to it, as the page's would be.
            if (!tempo::readLfo(v, lfo, why, clipped))
                return error = which + ": the LFO of " + printable(name) + ": " + why, std::nullopt;
            cue.lfos[name] = lfo;
        }
    }
    if (j.contains("followers")) {
        if (!j["followers"].is_object())
            return error = which + ": \"followers\" is not an object of input names to followers", std::nullopt;
        for (const auto& [name, v] : j["followers"].items()) {
            hearing::Follower f;
            std::string why, clipped;
            if (!hearing::readFollower(v, f, why, clipped))
                return error = which + ": the follower of " + printable(name) + ": " + why, std::nullopt;
            cue.followers[name] = f;
        }
    }
    return cue;
}

std::optional<Binding> readBinding(const json& j, std::size_t n, std::string& error) {
    const std::string which = "binding " + std::to_string(n);
    // Reads a whole number within lo..hi, and leaves out alone otherwise. The JSON must write it
    // as an integer: 7 passes, 7.0 does not. The range is tested in long long, so a huge number
    // cannot wrap into range when narrowed to int.
    const auto whole = [&](const char* key, int lo, int hi, int& out) {
        if (!j.contains(key) || !j[key].is_number_integer()) return false;
        const auto v = j[key].get<long long>();
        if (v < lo || v > hi) return false;
        out = static_cast<int>(v);
        return true;
    };
    if (!j.is_object()) return error = which + " is not an object", std::nullopt;
    Binding b;
    // Each contains comes before its lookup, because operator[] on a const object must not be
    // asked for a missing key.
    if (!j.contains("input") || !j["input"].is_string() || !j.contains("port") || !j["port"].is_string())
        return error = which + ": \"input\" and \"port\" must be strings", std::nullopt;
    b.input = j["input"].get<std::string>();
    b.port = j["port"].get<std::string>();
    if (!whole("channel", 1, 16, b.channel)) return error = which + ": \"channel\" must be 1 to 16", std::nullopt;
    if (!whole("controller", 0, 127, b.controller))
        return error = which + ": \"controller\" must be 0 to 127", std::nullopt;
    return b;
}

json lfosJson(const std::map<std::string, tempo::Lfo>& lfos) {
    json j = json::object();
    for (const auto& [name, lfo] : lfos) j[name] = tempo::lfoJson(lfo);
    return j;
}

json followersJson(const std::map<std::string, hearing::Follower>& followers) {
    json j = json::object();
    for (const auto& [name, f] : followers) j[name] = hearing::followJson(f);
    return j;
}

} // namespace

namespace {

// Compares what the file would keep and leaves the id out. LFOs and followers are compared by
// their JSON, so two that are written alike count as the same.
bool sameCue(const Cue& a, const Cue& b) {
    return a.name == b.name && a.values == b.values && lfosJson(a.lfos) == lfosJson(b.lfos) &&
           followersJson(a.followers) == followersJson(b.followers);
}

} // namespace

// Counts up from 1, so 0 is left for \"no cue\", and the atomic lets different threads ask without
// getting the same id. Ids hold for one run of the program only.
CueId newCueId() {
    static std::atomic<CueId> last{0};
    return ++last;
}

// Order matters for cues and bindings, and ids do not: a book read back from its own text can
// equal the one in memory. The four-iterator equal also compares the lengths.
bool CueBook::operator==(const CueBook& o) const {
    return fadeSeconds == o.fadeSeconds && bpm == o.bpm && fadeInBeats == o.fadeInBeats && bindings == o.bindings &&
           program == o.program && clockPort == o.clockPort &&
           std::equal(cues.begin(), cues.end(), o.cues.begin(), o.cues.end(), sameCue);
}

std::string cueBookJson(const CueBook& book) {
    // The ordered kind keeps keys as they are added here; plain json would sort them by name.
    ordered_json j;
    j["fade"] = book.fadeSeconds;
    // Optional keys are written only when they say something; without \"fadeUnit\" the fade is
    // read as seconds.
    if (book.fadeInBeats) j["fadeUnit"] = "beats";
    if (book.bpm) j["tempo"] = *book.bpm;
    j["cues"] = ordered_json::array();
    for (const Cue& c : book.cues) {
        ordered_json cue;
        cue["name"] = c.name;
        // Set even when no value follows, since readCue refuses a cue that has no \"values\"
        // object.
        cue["values"] = ordered_json::object();
        for (const auto& [name, v] : c.values) cue["values"][name] = shortest(v);
        if (!c.lfos.empty()) cue["lfos"] = lfosJson(c.lfos);
        if (!c.followers.empty()) cue["followers"] = followersJson(c.followers);
        j["cues"].push_back(cue);
    }
    j["midi"] = ordered_json::array();
    for (const Binding& b : book.bindings)
        j["midi"].push_back({{"input", b.input}, {"port", b.port}, {"channel", b.channel}, {"controller", b.controller}});
    if (book.program) j["program"] = {{"port", book.program->port}, {"channel", book.program->channel}};
    if (book.clockPort) j["clock"] = {{"port", *book.clockPort}};
    // The replace handler writes a substitute for bytes that are not UTF-8, for instance in a
    // port's name, where dump would otherwise throw.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Every key is optional at the top level, and a missing one leaves the book's default. Unknown
// keys are ignored, so they are gone once the book is written again. A number out of range is held
// for the fade and the tempo, but a wrong type fails the whole text.
std::optional<CueBook> parseCueBook(std::string_view text, std::string& error) {
    json j;
    try {
        j = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        error = "not valid JSON at " + whereIn(text, e.byte) + ": " + reason(e);
        return std::nullopt;
    }
    if (!j.is_object()) return error = "not a JSON object", std::nullopt;
    CueBook book;
    if (j.contains("fade")) {
        if (!finite(j["fade"])) return error = "\"fade\" is not a number", std::nullopt;
        book.fadeSeconds = clampFadeSeconds(j["fade"].get<double>());
    }
    if (j.contains("tempo")) {
        if (!finite(j["tempo"])) return error = "\"tempo\" is not a number", std::nullopt;
        book.bpm = tempo::clipBpm(j["tempo"].get<double>()).value;
    }
    if (j.contains("fadeUnit")) {
        // Comparing JSON with a string is also false for other types, so a number or null is
        // refused here without a separate test.
        if (j["fadeUnit"] != "s" && j["fadeUnit"] != "beats") return error = "\"fadeUnit\" is neither \"s\" nor \"beats\"", std::nullopt;
        book.fadeInBeats = j["fadeUnit"] == "beats";
    }
    if (j.contains("cues")) {
        if (!j["cues"].is_array()) return error = "\"cues\" is not a list", std::nullopt;
        // Exactly MAX_CUES are accepted, which matches the limit in saveCue, so a full book can be
        // read back.
        if (j["cues"].size() > MAX_CUES) return error = "more than " + std::to_string(MAX_CUES) + " cues", std::nullopt;
        for (std::size_t i = 0; i < j["cues"].size(); ++i) {
            auto cue = readCue(j["cues"][i], i + 1, error);
            if (!cue) return std::nullopt;
            book.cues.push_back(std::move(*cue));
        }
    }
    if (j.contains("midi")) {
        if (!j["midi"].is_array()) return error = "\"midi\" is not a list", std::nullopt;
        for (std::size_t i = 0; i < j["midi"].size(); ++i) {
            auto b = readBinding(j["midi"][i], i + 1, error);
            if (!b) return std::nullopt;
            // Goes through bind and not push_back, because a book holds at most one binding per
            // input and a hand-edited list may repeat one.
            bind(book, std::move(*b));
        }
    }
    if (j.contains("program")) {
        const json& p = j["program"];
        // The order counts: each test relies on the ones to its left, and the channel is read as a
        // number only once it is known to be an integer.
        if (!p.is_object() || !p.contains("port") || !p["port"].is_string() || !p.contains("channel") ||
            !p["channel"].is_number_integer() || p["channel"].get<long long>() < 1 || p["channel"].get<long long>() > 16)
            return error = "\"program\" must be {\"port\": a name, \"channel\": 1 to 16}", std::nullopt;
        book.program = ProgramSource{p["port"].get<std::string>(), static_cast<int>(p["channel"].get<long long>())};
    }
    if (j.contains("clock")) {
        const json& c = j["clock"];
        if (!c.is_object() || !c.contains("port") || !c["port"].is_string())
            return error = "\"clock\" must be {\"port\": a name}", std::nullopt;
        book.clockPort = c["port"].get<std::string>();
    }
    return book;
}

bool saveCue(CueBook& book, const std::map<std::string, float>& values,
             const std::map<std::string, tempo::Lfo>& lfos, const std::map<std::string, hearing::Follower>& followers) {
    // Tested before anything is built, so a full book is left as it was. The new cue goes last and
    // has no name yet.
    if (book.cues.size() >= MAX_CUES) return false;
    Cue cue;
    cue.values = values;
    cue.lfos = lfos;
    cue.followers = followers;
    book.cues.push_back(std::move(cue));
    return true;
}

// The pointer goes into the cues vector, so it must not be kept across a save or a delete, which
// may move the cues.
const Cue* cueAt(const CueBook& book, int n) {
    if (n < 1 || static_cast<std::size_t>(n) > book.cues.size()) return nullptr;
    return &book.cues[static_cast<std::size_t>(n - 1)];
}

// The number a cue has now, or 0 when it is gone. With ids 4, 5 and 6, deleting cue 1 makes id 6
// cue 2.
int cueNumberOf(const CueBook& book, CueId id) {
    const auto it = std::find_if(book.cues.begin(), book.cues.end(), [id](const Cue& c) { return c.id == id; });
    return it == book.cues.end() ? 0 : static_cast<int>(it - book.cues.begin()) + 1;
}

// Gives each cue in after the id of an equal cue in before, taking each old cue once so that twins
// keep separate ids. If before holds A, B, A with ids 4, 5, 6 and after holds A, A, C, the two As
// get 4 and 6, and C keeps the id it came with. A cue whose name or values were edited matches
// nothing and counts as new.
void keepIds(const CueBook& before, CueBook& after) {
    std::vector<bool> used(before.cues.size(), false);
    for (Cue& cue : after.cues)
        for (std::size_t i = 0; i < before.cues.size(); ++i)
            if (!used[i] && sameCue(before.cues[i], cue)) {
                used[i] = true;
                cue.id = before.cues[i].id;
                break;
            }
}

// A three-way merge, key by key: before is compared with edited to see what the hand changed, and
// panel supplies the rest. edited is altered in place. Say before has 120 and the panel 128: a
// file still at 120 gets 128 and sets unwritten, while a file at 90 keeps 90 and sets changed.bpm.
HandEdit mergeTempoKeys(const CueBook& before, const CueBook& panel, CueBook& edited) {
    HandEdit edit;
    const auto merge = [&edit](auto& now, const auto& ours, bool setAnew, bool& changed) {
        if (setAnew) {
            changed = true;
        } else if (now != ours) {
            now = ours;
            // The merged book now holds a value that the file's text does not.
            edit.unwritten = true;
        }
    };
    // A file without "tempo" is one written before the tempo came, not a tempo taken away.
    merge(edited.bpm, panel.bpm, edited.bpm && edited.bpm != before.bpm, edit.changed.bpm);
    // A missing \"fadeUnit\" reads as seconds, so taking the key out of a file that said beats is
    // a change.
    merge(edited.fadeInBeats, panel.fadeInBeats, edited.fadeInBeats != before.fadeInBeats,
          edit.changed.fadeUnit);
    // No "clock" is any port: a choice of its own.
    merge(edited.clockPort, panel.clockPort, edited.clockPort != before.clockPort,
          edit.changed.clock);
    return edit;
}

bool renameCue(CueBook& book, int n, std::string name) {
    // The name limit is the one readCue applies, so a name accepted here does not make the file
    // unreadable. A longer one is refused, not cut.
    if (!cueAt(book, n) || name.size() > MAX_CUE_NAME_BYTES) return false;
    book.cues[static_cast<std::size_t>(n - 1)].name = std::move(name);
    return true;
}

bool deleteCue(CueBook& book, int n) {
    if (!cueAt(book, n)) return false;
    // Later cues move down by one number; their ids stay, which is how cueNumberOf still finds
    // them.
    book.cues.erase(book.cues.begin() + (n - 1));
    return true;
}

std::string cueLabel(const CueBook& book, int n) {
    const Cue* c = cueAt(book, n);
    std::string label = "cue " + std::to_string(n);
    // A number without a cue still gives \"cue N\", so the label can be used in a message about a
    // missing one.
    if (c && !c->name.empty()) label += " " + c->name;
    return label;
}

} // namespace panel
