// A neighbour without the key must not lock the user out: keyless connections are bounded in all
// and per address, and make way for a newcomer from an address holding fewer.
#include "panel/net/admission.h"
#include "panel/net/net_constants.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using panel::Admission;

namespace {

// One connection arriving: from where, whether it then shows the key, and what must happen.
struct Arrival {
    const char* from;
    bool key;
    bool admitted;
    int ends;  // the index of the earlier arrival that must end to make room; -1 for none
};

} // namespace

TEST(Admission, KeylessRoomPerAddressAndKeyedPlaces) {
    // Small limits, so each case shows its rule in a few arrivals.
    const panel::AdmissionLimits limits{5, 3, 2, std::chrono::milliseconds(0)};
    const struct {
        const char* name;
        std::vector<Arrival> arrivals;
    } cases[] = {
        {"per address", {{"a", false, true, -1}, {"a", false, true, -1}, {"a", false, false, -1}}},
        {"the crowd's oldest makes way for an address holding fewer",
         {{"a", false, true, -1}, {"a", false, true, -1}, {"b", false, true, -1}, {"c", false, true, 0},
          {"d", false, true, 1}}},
        {"no address holds more than the newcomer: refused",
         {{"a", false, true, -1}, {"b", false, true, -1}, {"c", false, true, -1}, {"a", false, false, -1},
          {"d", false, true, 0}}},
        {"keyed ones keep their places and never make way",
         {{"a", true, true, -1}, {"a", true, true, -1}, {"a", true, true, -1}, {"b", false, true, -1},
          {"b", false, true, -1}, {"c", false, true, 3}, {"a", false, true, 4}}},
        {"every place keyed: refused",
         {{"a", true, true, -1}, {"a", true, true, -1}, {"a", true, true, -1}, {"a", true, true, -1},
          {"b", true, true, -1}, {"c", false, false, -1}}},
    };
    for (const auto& c : cases) {
        Admission admission(limits);
        std::vector<Admission::Id> ids;
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            const Arrival& a = c.arrivals[i];
            const Admission::Entry e = admission.arrive(a.from, panel::Clock::time_point{});
            EXPECT_EQ(e.admitted, a.admitted) << c.name << ", arrival " << i;
            const std::optional<Admission::Id> want =
                a.ends < 0 ? std::nullopt : std::optional<Admission::Id>(ids[static_cast<std::size_t>(a.ends)]);
            EXPECT_EQ(e.ended, want) << c.name << ", arrival " << i;
            ids.push_back(e.id);
            if (e.admitted && a.key) admission.showedKey(e.id);
            EXPECT_LE(admission.open(), limits.total) << c.name;
            EXPECT_LE(admission.keylessOpen(), limits.keyless) << c.name;
        }
    }
}

TEST(Admission, AKeylessConnectionHasAShortDeadlineAndLeavesItsPlace) {
    Admission admission({panel::MAX_CONNECTIONS, panel::MAX_KEYLESS_CONNECTIONS, panel::MAX_KEYLESS_PER_ADDRESS,
                         panel::KEYLESS_GRACE});
    const auto first = admission.arrive("192.0.2.1", panel::Clock::time_point{});
    const auto second = admission.arrive("192.0.2.1", panel::Clock::time_point{});
    EXPECT_EQ(admission.deadline(first.id), panel::Clock::duration(panel::KEYLESS_TIMEOUT));
    admission.showedKey(first.id);
    EXPECT_EQ(admission.deadline(first.id), panel::Clock::duration(panel::HTTP_TIMEOUT));
    EXPECT_LT(panel::KEYLESS_TIMEOUT, panel::HTTP_TIMEOUT);
    EXPECT_LE(panel::KEYLESS_TIMEOUT, std::chrono::seconds(5)) << "a few seconds";
    EXPECT_EQ(admission.keylessOpen(), 1u);
    admission.left(second.id);
    admission.left(second.id);  // told twice: counted once
    admission.left(first.id);
    EXPECT_EQ(admission.open(), 0u);
    EXPECT_EQ(admission.keylessOpen(), 0u);
}

