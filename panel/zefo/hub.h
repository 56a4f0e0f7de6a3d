// zefo's side of the panel: the announcements heard, the values sent, their pacing, and what the
// viewers and other watchers are told. Every way in (a viewer, or any later one) moves inputs
// through here, so each move is paced, recorded and shown alike.
#pragma once

#include "panel/zefo/command.h"
#include "kit/osc/ofxOscMessage.h"
#include "kit/osc/ofxOscReceiver.h"
#include "kit/osc/ofxOscSender.h"
#include "panel/base/paced.h"
#include "panel/base/pacing.h"
#include "panel/zefo/panel_state.h"
#include "panel/base/throttled_lines.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace panel {

// What the hub needs of where it is reached from.
struct HubSettings {
    int oscPort = 0;         // where zefo announces
    std::string bind;        // empty: every address
    std::string targetHost;  // empty: whoever announces
    int targetPort = 0;
    float carrierHz = 0;     // of the viewers' figure
};

// A viewer as the hub sees it: somewhere to send the state (text) and the figure (binary).
class ViewerLink {
public:
    virtual void send(const std::shared_ptr<const std::string>& data, bool binary) = 0;

protected:
    ~ViewerLink() = default;
};

// What the hub tells its owner.
struct ServerHooks {
    std::function<void(const std::vector<ofxOscMessage>& current)> firstHeard;  // with every input's value
    std::function<void(const ofxOscMessage&)> sent;                            // each message sent to zefo
};

// Told at once, not paced: an input's new value, or a new list of inputs (see state().names).
struct HubChange {
    enum Kind { Value, Inputs } kind;
    std::string name;  // Value only
    float value = 0;   // Value only
    bool modulated = false;  // an LFO's move, not the hand's: the centre stays
};

// Everything runs on the one io_context thread, so nothing here needs a lock; the OSC receiver's
// own thread only fills its queue, which pollOsc empties.
class Hub {
public:
    // Resolves a fixed target; throws std::runtime_error naming it when that fails.
    Hub(boost::asio::io_context& io, const HubSettings& settings, ServerHooks hooks);
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // Opens the OSC port and starts listening for zefo; throws naming the port.
    void start();

    // Moves one announced input from any source: clipped to its range, paced to zefo, recorded,
    // shown to the viewers and told to the watchers. False, and nothing moves, for a name not
    // announced now or a value that is not a number.
    bool setInput(const std::string& name, float value);
    // Moves the XY pad's two inputs in one message, each clipped; false when they are not announced.
    bool setXY(float across, float up);
    // Moves an input as an LFO does: as setInput, but told to the watchers as modulated.
    bool modulate(const std::string& name, float value);
    // A command already checked against the current inputs, as a viewer's is.
    void apply(const ClientCommand& command);
    // Runs as a control's paced message is about to be built, so an LFO gives its value for the
    // instant it goes out rather than for its last tick; it calls freshen for that.
    void beforeSend(std::function<void(const std::string& control)> refresh) { refreshing = std::move(refresh); }
    // An input's value put in place for the message about to go: shown, not paced or told again.
    void freshen(const std::string& name, float value);

    using WatchId = std::uint64_t;
    WatchId watch(std::function<void(const HubChange&)> onChange);
    void unwatch(WatchId id);

    const PanelState& state() const { return panelState; }

    // A viewer gets the state and figure now, then every paced change while it lives.
    void join(const std::shared_ptr<ViewerLink>& viewer);

    // A further part of the page (the cues): reads the viewers' messages the sliders' reader does
    // not know, and greets each viewer that joins.
    struct ViewerPart {
        // nullopt: not its message; else why it was dropped, empty when taken.
        std::function<std::optional<std::string>(std::string_view text)> read;
        std::function<std::string()> greeting;  // a text message
    };
    void addViewerPart(ViewerPart part);
    // nullopt when no part knows the message.
    std::optional<std::string> readByParts(std::string_view text);
    // A text message for every viewer now.
    void tellViewers(std::shared_ptr<const std::string> text);

private:
    void pollOsc();
    void onOsc(const ofxOscMessage& m);
    void sendControl(const std::string& control);
    void viewChanged(bool figureChanged);
    void broadcastView();
    bool ensureSender();
    void watchZefo();
    void tell(const HubChange& change);

    const HubSettings settings;
    const ServerHooks hooks;
    const bool targetFixed;
    PanelState panelState;
    ZefoStatus shownStatus = ZefoStatus::Waiting;  // as the terminal and the viewers last heard it
    boost::asio::steady_timer statusTimer;

    ofxOscReceiver receiver;
    boost::asio::steady_timer oscTimer;
    ThrottledLines announcementRefusals;
    ThrottledLines inputsLines;  // announcements from two hosts in turn would print one each

    ofxOscSender sender;
    std::optional<Target> senderTarget;
    std::optional<Target> failedTarget;  // told once, not on every move
    PacedActions sends;

    PacedActions views;
    bool figureStale = false;  // the viewers' figure is not the one of the current values
    Clock::time_point lastView{};
    std::vector<std::weak_ptr<ViewerLink>> viewers;

    std::map<WatchId, std::function<void(const HubChange&)>> watchers;
    std::function<void(const std::string& control)> refreshing;
    WatchId nextWatch = 0;
    std::vector<ViewerPart> viewerParts;
    bool modulating = false;
};

} // namespace panel
