// The laser named on the command line.
#include "laser/target.h"

#include <gtest/gtest.h>

namespace {

TEST(LaserTarget, Names) {
    struct Case {
        const char* text;
        bool good;
        LaserProtocol protocol;
        const char* host;
    };
    // A bare etherdream is accepted with an empty host, but a colon must be followed by one, and
    // idn needs a host. Names match whole and in lower case. In refused rows the protocol and host
    // are only fillers.
    const Case cases[] = {
        {"etherdream", true, LaserProtocol::etherdream, ""},
        {"etherdream:127.0.0.2", true, LaserProtocol::etherdream, "127.0.0.2"},
        {"etherdream:dac.local", true, LaserProtocol::etherdream, "dac.local"},
        {"idn:127.0.0.2", true, LaserProtocol::idn, "127.0.0.2"},
        {"etherdream:", false, LaserProtocol::etherdream, ""},
        {"idn", false, LaserProtocol::etherdream, ""},
        {"idn:", false, LaserProtocol::etherdream, ""},
        {"", false, LaserProtocol::etherdream, ""},
        {"Etherdream", false, LaserProtocol::etherdream, ""},
        {"ether", false, LaserProtocol::etherdream, ""},
    };
    for (const Case& c : cases) {
        LaserTarget t;
        std::string error;
        ASSERT_EQ(parseLaserTarget(c.text, t, error), c.good) << c.text;
        if (!c.good) {
            // The message quotes the text as given, so an empty name shows as a pair of quotes
            // with nothing between.
            EXPECT_EQ(error, std::string("'") + c.text + "' is no laser: etherdream or etherdream:HOST");
            continue;
        }
        EXPECT_EQ(t.protocol, c.protocol) << c.text;
        EXPECT_EQ(t.host, c.host) << c.text;
    }
    in_addr a{};
    std::string error;
    ASSERT_TRUE(resolveLaserHost("127.0.0.7", a, error)) << error;
    EXPECT_EQ(ntohl(a.s_addr), 0x7f000007u);
}

} // namespace
