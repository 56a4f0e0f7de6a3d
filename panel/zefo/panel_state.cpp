/*
 * Holds the rules for what the panel knows of zefo and how that becomes OSC messages, page JSON
 * and figure bytes. Functions take the state and the current time as arguments and do no input or
 * output, leaving sending and printing to the caller. hearAnnouncement combines noteHeard and
 * adoptNames into one report of what changed; applyCommand records a move and replays its OSC
 * message into the figure's fields, so the drawing follows the same message that zefo is sent.
 */
#include "panel/zefo/panel_state.h"

#include "panel/zefo/zefo_constants.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace panel {

namespace {

const std::string XY_CONTROL = XY_PAD_ADDRESS;

struct NamedDefault {
    const char* name;
    float value;
};
const NamedDefault kDefaults[] = {
    {"zefo_param1", DEFAULT_PARAM1},
    {"zefo_param2", DEFAULT_PARAM2},
    {"zefo_param3", DEFAULT_PARAM3},
    {"zefo_param4", DEFAULT_PARAM4},
};

} // namespace

// The float's shortest decimal, so the page reads 0.1 and not 0.10000000149011612.
double shortest(float f) {
    char buf[32];
    // to_chars writes no terminating zero, so the string is cut at r.ptr before strtod reads it.
    const auto r = std::to_chars(buf, buf + sizeof buf, f);
    return std::strtod(std::string(buf, r.ptr).c_str(), nullptr);
}

// values holds only inputs that have been moved. The lookup must not insert, or an untouched input
// would look moved.
float valueOf(const PanelState& state, const std::string& name) {
    const auto it = state.values.find(name);
    return it == state.values.end() ? defaultValue(name) : it->second;
}

float defaultValue(const std::string& name) {
    for (const NamedDefault& d : kDefaults)
        if (name == d.name) return d.value;
    // Inputs without a listed default start at the bottom of the general range.
    return static_cast<float>(VALUE_MIN);
}

bool adoptNames(PanelState& state, const std::vector<std::string>& names) {
    // Order counts: the same names rearranged are a change. A name that leaves loses its value and
    // comes back at its default.
    if (names == state.names) return false;
    state.names = names;
    // Values only for the names announced now, so a stream of fresh names cannot grow memory.
    for (auto it = state.values.begin(); it != state.values.end();)
        it = announced(state.names, it->first) ? std::next(it) : state.values.erase(it);
    return true;
}

ZefoStatus zefoStatus(const PanelState& state, Clock::time_point now) {
    if (!state.lastHeard) return ZefoStatus::Waiting;
    return now - *state.lastHeard > NOT_HEARD_AFTER ? ZefoStatus::NotHeard : ZefoStatus::Heard;
}

// True when zefo needs its values again: after a silence, or when the same host announces from a
// new port, taken as a restart. Port 50001 followed by 50002 gives true; 50003 within
// ANNOUNCE_PERIOD of that gives false, though it still becomes the announcer. The first
// announcement ever gives false.
bool noteHeard(PanelState& state, const std::string& host, int port, Clock::time_point now) {
    const Target from{host, port};
    const bool restarted = state.announcer && state.announcer->host == host && *state.announcer != from;
    // Anyone can send an announcement from many ports: at most one resend a period that way.
    const bool resentLately = state.lastResent && now - *state.lastResent < ANNOUNCE_PERIOD;
    // Must be worked out before lastHeard is overwritten, or the silence just ended would be lost.
    const bool back =
        state.lastHeard && (zefoStatus(state, now) == ZefoStatus::NotHeard || (restarted && !resentLately));
    state.lastHeard = now;
    state.announcer = from;
    if (back) state.lastResent = now;
    return back;
}

Hearing hearAnnouncement(PanelState& state, const std::vector<std::string>& names, const std::string& host, int port,
                         bool targetFixed, ZefoStatus& shown, Clock::time_point lastView, Clock::time_point now) {
    Hearing h;
    // Read before noteHeard, which sets lastHeard.
    h.first = !state.lastHeard;
    h.back = noteHeard(state, host, port, now);
    h.namesChanged = adoptNames(state, names);
    if (!targetFixed) {
        // The announcement's source port only identifies the sender; values go to LISTEN_PORT on
        // that host.
        const Target from{host, LISTEN_PORT};
        h.targetChanged = state.target != from;
        state.target = from;
    }
    const bool statusChanged = shown != ZefoStatus::Heard;
    shown = ZefoStatus::Heard;
    // An announcement that changes nothing refreshes the view only once HEARD_REFRESH_EVERY has
    // passed since the last one, so the age the page shows stays current without a broadcast per
    // announcement.
    h.viewChanged = h.namesChanged || h.targetChanged || statusChanged || h.back || now - lastView >= HEARD_REFRESH_EVERY;
    return h;
}