// Four addresses reopen every connection that ends, 100 at a time each; the user's connection
// from a fifth gets in every time and is never the one ended, and the keyed ones keep room.
TEST(Admission, AKeylessCrowdFromFourAddressesNeverLocksTheUserOut) {
    Admission admission({panel::MAX_CONNECTIONS, panel::MAX_KEYLESS_CONNECTIONS, panel::MAX_KEYLESS_PER_ADDRESS,
                         panel::KEYLESS_GRACE});
    const std::vector<std::string> crowd = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<Admission::Id> keyed;
    for (int load = 0; load < 20; ++load) {
        for (int round = 0; round < 100; ++round)
            for (const auto& from : crowd) admission.arrive(from, panel::Clock::time_point{});
        const auto user = admission.arrive("127.0.0.1", panel::Clock::time_point{});
        ASSERT_TRUE(user.admitted) << "load " << load;
        for (int round = 0; round < 100; ++round)
            for (const auto& from : crowd)
                ASSERT_NE(admission.arrive(from, panel::Clock::time_point{}).ended, user.id) << "load " << load;
        admission.showedKey(user.id);
        keyed.push_back(user.id);
        EXPECT_EQ(admission.deadline(user.id), panel::Clock::duration(panel::HTTP_TIMEOUT));
        // A page keeps a few; the rest end as pages are closed.
        if (keyed.size() > 4) {
            admission.left(keyed.front());
            keyed.erase(keyed.begin());
        }
    }
    EXPECT_LE(admission.keylessOpen(), panel::MAX_KEYLESS_CONNECTIONS);
    EXPECT_LE(admission.open(), panel::MAX_CONNECTIONS);
    EXPECT_LE(panel::MAX_KEYLESS_CONNECTIONS + 8, panel::MAX_CONNECTIONS) << "room kept for keyed connections";
}

// Many addresses holding one keyless connection each, reopened as fast as they are ended: the
// user's connection is never the one ended before its grace is over, however many come after it,
// and past the grace the oldest goes first, not the first address in string order.
TEST(Admission, ManyAddressesHoldingOneEachEndTheOldestPastTheGrace) {
    using std::chrono::milliseconds;
    Admission admission({panel::MAX_CONNECTIONS, panel::MAX_KEYLESS_CONNECTIONS, panel::MAX_KEYLESS_PER_ADDRESS,
                         panel::KEYLESS_GRACE});
    panel::Clock::time_point now{};
    std::vector<std::string> crowd;
    for (int i = 10; i < 50; ++i) crowd.push_back("127.0.0." + std::to_string(i));
    std::map<Admission::Id, panel::Clock::time_point> arrived;
    const auto tick = milliseconds(1);
    std::size_t next = 0;
    const auto churn = [&](int arrivals, std::optional<Admission::Id> user) {
        for (int i = 0; i < arrivals; ++i, now += tick) {
            const auto e = admission.arrive(crowd[next++ % crowd.size()], now);
            if (e.ended) {
                ASSERT_NE(e.ended, user);
                ASSERT_GE(now - arrived[*e.ended], panel::KEYLESS_GRACE);
                for (const auto& [id, t] : arrived) ASSERT_GE(t, arrived[*e.ended]) << "not the oldest";
                arrived.erase(*e.ended);
            }
            if (e.admitted) arrived[e.id] = now;
        }
    };
    churn(2000, std::nullopt);
    // The user comes in once a place is past its grace, and keeps it through the grace.
    std::optional<Admission::Id> user;
    for (int tries = 0; !user && tries < 1000; ++tries, now += tick)
        if (const auto e = admission.arrive("127.0.0.1", now); e.admitted) {
            if (e.ended) arrived.erase(*e.ended);
            user = e.id;
            arrived[e.id] = now;
        }
    ASSERT_TRUE(user);
    churn(static_cast<int>(panel::KEYLESS_GRACE / tick) - 1, user);
    EXPECT_EQ(admission.keylessFrom("127.0.0.1"), 1u);
    EXPECT_LE(admission.keylessOpen(), panel::MAX_KEYLESS_CONNECTIONS);
}
