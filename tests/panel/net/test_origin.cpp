// The one origin check both HTTP ports use.
#include "origin.h"

#include <gtest/gtest.h>

TEST(Origin, OnlyThePagesOwnAddressOrNone) {
    const struct {
        const char* origin;
        const char* host;
        bool same;
    } cases[] = {
        {"", "192.168.1.5:8080", true},  // a tool, or a browser sending none
        {"http://192.168.1.5:8080", "192.168.1.5:8080", true},
        {"http://evil.example", "192.168.1.5:8080", false},
        {"https://192.168.1.5:8080", "192.168.1.5:8080", false},
        {"http://192.168.1.5:8080/", "192.168.1.5:8080", false},
        {"http://192.168.1.5", "192.168.1.5:8080", false},
        {"null", "192.168.1.5:8080", false},
        {"http://", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(panel::sameOrigin(c.origin, c.host), c.same) << c.origin << " " << c.host;
}
