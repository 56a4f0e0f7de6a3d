#include "panel/midi/device/midi_inputs.h"
#include "panel/midi/device/alsa_exits.h"
#include "panel/midi/port_queue.h"
#include "panel/midi/ports.h"

#include "panel/zefo/announcement.h"
#include "panel/midi/midi_constants.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cctype>
#include <cstring>
#include <map>

namespace panel {

namespace net = boost::asio;

namespace {

constexpr const char* ALSA_SEQUENCER = "/dev/snd/seq";

void quietly(const char*) {}
void quietly(RtMidiError::Type, const std::string&, void*) {}

struct Api {
    RtMidi::Api api;
    const char* name;
};
constexpr Api APIS[] = {{RtMidi::LINUX_ALSA, "alsa"}, {RtMidi::UNIX_JACK, "jack"}};

bool compiledIn(RtMidi::Api api) {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

// Any program names its ports; a name must not steer the terminal it is told on.
std::string shown(const std::string& text) { return printable(text, text.size()); }

} // namespace

struct MidiInputs::Impl {
    struct Port {
        std::uint16_t id = 0;
        std::string systemId;  // as ports.h names it
        std::string key;       // and how often it left
        std::string label;
        Impl* owner = nullptr;
        bool onJackThread = false;  // looked at by a timer, not woken
        // Written by the port's own thread only, read by the io_context thread only.
        PortQueue<MIDI_QUEUE_PER_PORT> queue;
        // Last, so it goes first: its thread stops before the ring it fills goes.
        std::unique_ptr<RtMidiIn> in;
    };

    Impl(net::io_context& io, std::ostream& out, Deliver deliver)
        : out(out), deliver(std::move(deliver)), scanTimer(io), jackLook(io), wake(io) {
        // libjack tells stderr every time no server answers; a scan a second would fill it.
        jack_set_error_function(quietly);
        jack_set_info_function(quietly);
        const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0) throw std::runtime_error("cannot make an eventfd for MIDI");
        wake.assign(fd);
        waitForMessages();
        scan();
    }

    ~Impl() {
        // Stops every port's thread before its ring goes.
        for (auto& p : ports) p->in->closePort();
        if (jack) jack_client_close(jack);
    }

    // On a port's thread: RtMidi's callback.
    static void onMessage(double, std::vector<unsigned char>* message, void* user) {
        auto* port = static_cast<Port*>(user);
        MidiMessage m;
        m.at = Clock::now();
        m.port = port->id;
        // Longer messages are none this program reads; size 0 keeps them from being read as one.
        if (message->size() <= m.bytes.size()) {
            m.size = static_cast<std::uint8_t>(message->size());
            std::copy(message->begin(), message->end(), m.bytes.begin());
        }
        port->queue.push(m);
        Impl& self = *port->owner;
        if (!port->onJackThread && !self.pending.exchange(true)) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(self.wake.native_handle(), &one, sizeof one);
        }
    }

    void waitForMessages() {
        wake.async_read_some(net::buffer(&wakeCount, sizeof wakeCount),
                             [this](const boost::system::error_code& ec, std::size_t) {
                                 if (ec == net::error::operation_aborted) return;
                                 pending.store(false);
                                 drain();
                                 waitForMessages();
                             });
    }

