/*
 * Translates between the tempo's text messages and its commands and state. checkTempoMessage reads
 * a JSON message into a TempoCommand, and tempoMessageOf rewrites an OSC write as the same kind of
 * JSON, so one check can serve both. tempoAsked, lfoSet and followerSet work out what a change
 * means for the tempo or for an input's value, while the JSON builders describe the current state.
 * Nothing is remembered here between calls: the taps, centres and maps belong to the caller.
 */
#include "panel/tempo/desk/tempo_desk.h"

#include "panel/zefo/announcement.h"
#include "panel/zefo/command.h"
#include "panel/tempo/lfo_json.h"
#include "panel/listen/follow_json.h"
#include "panel/tempo/tempo_constants.h"
#include "panel/base/base_constants.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <sstream>

namespace panel {

namespace {

using nlohmann::json;

// The leading true marks the text as a tempo message, though a refused one; text that is none gets
// {} from checkTempoMessage.
CheckedTempo tempoError(std::string why) { return {true, std::nullopt, std::move(why), ""}; }

// clipped is a note that a value was held to its range; the command goes through all the same.
CheckedTempo taken(TempoCommand command, std::string clipped = "") {
    return {true, std::move(command), "", std::move(clipped)};
}

} // namespace

CheckedTempo checkTempoMessage(std::string_view text, const std::vector<std::string>& names,
                               const std::map<std::string, tempo::Lfo>& lfos,
                               const std::map<std::string, hearing::Follower>& followers) {
    if (text.size() > MAX_CLIENT_MESSAGE) return {};
    // With exceptions turned off, malformed text comes back as a discarded value instead of a
    // throw.
    const json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return {};
    TempoCommand c;
    // follow and lfo are looked for before the one-key rule further down, as their fields sit
    // beside the input's name. If both keys are present, follow wins and lfo is left among the
    // fields given to readFollower.
    if (j.contains("follow")) {
        // The string test has to come first: get<std::string> throws on any other type.
        if (!j["follow"].is_string() || !announced(names, j["follow"].get<std::string>()))
            return tempoError("a follower on an input that is not announced");
        c.kind = TempoCommand::SetFollower;
        c.input = j["follow"].get<std::string>();
        // Starts from the follower already on the input, so whatever readFollower leaves alone
        // keeps its present value. An input without one starts from the defaults.
        if (const auto it = followers.find(c.input); it != followers.end()) c.follower = it->second;
        // The input's name is taken out of a copy, so it is not read as a field of the follower.
        json fields = j;
        fields.erase("follow");
        std::string error, clipped;
        if (!hearing::readFollower(fields, c.follower, error, clipped)) return tempoError(error);
        return taken(std::move(c), clipped.empty() ? "" : "follower on " + c.input + ": " + clipped);
    }
    if (j.contains("lfo")) {
        if (!j["lfo"].is_string() || !announced(names, j["lfo"].get<std::string>()))
            return tempoError("an LFO on an input that is not announced");
        c.kind = TempoCommand::SetLfo;
        c.input = j["lfo"].get<std::string>();
        // As with followers, the message is read over the LFO already there.
        if (const auto it = lfos.find(c.input); it != lfos.end()) c.lfo = it->second;
        json fields = j;
        fields.erase("lfo");
        std::string error, clipped;
        if (!tempo::readLfo(fields, c.lfo, error, clipped)) return tempoError(error);
        return taken(std::move(c), clipped.empty() ? "" : "LFO on " + c.input + ": " + clipped);
    }
    // From here on a message is one key and its value: a tempo and a tap sent together count as
    // neither and give {}.
    if (j.size() != 1) return {};
    if (j.contains("tempo")) {
        const json& v = j["tempo"];
        if (!v.is_number()) return tempoError("a tempo that is not a number");
        // A tempo out of range is held, not refused: with a top of 300, asking for 1000 sets 300
        // and the note reads "tempo 1000 held to 300 BPM". No kind is set on this path, so it
        // relies on TempoCommand starting out as SetTempo.
        const tempo::Clipped bpm = tempo::clipBpm(v.get<double>());
        c.bpm = bpm.value;
        std::ostringstream said;
        if (bpm.clipped) said << "tempo " << v.get<double>() << " held to " << bpm.value << " BPM";
        return taken(c, said.str());
    }
    if (j.contains("tap")) {
        // json compares types as well as values, so 1 or the string "true" is refused.
        if (j["tap"] != true) return tempoError("a tap that is not true");
        c.kind = TempoCommand::Tap;
        return taken(c);
    }
    if (j.contains("quantize")) {
        c.kind = TempoCommand::SetQuantize;
        // The type test guards get_ref, which throws when the value is not a string.
        if (!j["quantize"].is_string() ||
            !tempo::quantizeFromName(j["quantize"].get_ref<const std::string&>().c_str(), c.quantize))
            return tempoError("a recall start that is none of now, beat, bar");
        return taken(c);
    }
    if (j.contains("clock")) {
        const json& v = j["clock"];
        // Comparing with a literal is simply false for a number, null or object, so those end in
        // the error below without a type test.
        if (v == "learn") c.kind = TempoCommand::LearnClock;
        else if (v == "stop") c.kind = TempoCommand::StopLearningClock;
        else if (v == "anyport") c.kind = TempoCommand::AnyClockPort;
        else return tempoError("a clock command that is none of learn, stop, anyport");
        return taken(c);
    }
    if (j.contains("fadeUnit")) {
        c.kind = TempoCommand::SetFadeUnit;
        const json& v = j["fadeUnit"];
        if (v != "s" && v != "beats") return tempoError("a fade unit that is neither s nor beats");
        c.fadeInBeats = v == "beats";
        return taken(c);
    }
    // A single unknown key is not an error, just not a tempo message.
    return {};
}

// The first value returned says the change was refused, the second is the tempo to set. Commands
// that do not touch the tempo give {}, and so in effect does the first tap of a count, which has
// no tempo yet.
TempoAsked tempoAsked(const TempoCommand& command, bool writable, tempo::TapTempo& taps, double seconds) {
    if (command.kind != TempoCommand::SetTempo && command.kind != TempoCommand::Tap) return {};
    // Tested before the tap is taken, so a refused tap does not enter the count.
    if (!writable) return {true, std::nullopt};
    if (command.kind == TempoCommand::Tap) return {false, taps.tap(seconds)};
    // Clipped here too, so the range holds for a command that did not pass through
    // checkTempoMessage.
    return {false, tempo::clipBpm(command.bpm).value};
}

// An LFO at depth 0 stays in the map with its other settings but counts as off.
bool lfoOn(const LfoCentres& lfos, const std::string& input) {
    const auto it = lfos.running.find(input);
    return it != lfos.running.end() && it->second.depth > 0;
}

// A negative amount inverts the swing, so the test is for anything but 0, not for above 0.
bool followerOn(const LfoCentres& lfos, const std::string& input) {
    const auto it = lfos.followers.find(input);
    return it != lfos.followers.end() && it->second.amount != 0;
}

// The centre is stored even when nothing swings the input, so an LFO or follower set later starts
// from the hand's last value. The result tells the caller whether something is moving the input
// now.
bool handMoved(LfoCentres& lfos, const std::string& input, float value) {
    lfos.centres[input] = value;
    return lfoOn(lfos, input) || followerOn(lfos, input);
}

// Returns the centre only when this change stops the last thing moving the input, so that the
// caller can put the input back there. Taking the depth from 0.5 to 0 with no follower on returns
// it; with a follower still on, or with the LFO already at 0, nothing is returned.
std::optional<float> lfoSet(LfoCentres& lfos, const std::string& input, const tempo::Lfo& lfo, float shown) {
    // Has to be read before the map is written, or the old state is lost.
    const bool was = lfoOn(lfos, input) || followerOn(lfos, input);
    // Until the hand moves it, the value shown when the LFO first came is where it swings about.
    const float centre = lfos.centres.emplace(input, shown).first->second;
    lfos.running[input] = lfo;
    if (was && !lfoOn(lfos, input) && !followerOn(lfos, input)) return centre;
    return std::nullopt;
}

std::optional<float> followerSet(LfoCentres& lfos, const std::string& input, const hearing::Follower& follower,
                                 float shown) {
    const bool was = lfoOn(lfos, input) || followerOn(lfos, input);
    // An input has one centre for its LFO and its follower: emplace leaves alone a centre that the
    // LFO or the hand has already set.
    const float centre = lfos.centres.emplace(input, shown).first->second;
    lfos.followers[input] = follower;
    if (was && !lfoOn(lfos, input) && !followerOn(lfos, input)) return centre;
    return std::nullopt;
}

// Being in either map is enough here, even at depth or amount 0, unlike in lfoOn and followerOn.
// With no entry in either, the shown value wins over a centre left by handMoved.
float lfoCentre(const LfoCentres& lfos, const std::string& input, float shown) {
    const auto it = lfos.centres.find(input);
    return it != lfos.centres.end() && (lfos.running.count(input) || lfos.followers.count(input)) ? it->second : shown;
}

double noteLengthAt(double share) {
    constexpr std::size_t n = std::size(tempo::LFO_NOTE_LENGTHS);
    // Maps a share of 0 to 1 onto the table's places: with 9 lengths, 0.3 gives 0.3 * 8 = 2.4 and
    // so place 2. NaN would pass through clamp and make a meaningless index, so it is replaced by
    // 0 first, and so is infinity.
    const double along = std::clamp(std::isfinite(share) ? share : 0.0, 0.0, 1.0) * (n - 1);
    return tempo::LFO_NOTE_LENGTHS[static_cast<std::size_t>(std::lround(along))];
}

std::string tempoJson(const TempoView& view, const std::map<std::string, tempo::Lfo>& lfos,
                      const std::map<std::string, hearing::Follower>& followers) {
    json j;
    j["type"] = "tempo";
    j["bpm"] = view.bpm;
    j["source"] = view.source;
    j["writable"] = view.writable;
    j["link"] = view.link;
    j["peers"] = view.peers;
    // Kept to thousandths of a beat: 2.34567 goes out as 2.346.
    j["barBeat"] = std::round(view.barBeat * 1000) / 1000;
    j["quantize"] = tempo::quantizeName(view.quantize);
    j["fadeUnit"] = view.fadeInBeats ? "beats" : "s";
    // An empty clockPort goes out as null, not as an empty string.
    j["clock"] = {{"midi", view.midi}, {"learning", view.clockLearning},
                  {"port", view.clockPort.empty() ? json(nullptr) : json(view.clockPort)}};
    // Made an object up front, so that with no LFOs the key is still there and holds {}.
    j["lfos"] = json::object();
    for (const auto& [input, lfo] : lfos) j["lfos"][input] = tempo::lfoJson(lfo);
    j["listening"] = view.listening;
    j["followers"] = json::object();
    for (const auto& [input, f] : followers) j["followers"][input] = hearing::followJson(f);
    // Names can hold bytes that are not valid UTF-8; dump throws on those by default, while
    // replace puts a substitute character in their place.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string levelsJson(const hearing::Levels& levels, const std::map<std::string, double>& swings) {
    json j;
    j["type"] = "levels";
    // A level is told apart only by its place, so the order in Levels is part of the message.
    j["levels"] = json::array();
    // A tenth of a dB is finer than a meter shows.
    for (const float db : levels) j["levels"].push_back(std::round(db * 10) / 10);
    j["swings"] = json::object();
    for (const auto& [input, swing] : swings) j["swings"][input] = std::round(swing * 1000) / 1000;
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// The closing slash of the two prefixes keeps an address such as /zefo/lfos from matching in
// tempoAddress. It is cut off again where a folder's own path is written.
constexpr const char* TEMPO_PATH = "/zefo/tempo";
constexpr const char* LFO_PATH = "/zefo/lfo/";
constexpr const char* FOLLOW_PATH = "/zefo/follow/";

// In OSCQuery an access of 1 is read only, 3 is read and write, and 0 is a folder without a value.
// json::array is spelled out because braces around a single value may collapse into the value
// itself, and VALUE has to be an array.
json numberNode(const std::string& path, double value, double low, double high, int access, const char* about) {
    return {{"FULL_PATH", path},
            {"TYPE", "f"},
            {"VALUE", json::array({value})},
            {"RANGE", json::array({json{{"MIN", low}, {"MAX", high}}})},
            {"CLIPMODE", "both"},
            {"ACCESS", access},
            {"DESCRIPTION", about}};
}

} // namespace

std::string tempoNodesJson(const TempoView& view, const std::map<std::string, tempo::Lfo>& lfos,
                           const std::vector<std::string>& names,
                           const std::map<std::string, hearing::Follower>& followers) {
    json nodes;
    // While the tempo is not writable the node stays visible but drops to read only.
    nodes["tempo"] = numberNode(TEMPO_PATH, view.bpm, tempo::MIN_BPM, tempo::MAX_BPM, view.writable ? 3 : 1,
                                "the tempo in BPM");
    json inputs = json::object();
    // Goes by the announced names, not by the map: an input without an LFO shows the defaults and
    // can be written to, and an LFO on an input that is not announced is left out.
    for (const std::string& name : names) {
        const auto it = lfos.find(name);
        const tempo::Lfo lfo = it == lfos.end() ? tempo::Lfo{} : it->second;
        const std::string at = LFO_PATH + name + "/";
        json shapes = json::array();
        // Written out by hand, so a new Shape has to be added here before tools can offer it.
        for (const auto shape : {tempo::Shape::Sine, tempo::Shape::Triangle, tempo::Shape::RampUp,
                                 tempo::Shape::RampDown, tempo::Shape::Square, tempo::Shape::SampleHold})
            shapes.push_back(tempo::shapeName(shape));
        json contents;
        contents["shape"] = {{"FULL_PATH", at + "shape"}, {"TYPE", "s"}, {"VALUE", json::array({tempo::shapeName(lfo.shape)})},
                             {"RANGE", json::array({json{{"VALS", shapes}}})}, {"ACCESS", 3}, {"DESCRIPTION", "the LFO's shape"}};
        contents["beats"] = numberNode(at + "beats", lfo.beats, tempo::LFO_MIN_BEATS, tempo::LFO_MAX_BEATS, 3,
                                       "a cycle's length in beats");
        contents["depth"] = numberNode(at + "depth", lfo.depth, 0, 1, 3, "the swing as a share of the input's range");
        contents["phase"] = numberNode(at + "phase", lfo.phase, 0, 1, 3, "a share of a cycle");
        // The path without its last slash: /zefo/lfo/x/ becomes /zefo/lfo/x.
        inputs[name] = {{"FULL_PATH", at.substr(0, at.size() - 1)}, {"ACCESS", 0}, {"DESCRIPTION", "the LFO on " + name},
                        {"CONTENTS", contents}};
    }
    const std::string lfoPath(LFO_PATH);
    nodes["lfo"] = {{"FULL_PATH", lfoPath.substr(0, lfoPath.size() - 1)}, {"ACCESS", 0},
                    {"DESCRIPTION", "an LFO on each input"}, {"CONTENTS", inputs}};
    json following = json::object();
    // The same walk for followers, with default settings for an input that has none.
    for (const std::string& name : names) {
        const auto it = followers.find(name);
        const hearing::Follower f = it == followers.end() ? hearing::Follower{} : it->second;
        const std::string at = FOLLOW_PATH + name + "/";
        json contents;
        // The names listed have to match what bandName returns, or VALUE would fall outside its
        // own RANGE.
        contents["band"] = {{"FULL_PATH", at + "band"}, {"TYPE", "s"}, {"VALUE", json::array({hearing::bandName(f.band)})},
                            {"RANGE", json::array({json{{"VALS", {"all", "low", "mid", "high"}}}})}, {"ACCESS", 3},
                            {"DESCRIPTION", "the band heard: the whole sound, or its low, mid or high band"}};
        contents["amount"] = numberNode(at + "amount", f.amount, hearing::MIN_AMOUNT, hearing::MAX_AMOUNT, 3,
                                        "the swing at full level as a share of the input's range, negative to invert");
        contents["floor"] = numberNode(at + "floor", f.floorDb, hearing::MIN_DB, hearing::MAX_DB, 3,
                                       "the level in dB that moves nothing");
        contents["ceiling"] = numberNode(at + "ceiling", f.ceilingDb, hearing::MIN_DB, hearing::MAX_DB, 3,
                                         "the level in dB that moves all the amount");
        contents["attack"] = numberNode(at + "attack", f.attackMs, hearing::MIN_MS, hearing::MAX_ATTACK_MS, 3,
                                        "the rise's time in ms");
        contents["release"] = numberNode(at + "release", f.releaseMs, hearing::MIN_MS, hearing::MAX_RELEASE_MS, 3,
                                         "the fall's time in ms");
        following[name] = {{"FULL_PATH", at.substr(0, at.size() - 1)}, {"ACCESS", 0},
                           {"DESCRIPTION", "the follower on " + name}, {"CONTENTS", contents}};
    }
    const std::string followPath(FOLLOW_PATH);
    nodes["follow"] = {{"FULL_PATH", followPath.substr(0, followPath.size() - 1)}, {"ACCESS", 0},
                       {"DESCRIPTION", "an envelope follower on each input, from the sound heard"},
                       {"CONTENTS", following}};
    return nodes.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Tests the prefix only; whether the input and field exist is left to tempoMessageOf and
// checkTempoMessage.
bool tempoAddress(const std::string& address) {
    return address == TEMPO_PATH || address.rfind(LFO_PATH, 0) == 0 || address.rfind(FOLLOW_PATH, 0) == 0;
}

// Gives the JSON for one write, or none with error set. It checks the field and the argument's
// type; the input's name and the value's range are left to checkTempoMessage.
std::optional<std::string> tempoMessageOf(const ofxOscMessage& m, std::string& error) {
    const std::string address = m.getAddress();
    // Any number of arguments but one becomes OFXOSC_TYPE_NONE, which then fails each type test
    // below.
    const ofxOscArgType type = m.getNumArgs() == 1 ? m.getArgType(0) : OFXOSC_TYPE_NONE;
    // Whole numbers sent as int32 pass as well as floats; other number types do not.
    const bool number = type == OFXOSC_TYPE_FLOAT || type == OFXOSC_TYPE_INT32;
    // The 0 is a filler that is never sent: each use of value below comes after a test of number.
    const double value = type == OFXOSC_TYPE_FLOAT   ? double{m.getArgAsFloat(0)}
                         : type == OFXOSC_TYPE_INT32 ? static_cast<double>(m.getArgAsInt32(0))
                                                     : 0;
    if (address == TEMPO_PATH) {
        // The comma operator sets error and returns none in one statement.
        if (!number) return error = "a write to " + printable(address) + " that is not one number", std::nullopt;
        return json{{"tempo", value}}.dump();
    }
    if (address.rfind(FOLLOW_PATH, 0) == 0) {
        const std::string rest = address.substr(std::char_traits<char>::length(FOLLOW_PATH));
        // Split at the last slash, so an input's name may hold slashes itself:
        // /zefo/follow/a/b/floor gives input a/b and field floor. With no slash both parts are
        // empty, and the field test refuses the write.
        const std::size_t slash = rest.rfind('/');
        const std::string input = rest.substr(0, slash == std::string::npos ? 0 : slash);
        const std::string field = slash == std::string::npos ? "" : rest.substr(slash + 1);
        if (field == "band") {
            if (type != OFXOSC_TYPE_STRING) return error = "a write to " + printable(address) + " that is not one string", std::nullopt;
            return json{{"follow", input}, {"band", m.getArgAsString(0)}}.dump(-1, ' ', false, json::error_handler_t::replace);
        }
        // The field becomes a JSON key below, so only known names may pass.
        if (field != "amount" && field != "floor" && field != "ceiling" && field != "attack" && field != "release")
            return error = "no follower field at " + printable(address), std::nullopt;
        if (!number) return error = "a write to " + printable(address) + " that is not one number", std::nullopt;
        return json{{"follow", input}, {field, value}}.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    // Whatever is left is taken for an LFO address, so call this only with an address tempoAddress
    // accepts; substr throws on one shorter than the prefix.
    const std::string rest = address.substr(std::char_traits<char>::length(LFO_PATH));
    const std::size_t slash = rest.rfind('/');
    const std::string input = rest.substr(0, slash == std::string::npos ? 0 : slash);
    const std::string field = slash == std::string::npos ? "" : rest.substr(slash + 1);
    // The shape's name is not checked here, only that it is a string.
    if (field == "shape") {
        if (type != OFXOSC_TYPE_STRING) return error = "a write to " + printable(address) + " that is not one string", std::nullopt;
        return json{{"lfo", input}, {"shape", m.getArgAsString(0)}}.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    if (field != "beats" && field != "depth" && field != "phase")
        return error = "no LFO field at " + printable(address), std::nullopt;
    if (!number) return error = "a write to " + printable(address) + " that is not one number", std::nullopt;
    // A write of 2 to /zefo/lfo/x/beats becomes an object with lfo x, beats 2.0 and synced true.
    json j{{"lfo", input}, {field, value}};
    // A rate in beats is a synced one.
    if (field == "beats") j["synced"] = true;
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace panel
