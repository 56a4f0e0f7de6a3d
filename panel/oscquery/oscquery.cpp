/*
 * Answers OSCQuery requests about zefo's inputs and checks what tools send back. A request goes
 * through answerQuery: the path is decoded, looked up among the fixed nodes and announced inputs,
 * then in the branches, and the node's JSON is built afresh from the PanelState. Writes pass
 * readOscWrite, then admitWrite, whose FloodGuard belongs to the caller. Listening holds a
 * client's followed names between calls and relies on its owner to run keepOnly when the announced
 * names change. namesThisMachine judges a Host header on its text and the names passed in.
 */
#include "panel/oscquery/oscquery.h"

#include "panel/zefo/announcement.h"
#include "core/controls.h"
#include "panel/oscquery/oscquery_constants.h"
#include "panel/zefo/zefo_constants.h"

#include "kit/osc/ofxOscSender.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

namespace panel {

namespace {

using json = nlohmann::ordered_json;

// "/zefo/in/" without its closing slash, and "/zefo" above it.
const std::string INPUTS_PATH(INPUT_ADDRESS_PREFIX, std::char_traits<char>::length(INPUT_ADDRESS_PREFIX) - 1);
// Defined after INPUTS_PATH because statics in one file are initialised in order; "/zefo/in" cut
// at its last slash leaves "/zefo".
const std::string ZEFO_PATH = INPUTS_PATH.substr(0, INPUTS_PATH.rfind('/'));

// Every attribute the proposal names for a node; one a node lacks is "no content", not an error.
constexpr const char* KNOWN_ATTRIBUTES[] = {"FULL_PATH", "CONTENTS", "TYPE",     "VALUE",         "RANGE",
                                            "CLIPMODE",  "ACCESS",   "DESCRIPTION", "TAGS",       "EXTENDED_TYPE",
                                            "UNIT",      "CRITICAL", "OVERLOADS"};

// The proposal's extensions, and whether they are served.
struct Extension {
    const char* name;
    bool served;
};
constexpr Extension EXTENSIONS[] = {
    {"ACCESS", true},         {"VALUE", true},         {"RANGE", true},        {"DESCRIPTION", true},
    {"TYPE", true},           {"CLIPMODE", true},      {"LISTEN", true},       {"PATH_ADDED", true},
    {"PATH_REMOVED", true},   {"PATH_CHANGED", false}, {"PATH_RENAMED", false}, {"TAGS", false},
    {"EXTENDED_TYPE", false}, {"UNIT", false},         {"CRITICAL", false},    {"OVERLOADS", false},
    {"HTML", false},          {"ECHO", false},
};

enum class Kind { Root, Zefo, Inputs, Input };

struct Node {
    Kind kind;
    std::string name;  // an input's
};

// The input a full path names, if announced.
std::optional<std::string> inputAt(std::string_view path, const std::vector<std::string>& names) {
    const std::string_view prefix = INPUT_ADDRESS_PREFIX;
    if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string name(path.substr(prefix.size()));
    if (!announced(names, name)) return std::nullopt;
    return name;
}

std::optional<Node> findNode(std::string_view path, const std::vector<std::string>& names) {
    if (path == "/") return Node{Kind::Root, ""};
    if (path == ZEFO_PATH) return Node{Kind::Zefo, ""};
    if (path == INPUTS_PATH) return Node{Kind::Inputs, ""};
    if (auto name = inputAt(path, names)) return Node{Kind::Input, *name};
    return std::nullopt;
}

json container(const std::string& path, const char* description, json contents) {
    return json{{"FULL_PATH", path}, {"ACCESS", 0}, {"DESCRIPTION", description}, {"CONTENTS", std::move(contents)}};
}

json inputJson(const PanelState& state, const std::string& name) {
    // A range whose meaning is an empty string gets the general description. The pointer itself
    // must not be null, since its first character is read.
    const InputRange range = rangeOf(name);
    return json{{"FULL_PATH", INPUT_ADDRESS_PREFIX + name},
                {"TYPE", "f"},
                {"VALUE", json::array({shortest(valueOf(state, name))})},
                {"RANGE", json::array({json{{"MIN", range.min}, {"MAX", range.max}}})},
                // One per argument: some tools index it, and a bare string reads as "b".
                {"CLIPMODE", json::array({"both"})},
                {"ACCESS", 3},
                {"DESCRIPTION", *range.meaning ? range.meaning : OSCQUERY_INPUT_DESCRIPTION}};
}

// Every branch's nodes, as one object by name.
json branchNodes(const std::vector<Branch>& branches) {
    json nodes = json::object();
    for (const Branch& b : branches) {
        // With exceptions off, text that is not JSON comes back discarded, fails is_object and is
        // skipped, leaving the other branches listed. Where two branches share a name, the later
        // one wins.
        json more = json::parse(b.contents(), nullptr, false);
        if (more.is_object()) nodes.update(more);
    }
    return nodes;
}

// A branch's node at path, found by walking the CONTENTS below /zefo.
std::optional<json> branchNode(std::string_view path, const std::vector<Branch>& branches) {
    const std::string below = ZEFO_PATH + "/";
    if (branches.empty() || path.substr(0, below.size()) != below) return std::nullopt;
    json contents = branchNodes(branches);
    json node;
    std::string_view rest = path.substr(below.size());
    // For "/zefo/a/b" the first round finds a and steps into its CONTENTS, the second finds b
    // there, and the empty rest ends the walk. A node without CONTENTS leaves contents null, so a
    // longer path is not found.
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        if (!contents.is_object() || !contents.contains(name)) return std::nullopt;
        // A copy, because the next line overwrites the object it came from.
        node = contents[name];
        contents = node.contains("CONTENTS") ? node["CONTENTS"] : json();
        rest = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
    }
    return node;
}

json nodeJson(const PanelState& state, const Node& node, const std::vector<Branch>& branches) {
    if (node.kind == Kind::Input) return inputJson(state, node.name);
    json inputs = json::object();
    for (const std::string& name : state.names) inputs[name] = inputJson(state, name);
    json in = container(INPUTS_PATH, OSCQUERY_INPUTS_DESCRIPTION, std::move(inputs));
    if (node.kind == Kind::Inputs) return in;
    json below = branchNodes(branches);
    // The key is "in", what is left of "/zefo/in" after "/zefo/". Set after the branches, it
    // replaces a branch's node of that name.
    below[INPUTS_PATH.substr(ZEFO_PATH.size() + 1)] = in;
    json zefo = container(ZEFO_PATH, OSCQUERY_ZEFO_DESCRIPTION, std::move(below));
    if (node.kind == Kind::Zefo) return zefo;
    return container("/", OSCQUERY_ROOT_DESCRIPTION, json{{ZEFO_PATH.substr(1), zefo}});
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A URL path with its %XX escapes undone; empty when an escape is broken or stands for a
// control character, which no announced name holds.
std::optional<std::string> percentDecoded(std::string_view path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        if (i + 2 >= path.size()) return std::nullopt;
        const int hi = hexDigit(path[i + 1]), lo = hexDigit(path[i + 2]);
        // %41 is 4 * 16 + 1 = 65, an "A". Bytes from 128 up pass, so a UTF-8 name is put together
        // byte by byte.
        if (hi < 0 || lo < 0 || hi * 16 + lo < ' ') return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

bool knownAttribute(std::string_view name) {
    return std::any_of(std::begin(KNOWN_ATTRIBUTES), std::end(KNOWN_ATTRIBUTES),
                       [name](const char* a) { return name == a; });
}

QueryAnswer answer(int status, std::string body = {}) { return {status, std::move(body)}; }

// Every node below as one a tool may read, not write (ACCESS 1 is read, 2 write, 3 both).
void readOnly(json& node) {
    if (!node.is_object()) return;
    // 3 becomes 1, 2 becomes 0, and 0 and 1 stay.
    if (node.contains("ACCESS") && node["ACCESS"].is_number_integer()) node["ACCESS"] = node["ACCESS"].get<int>() & 1;
    if (node.contains("CONTENTS"))
        for (auto& [name, below] : node["CONTENTS"].items()) readOnly(below);
}

std::string pathMessage(const char* command, const std::string& name) {
    return json{{"COMMAND", command}, {"DATA", INPUT_ADDRESS_PREFIX + name}}.dump();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ":PORT", 1 to 65535.
bool isPort(std::string_view digits, char colon) {
    // Five digits at most keeps stol below from overflowing, on which it would throw.
    if (colon != ':' || digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), isDigit))
        return false;
    const long n = std::stol(std::string(digits));
    return n >= 1 && n <= 65535;
}

bool isIpLiteral(std::string_view text, int family) {
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(family, std::string(text).c_str(), address) == 1;
}

// An IPv6 address, with or without a zone id ("fe80::1%25eth0" as a URL writes it, or "%eth0").
bool isIpv6Literal(std::string_view text) {
    const auto percent = text.find('%');
    if (percent == std::string_view::npos) return isIpLiteral(text, AF_INET6);
    std::string_view zone = text.substr(percent + 1);
    // "25eth0" loses the escaped percent sign and leaves "eth0". A zone of just "25" is kept, as
    // nothing would be left of it.
    if (zone.size() > 2 && zone.substr(0, 2) == "25") zone.remove_prefix(2);
    const auto zoneChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
    };
    return !zone.empty() && std::all_of(zone.begin(), zone.end(), zoneChar) &&
           isIpLiteral(text.substr(0, percent), AF_INET6);
}

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'; }

std::string_view firstLabel(std::string_view name) { return name.substr(0, name.find('.')); }

// Host names are the same whatever their letters' case, and with the root's dot or without.
bool sameName(std::string_view a, std::string_view b) {
    // Only b's closing dot is dropped here; namesThisMachine has already dropped the one on a.
    if (!b.empty() && b.back() == '.') b.remove_suffix(1);
    // The sizes are compared first because this form of std::equal reads b for as long as a runs.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

QueryAnswer answerQuery(const PanelState& state, std::string_view target, const HostInfo& host,
                        const std::vector<Branch>& branches) {
    // Split before decoding, so an escaped question mark (%3F) stays part of the path.
    const std::size_t mark = target.find('?');
    const std::string_view query = mark == std::string_view::npos ? "" : target.substr(mark + 1);
    auto path = percentDecoded(target.substr(0, mark));
    if (!path || path->empty() || path->front() != '/') return answer(400);
    // "/zefo/" is answered as "/zefo", while "/" stays whole.
    if (path->size() > 1 && path->back() == '/') path->pop_back();
    const auto node = findNode(*path, state.names);
    // Asked only when no node of the panel's own fits, so a branch cannot take over an input's
    // path.
    const auto branch = node ? std::nullopt : branchNode(*path, branches);
    if (!node && !branch) return answer(404);
    // Answered for a path that exists, whichever it is; an unknown one has already got its 404.
    if (query == "HOST_INFO") return answer(200, hostInfoJson(host));
    json j = node ? nodeJson(state, *node, branches) : *branch;
    // Before the attribute is picked, so that ?ACCESS alone also tells a tool it may not write.
    if (!host.writable) readOnly(j);
    if (query.empty()) return answer(200, j.dump());
    const std::string attribute(query);
    // An input asked for ?VALUE gets 200 and that member alone. /zefo, which has no VALUE, gets
    // 204, and a word not in KNOWN_ATTRIBUTES gets 400 unless the node holds it.
    if (j.contains(attribute)) return answer(200, json{{attribute, j[attribute]}}.dump());
    return answer(knownAttribute(attribute) ? 204 : 400);
}

std::string hostInfoJson(const HostInfo& host) {
    json extensions = json::object();
    for (const Extension& e : EXTENSIONS) extensions[e.name] = e.served;
    return json{{"NAME", host.name}, {"OSC_PORT", host.oscPort}, {"OSC_TRANSPORT", "UDP"}, {"EXTENSIONS", extensions}}
        .dump();
}

bool namesThisMachine(std::string_view host, std::string_view machine, const std::vector<std::string>& resolved) {
    // port keeps its colon for isPort to check: "studio.local:8080" splits into "studio.local" and
    // ":8080", "[::1]:8080" into "::1" and ":8080".
    std::string_view name = host, port;
    const bool bracketed = !host.empty() && host.front() == '[';
    if (bracketed) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(1, close - 1);
        port = host.substr(close + 1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        // Cut at the first colon, so an IPv6 address without brackets leaves a port such as "::1",
        // which isPort refuses.
        name = host.substr(0, colon);
        port = host.substr(colon);
    }
    if (!port.empty() && !isPort(port.substr(1), port.front())) return false;
    if (name.empty()) return false;
    if (bracketed) return isIpv6Literal(name);
    if (isIpLiteral(name, AF_INET)) return true;
    if (name.back() == '.') name.remove_suffix(1);
    if (!std::all_of(name.begin(), name.end(), isNameChar)) return false;
    // The machine's names in full: one that merely starts with one of them is anybody's.
    if (sameName(name, "localhost")) return true;
    // With no machine name, own would be empty and ".local" by itself would match.
    if (!machine.empty()) {
        // A machine called "studio.lan" answers to "studio.lan", "studio" and "studio.local", but
        // not to "studio.lan.example".
        const std::string_view own = firstLabel(machine);
        if (sameName(name, machine) || sameName(name, own) || sameName(name, std::string(own) + MDNS_DOMAIN))
            return true;
    }
    return std::any_of(resolved.begin(), resolved.end(), [name](const std::string& r) { return sameName(name, r); });
}

std::string serviceName(std::string_view hostname) {
    std::string name = OSCQUERY_SERVICE_PREFIX + std::string(hostname);
    if (name.size() <= MDNS_NAME_MAX_BYTES) return name;
    // name[cut] is the first byte left out. If it continues a character, that character would be
    // split: with a two-byte one at 62 and 63, cut moves back to 62 and 62 bytes stay.
    std::size_t cut = MDNS_NAME_MAX_BYTES;
    // Back to the start of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

Checked readOscWrite(const ofxOscMessage& message, const std::vector<std::string>& names) {
    const std::string address = message.getAddress();
    const auto name = inputAt(address, names);
    if (!name) return {std::nullopt, "no announced input at " + printable(address)};
    // The count is checked first, so argument 0 is not asked for when there is none; no argument
    // or several both end as NONE, which is refused below.
    const ofxOscArgType type = message.getNumArgs() == 1 ? message.getArgType(0) : OFXOSC_TYPE_NONE;
    if (type != OFXOSC_TYPE_FLOAT && type != OFXOSC_TYPE_INT32)
        return {std::nullopt, "a write to " + *name + " that is not one number"};
    const double value =
        type == OFXOSC_TYPE_FLOAT ? double{message.getArgAsFloat(0)} : static_cast<double>(message.getArgAsInt32(0));
    if (!std::isfinite(value)) return {std::nullopt, "a write to " + *name + " that is not a finite number"};
    return {setCommand(names, *name, static_cast<float>(value)), ""};
}

WriteVerdict admitWrite(const Checked& write, FloodGuard& guard, Clock::time_point now) {
    // A refused write is charged too, at its own cost, and its reason is told only while the guard
    // still admits it; after that the line is empty.
    if (!write.command) return {std::nullopt, guard.admit(now, DROPPED_MESSAGE_COST) ? write.error : ""};
    if (guard.admit(now)) return {write.command, ""};
    return {std::nullopt, "more than " + std::to_string(int(FLOOD_MESSAGES_PER_SECOND)) + " writes a second"};
}

std::string Listening::command(std::string_view text, const std::vector<std::string>& names) {
    // Checked before parsing, so the parser's work is bounded.
    if (text.size() > MAX_CLIENT_MESSAGE) return "a command over " + std::to_string(MAX_CLIENT_MESSAGE) + " bytes";
    const json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return "a command that is not a JSON object";
    const auto command = j.find("COMMAND");
    const auto data = j.find("DATA");
    // The types are checked before get_ref, which throws on a value that is not a string.
    if (command == j.end() || !command->is_string() || data == j.end() || !data->is_string())
        return "a command without a COMMAND and a DATA string";
    const auto& verb = command->get_ref<const std::string&>();
    const auto& path = data->get_ref<const std::string&>();
    if (verb != "LISTEN" && verb != "IGNORE") return "an unknown command \"" + printable(verb) + "\"";
    // IGNORE needs an announced name too; keepOnly clears the others.
    const auto name = inputAt(path, names);
    if (!name) return "no announced input at " + printable(path);
    if (verb == "LISTEN") {
        followed.insert(*name);
    } else {
        followed.erase(*name);
    }
    return "";
}

void Listening::keepOnly(const std::vector<std::string>& names) {
    for (auto it = followed.begin(); it != followed.end();)
        it = announced(names, *it) ? std::next(it) : followed.erase(it);
}

// From {a, b} to {b, c} this tells a removed, then c added. A renamed input shows as one of each,
// and a mere change of order gives no message.
std::vector<std::string> pathChanges(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::vector<std::string> messages;
    for (const std::string& name : before)
        if (!announced(after, name)) messages.push_back(pathMessage("PATH_REMOVED", name));
    for (const std::string& name : after)
        if (!announced(before, name)) messages.push_back(pathMessage("PATH_ADDED", name));
    return messages;
}

std::string valueMessage(const std::string& name, float value) {
    // One float under the input's full address, which is also a shape readOscWrite accepts.
    ofxOscMessage m;
    m.setAddress(INPUT_ADDRESS_PREFIX + name);
    m.addFloatArg(value);
    return ofxOscSender::encodeMessage(m);
}

} // namespace panel