    // What a message delivered sets off can come back here (a knob that starts an LFO ticks the
    // tempo, which reads the ports first): the drain under way delivers the rest, in order.
    void drain(Port& p) {
        if (draining) return;
        draining = true;
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        } done{draining};
        p.queue.drain(p.id, deliver);
    }

    void drain() {
        for (auto& p : ports) drain(*p);
    }

    void lookAtJackPorts() {
        jackLook.expires_after(MIDI_JACK_LOOK_EVERY);
        jackLook.async_wait([this](const boost::system::error_code& ec) {
            if (ec) return;
            bool any = false;
            for (auto& p : ports)
                if (p->onJackThread) {
                    drain(*p);
                    any = true;
                }
            if (any) lookAtJackPorts();
            else looking = false;
        });
    }

    static void onJackShutdown(void* user) { static_cast<Impl*>(user)->jackGone.store(true); }

    // JACK gives a port's id, and so the low half of its uuid, to the next port registered: a port
    // is told from the one before it under the same client by how often its slot was let go.
    static std::size_t jackSlot(jack_uuid_t uuid) {
        return static_cast<std::size_t>(static_cast<std::uint32_t>(uuid & 0xffffffffu) % JACK_PORT_SLOTS);
    }

    // On the client's notification thread, which JACK calls only once the client is active.
    static void onJackPort(jack_port_id_t id, int registered, void* user) {
        auto& self = *static_cast<Impl*>(user);
        if (registered) return;
        if (const jack_port_t* port = jack_port_by_id(self.jack, id))
            self.jackUnregistered[jackSlot(jack_port_uuid(port))].fetch_add(1);
    }

    // A port as JACK knows it now: its client's id, new each time a client starts, and its own
    // uuid with the times its slot was let go, so a port registered again is another one.
    std::string jackIdentity(const char* name) {
        const jack_port_t* port = jack_port_by_name(jack, name);
        const char* colon = std::strchr(name, ':');
        if (!port || !colon) return {};
        std::string identity;
        if (char* uuid = jack_get_uuid_for_client_name(jack, std::string(name, colon).c_str())) {
            identity = uuid;
            jack_free(uuid);
        }
        const jack_uuid_t own = jack_port_uuid(port);
        return identity + "." + std::to_string(own) + "." + std::to_string(jackUnregistered[jackSlot(own)].load());
    }

    // One client for the panel's life lists JACK's ports, as RtMidi does. A server that went is
    // looked for again.
    std::vector<ListedPort> listJackPorts() {
        if (!jack) {
            jack = jack_client_open(MIDI_SCAN_CLIENT_NAME, JackNoStartServer, nullptr);
            if (!jack) return {};
            jack_on_shutdown(jack, &Impl::onJackShutdown, this);
            jack_set_port_registration_callback(jack, &Impl::onJackPort, this);
            // It has no ports and no process callback: active only to hear of ports that go.
            if (jack_activate(jack) != 0)
                out << "zefo-panel: MIDI: JACK does not tell of ports that go; a port its client makes again "
                       "stays unread" << std::endl;
        }
        std::vector<std::string> raw, registered;
        if (const char** names = jack_get_ports(jack, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
            for (const char** n = names; *n; ++n) {
                raw.emplace_back(*n);
                registered.push_back(jackIdentity(*n));
            }
            jack_free(names);
        }
        return listedPorts("jack", raw, registered);
    }

    std::vector<ListedPort> listPorts(const Api& api) {
        if (!compiledIn(api.api)) return {};
        if (api.api == RtMidi::LINUX_ALSA && ::access(ALSA_SEQUENCER, R_OK | W_OK) != 0) return {};
        if (api.api == RtMidi::UNIX_JACK) return listJackPorts();
        auto& probe = probes[api.name];
        std::vector<std::string> raw;
        try {
            if (!probe) {
                probe = std::make_unique<RtMidiIn>(api.api, MIDI_CLIENT_NAME);
                probe->setErrorCallback(quietly);
            }
            const unsigned count = probe->getPortCount();
            for (unsigned i = 0; i < count; ++i) raw.push_back(probe->getPortName(i));
        } catch (const RtMidiError&) {
            probe.reset();
        }
        return listedPorts(api.name, raw);
    }

    void openPort(const Api& api, const ListedPort& listed, const std::string& key) {
        const std::string& label = listed.label;
        const unsigned index = listed.index;
        auto port = std::make_unique<Port>();
        port->id = nextId++;
        port->systemId = listed.id;
        port->key = key;
        port->label = label;
        port->owner = this;
        port->onJackThread = api.api == RtMidi::UNIX_JACK;
        try {
            port->in = std::make_unique<RtMidiIn>(api.api, MIDI_CLIENT_NAME, MIDI_QUEUE_PER_PORT);
            port->in->setErrorCallback(quietly);
            // Timing stays in: MIDI clock leads the tempo.
            port->in->ignoreTypes(true, false, true);
            port->in->setCallback(&Impl::onMessage, port.get());
            port->in->openPort(index, "in");
        } catch (const RtMidiError& e) {
            out << "zefo-panel: MIDI: cannot open " << shown(label) << ": " << shown(e.getMessage()) << std::endl;
            return;
        }
        out << "zefo-panel: MIDI: opened " << shown(label) << std::endl;
        names[port->id] = label;
        const bool jackPort = port->onJackThread;
        ports.push_back(std::move(port));
        if (jackPort && !looking) {
            looking = true;
            lookAtJackPorts();
        }
    }

    void close(const std::string& key, bool quietly) {
        const auto it = std::find_if(ports.begin(), ports.end(), [&](const auto& p) { return p->key == key; });
        if (it == ports.end()) return;
        const std::string label = (*it)->label;
        (*it)->in->closePort();
        drain(**it);
        if (!quietly) out << "zefo-panel: MIDI: " << shown(label) << " went away" << std::endl;
        names.erase((*it)->id);
        ports.erase(it);
    }

    // libjack keeps the server it met while any client of it is open: every one goes before
    // a client meets the server that came back.
    void forgetJackServer() {
        for (std::size_t i = ports.size(); i-- > 0;)
            if (ports[i]->systemId.rfind("jack:", 0) == 0) close(ports[i]->key, true);
        jack_client_close(jack);
        jack = nullptr;
        out << "zefo-panel: MIDI: the JACK server went away; waiting for it" << std::endl;
    }

    void scan() {
        if (jackGone.exchange(false) && jack) forgetJackServer();
        std::vector<std::string> openIds, open, listed;
        for (const auto& p : ports) openIds.push_back(p->systemId);
        if (::access(ALSA_SEQUENCER, R_OK | W_OK) == 0) countExits(generations, openIds, alsaExits.take());
        for (const auto& p : ports) open.push_back(p->key);
        std::map<std::string, std::pair<const Api*, ListedPort>> where;
        for (const Api& api : APIS)
            for (const ListedPort& port : listPorts(api)) {
                const std::string key = portKey(port.id, generations);
                listed.push_back(key);
                where.emplace(key, std::make_pair(&api, port));
            }
        const PortChanges changes = comparePorts(open, listed);
        for (const std::string& key : changes.closed) close(key, false);
        for (const std::string& key : changes.opened) openPort(*where[key].first, where[key].second, key);
        if (ports.empty() && !saidNone) {
            out << "zefo-panel: MIDI: no input port yet; waiting for one" << std::endl;
            saidNone = true;
        }
        scanTimer.expires_after(MIDI_SCAN_EVERY);
        scanTimer.async_wait([this](const boost::system::error_code& ec) {
            if (!ec) scan();
        });
    }

    std::ostream& out;
    const Deliver deliver;
    net::steady_timer scanTimer;
    net::steady_timer jackLook;
    bool looking = false;  // jackLook is running
    bool draining = false;
    net::posix::stream_descriptor wake;
    std::uint64_t wakeCount = 0;
    std::atomic<bool> pending{false};
    std::map<std::string, std::unique_ptr<RtMidiIn>> probes;  // by API, kept: each is a client
    jack_client_t* jack = nullptr;                            // JACK's probe, kept likewise
    std::atomic<bool> jackGone{false};                        // set on the server's thread
    static constexpr std::size_t JACK_PORT_SLOTS = 4096;  // JACK's most ports
    std::array<std::atomic<unsigned>, JACK_PORT_SLOTS> jackUnregistered{};
    AlsaExits alsaExits;
    PortGenerations generations;
    std::vector<std::unique_ptr<Port>> ports;
    std::map<std::uint16_t, std::string> names;  // of the open ports
    std::uint16_t nextId = 0;
    bool saidNone = false;
};

MidiInputs::MidiInputs(net::io_context& io, std::ostream& out, Deliver deliver)
    : impl(std::make_unique<Impl>(io, out, std::move(deliver))) {}

MidiInputs::~MidiInputs() = default;

void MidiInputs::drain() { impl->drain(); }

std::string MidiInputs::portName(std::uint16_t port) const {
    const auto it = impl->names.find(port);
    return it == impl->names.end() ? std::string() : it->second;
}

} // namespace panel