bool noteSilence(const PanelState& state, ZefoStatus& shown, Clock::time_point now) {
    // Reports only the step into silence. Waiting does not count, and the next announcement sets
    // shown back to Heard, which allows a new report.
    if (zefoStatus(state, now) != ZefoStatus::NotHeard || shown == ZefoStatus::NotHeard) return false;
    shown = ZefoStatus::NotHeard;
    return true;
}

std::string controlOf(const ClientCommand& command) {
    return command.kind == ClientCommand::XY ? XY_CONTROL : command.name;
}

void applyCommand(PanelState& state, const ClientCommand& command) {
    if (command.kind == ClientCommand::XY) {
        state.values[XY_ACROSS] = command.x;
        state.values[XY_UP] = command.y;
    } else {
        state.values[command.name] = command.value;
    }
    // Runs after the values are stored, because controlMessage reads them back from the state.
    if (auto m = controlMessage(state, controlOf(command))) applyControlTable(state.figure.fields(), *m);
}

// The XY pad gives one message with two floats, across then up; an input gives one float at the
// prefix plus its name. nullopt means the control is not announced now, so callers send nothing.
std::optional<ofxOscMessage> controlMessage(const PanelState& state, const std::string& control) {
    ofxOscMessage m;
    if (control == XY_CONTROL) {
        if (!xyEnabled(state.names)) return std::nullopt;
        m.setAddress(XY_PAD_ADDRESS);
        m.addFloatArg(valueOf(state, XY_ACROSS));
        m.addFloatArg(valueOf(state, XY_UP));
        return m;
    }
    if (!announced(state.names, control)) return std::nullopt;
    m.setAddress(INPUT_ADDRESS_PREFIX + control);
    m.addFloatArg(valueOf(state, control));
    return m;
}

// names, values, ranges and meanings run in parallel: entry i of each describes the same input.
// Times go out as ages in milliseconds, null when there is none, so the page need not share the
// panel's clock.
std::string stateJson(const PanelState& state, Clock::time_point now) {
    nlohmann::json j;
    j["type"] = "state";
    j["names"] = state.names;
    std::vector<double> values;
    for (const std::string& n : state.names) values.push_back(shortest(valueOf(state, n)));
    j["values"] = values;
    j["xy"] = xyEnabled(state.names);
    j["target"] = state.target ? nlohmann::json(state.target->host + ":" + std::to_string(state.target->port))
                               : nlohmann::json(nullptr);
    std::vector<std::array<double, 2>> ranges;
    std::vector<std::string> meanings;
    for (const std::string& n : state.names) {
        const InputRange r = rangeOf(n);
        ranges.push_back({r.min, r.max});
        meanings.push_back(r.meaning);
    }
    j["ranges"] = ranges;
    j["meanings"] = meanings;
    const auto msAgo = [now](const std::optional<Clock::time_point>& t) {
        return t ? nlohmann::json(std::chrono::duration_cast<std::chrono::milliseconds>(now - *t).count())
                 : nlohmann::json(nullptr);
    };
    j["heardMsAgo"] = msAgo(state.lastHeard);
    j["resentMsAgo"] = msAgo(state.lastResent);
    const ZefoStatus status = zefoStatus(state, now);
    j["zefo"] = status == ZefoStatus::Waiting ? "waiting" : status == ZefoStatus::Heard ? "heard" : "not heard";
    return j.dump();
}

std::vector<float> figurePoints(float carrierHz, const ControlState& fields) {
    std::vector<float> frames(static_cast<std::size_t>(FIGURE_FRAMES) * OUTPUT_CHANNELS);
    // Starts at 0 on each call, so the drawing does not depend on earlier ones.
    float phase = 0;
    renderFigure(frames.data(), FIGURE_FRAMES, OUTPUT_CHANNELS, SAMPLE_RATE, carrierHz, fields.param1, fields.param2,
                 fields.param3, fields.param4, phase);
    std::vector<float> points;
    points.reserve(frames.size() / FIGURE_STRIDE);
    // Steps over whole frames and keeps the first two channels of each one taken. With 2 channels
    // and a stride of 4, i goes 0, 8, 16 and the samples kept are 0, 1, 8, 9, 16, 17.
    for (std::size_t i = 0; i < frames.size(); i += static_cast<std::size_t>(OUTPUT_CHANNELS) * FIGURE_STRIDE) {
        points.push_back(frames[i]);
        points.push_back(frames[i + 1]);
    }
    return points;
}

// Four bytes per float, lowest first, whatever the machine's own byte order. 1.0 has the bits
// 3f800000 and goes out as 00 00 80 3f.
std::string figureFrame(const std::vector<float>& points) {
    std::string out;
    out.reserve(points.size() * 4);
    for (float f : points) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((bits >> shift) & 0xff);
    }
    return out;
}

} // namespace panel
