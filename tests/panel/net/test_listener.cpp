// Addresses in refusal lines and in the room's count per address, whichever family took them.
#include "panel/net/listener.h"

#include <gtest/gtest.h>

TEST(AddressText, AnIpv4PeerOfABothFamiliesSocketReadsAsIpv4) {
    const struct {
        const char* address;
        const char* text;
    } cases[] = {
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"::ffff:127.0.0.20", "127.0.0.20"},
        {"127.0.0.1", "127.0.0.1"},
        {"::1", "::1"},
        {"fe80::1", "fe80::1"},
    };
    for (const auto& c : cases) EXPECT_EQ(panel::addressText(boost::asio::ip::make_address(c.address)), c.text);
}
