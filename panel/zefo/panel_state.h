// What every viewer sees: the announced inputs, their values, the target and when zefo was last
// heard. Plain data and free functions, so all of it is testable without a socket.
#pragma once

#include "panel/zefo/command.h"
#include "core/controls.h"
#include "core/figure.h"
#include "kit/osc/ofxOscMessage.h"
#include "panel/zefo/pacing.h"

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace panel {

struct Target {
    std::string host;
    int port = 0;
    bool operator==(const Target& o) const { return host == o.host && port == o.port; }
    bool operator!=(const Target& o) const { return !(*this == o); }
};

struct PanelState {
    std::vector<std::string> names;
    std::map<std::string, float> values;  // the last value any viewer set, by name announced now
    std::optional<Target> target;
    std::optional<Clock::time_point> lastHeard;
    std::optional<Target> announcer;              // the socket zefo's last announcement came from
    std::optional<Clock::time_point> lastResent;  // when zefo last came back and got every value
    ControlState figure;  // zefo's parameters as the panel steers its own copy
};

enum class ZefoStatus { Waiting, Heard, NotHeard };

// Waiting before the first announcement; NotHeard once two announcements were missed.
ZefoStatus zefoStatus(const PanelState& state, Clock::time_point now);

// Records an announcement from host:port. True when zefo is back and needs every value again:
// heard after going unheard, or from a new socket on the same host (a restart between two
// announcements, at most once a period). A different host is a different zefo, not a return.
bool noteHeard(PanelState& state, const std::string& host, int port, Clock::time_point now);

// zefo's own default for a name it announces; 0 for any other name.
float defaultValue(const std::string& name);

// An announced input's value: the last one set, else zefo's own default.
float valueOf(const PanelState& state, const std::string& name);

// The float's shortest decimal, so a reader gets 0.1 and not 0.10000000149011612.
double shortest(float f);

// Takes an accepted list; true when the controls change. Names kept keep their values.
bool adoptNames(PanelState& state, const std::vector<std::string>& names);

// What an accepted announcement changes.
struct Hearing {
    bool first = false;          // zefo is heard for the first time
    bool back = false;           // zefo is back and needs every value again (see noteHeard)
    bool namesChanged = false;
    bool targetChanged = false;
    bool viewChanged = false;    // the viewers are to get the state again
};

// Records an accepted announcement of names from host:port. Unless the target is fixed, zefo's
// listening port on the announcing host becomes it. shown is the status the viewers last saw, and
// becomes Heard; lastView is when they last got the state: an announcement that changes nothing
// refreshes their "heard" at most once in a while, not on every datagram.
Hearing hearAnnouncement(PanelState& state, const std::vector<std::string>& names, const std::string& host, int port,
                         bool targetFixed, ZefoStatus& shown, Clock::time_point lastView, Clock::time_point now);

// True once when zefo goes unheard after the viewers saw it otherwise; shown then becomes NotHeard.
bool noteSilence(const PanelState& state, ZefoStatus& shown, Clock::time_point now);

// The pacer's name for the control a command moves.
std::string controlOf(const ClientCommand& command);

// Records a command's values and steers the figure's copy by it.
void applyCommand(PanelState& state, const ClientCommand& command);

// The message that carries a control's current value to zefo; empty when it is not announced.
std::optional<ofxOscMessage> controlMessage(const PanelState& state, const std::string& control);

// {"type":"state", ...} as every viewer gets it.
std::string stateJson(const PanelState& state, Clock::time_point now);

// The figure's points for the current values, x then y, from the live programs' own function.
std::vector<float> figurePoints(float carrierHz, const ControlState& fields);

// The points as little-endian 32-bit floats, the way the page reads them.
std::string figureFrame(const std::vector<float>& points);

} // namespace panel
