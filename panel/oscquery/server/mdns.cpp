/*
 * Advertises the panel's services over mDNS through the Avahi daemon and keeps them advertised as
 * things change. The constructor fills State and creates the client; from then on Avahi's
 * callbacks drive the work. onClient publishes once the daemon is running and empties or drops the
 * group when it is not, while onGroup reports success or tries another name. State has no lock,
 * which holds only because the poll thread starts last in the constructor and is stopped first in
 * the destructor.
 */
#include "panel/oscquery/server/mdns.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <boost/asio/ip/address.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace panel {

namespace {

// The index of the interface that holds address; AVAHI_IF_UNSPEC for any other.
AvahiIfIndex interfaceHolding(const boost::asio::ip::address& address) {
    ifaddrs* all = nullptr;
    // Unspecified means every interface, so a failed lookup widens the advert rather than stopping
    // it.
    if (getifaddrs(&all) != 0) return AVAHI_IF_UNSPEC;
    AvahiIfIndex found = AVAHI_IF_UNSPEC;
    for (const ifaddrs* i = all; i && found == AVAHI_IF_UNSPEC; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        if (i->ifa_addr->sa_family == AF_INET && address.is_v4()) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            if (ntohl(in->sin_addr.s_addr) == address.to_v4().to_uint())
                found = static_cast<AvahiIfIndex>(if_nametoindex(i->ifa_name));
        } else if (i->ifa_addr->sa_family == AF_INET6 && address.is_v6()) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            if (std::memcmp(in6->sin6_addr.s6_addr, address.to_v6().to_bytes().data(), 16) == 0)
                found = static_cast<AvahiIfIndex>(if_nametoindex(i->ifa_name));
        }
    }
    freeifaddrs(all);
    // if_nametoindex gives 0 when it fails, while AVAHI_IF_UNSPEC is -1.
    return found == 0 ? AVAHI_IF_UNSPEC : found;
}

} // namespace

// Touched only on Avahi's thread once that runs; before, only by the constructor.
struct MdnsAdvert::State {
    std::string name;
    std::vector<Service> services;
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
    // Called from the constructor on its caller's thread and later from Avahi's, so it has to work
    // on both.
    Say say;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    // Never cleared: a daemon that comes and goes, or one failure after another, is told once.
    bool toldWaiting = false, toldFailed = false;

    void fail(const std::string& what, int error) {
        if (toldFailed) return;
        toldFailed = true;
        say(what + ": " + avahi_strerror(error) + "; " + name + " is not advertised");
    }

    // Called again after a collision or a change of the host's name, with the group emptied.
    void publish(AvahiClient* c) {
        if (!group) group = avahi_entry_group_new(c, &State::onGroup, this);
        if (!group) return fail("cannot advertise on the network", avahi_client_errno(c));
        // A filled group has its services already; it has to be reset before they can be added
        // again.
        if (!avahi_entry_group_is_empty(group)) return;
        for (const Service& s : services) {
            const int r = avahi_entry_group_add_service(group, interface, protocol, AvahiPublishFlags(0), name.c_str(),
                                                        s.type.c_str(), nullptr, nullptr,
                                                        static_cast<uint16_t>(s.port), nullptr);
            // A clash found at once on this machine; one on the network comes later, through
            // onGroup.
            if (r == AVAHI_ERR_COLLISION) return rename(c);
            if (r < 0) return fail("cannot advertise " + s.type, r);
        }
        // Nothing goes out until the commit, and its outcome arrives in onGroup.
        if (const int r = avahi_entry_group_commit(group); r < 0) fail("cannot advertise on the network", r);
    }

    // Another host took the name first: "zefo on studio #2", as Avahi numbers them.
    void rename(AvahiClient* c) {
        char* other = avahi_alternative_service_name(name.c_str());
        name = other;
        avahi_free(other);
        // Without this, publish would find the group filled and return. Every service is added
        // anew, since they share the name.
        avahi_entry_group_reset(group);
        publish(c);
    }

    static void onClient(AvahiClient* c, AvahiClientState s, void* self) {
        auto* st = static_cast<State*>(self);
        switch (s) {
        // c is passed on because this can first run inside avahi_client_new, before client is set.
        case AVAHI_CLIENT_S_RUNNING: st->publish(c); break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host's name is in question; the services go back in on the next RUNNING.
            if (st->group) avahi_entry_group_reset(st->group);
            break;
        case AVAHI_CLIENT_CONNECTING:
            // The daemon went away, and the group with it.
            if (st->group) avahi_entry_group_free(st->group);
            // Makes publish create a new group when the daemon is back.
            st->group = nullptr;
            if (!st->toldWaiting) {
                st->toldWaiting = true;
                st->say("no Avahi daemon answers: " + st->name + " is not advertised until one starts");
            }
            break;
        case AVAHI_CLIENT_FAILURE: st->fail("Avahi failed", avahi_client_errno(c)); break;
        }
    }

    static void onGroup(AvahiEntryGroup* g, AvahiEntryGroupState s, void* self) {
        auto* st = static_cast<State*>(self);
        if (s == AVAHI_ENTRY_GROUP_ESTABLISHED) st->say("advertised as \"" + st->name + "\"");
        if (s == AVAHI_ENTRY_GROUP_COLLISION) st->rename(avahi_entry_group_get_client(g));
        if (s == AVAHI_ENTRY_GROUP_FAILURE)
            st->fail("cannot advertise on the network", avahi_client_errno(avahi_entry_group_get_client(g)));
    }
};

MdnsAdvert::MdnsAdvert(std::string name, std::vector<Service> services, const std::string& bind, Say say)
    : state(std::make_unique<State>()) {
    state->name = std::move(name);
    state->services = std::move(services);
    state->say = std::move(say);
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(bind, ec);
    if (!ec) {
        state->interface = interfaceHolding(address);
        state->protocol = address.is_v4() ? AVAHI_PROTO_INET : AVAHI_PROTO_INET6;
    }
    state->poll = avahi_threaded_poll_new();
    if (!state->poll) {
        state->fail("cannot start advertising", AVAHI_ERR_NO_MEMORY);
        return;
    }
    int error = 0;
    // The first state arrives here, on this thread, before Avahi's own starts.
    state->client = avahi_client_new(avahi_threaded_poll_get(state->poll), AVAHI_CLIENT_NO_FAIL, &State::onClient,
                                     state.get(), &error);
    // Null means the client could not be made at all. The poll stays for the destructor to free.
    if (!state->client) {
        state->say("no Avahi daemon answers (" + std::string(avahi_strerror(error)) + "): " + state->name +
                   " is not advertised");
        return;
    }
    avahi_threaded_poll_start(state->poll);
}

MdnsAdvert::~MdnsAdvert() {
    if (!state->poll) return;
    avahi_threaded_poll_stop(state->poll);
    // Freeing the client frees its group and withdraws what it published.
    if (state->client) avahi_client_free(state->client);
    // After the client, whose watches live on this poll.
    avahi_threaded_poll_free(state->poll);
}

} // namespace panel
