// The one origin check both HTTP ports use.
#include "panel/net/origin.h"

#include <gtest/gtest.h>

TEST(Origin, OnlyThePagesOwnAddressOrNone) {
    const struct {
        const char* origin;
        const char* host;
        bool same;
    } cases[] = {
        {"", "127.0.0.5:8080", true},  // a tool, or a browser sending none
        {"http://127.0.0.5:8080", "127.0.0.5:8080", true},
        {"http://evil.example", "127.0.0.5:8080", false},
        {"https://127.0.0.5:8080", "127.0.0.5:8080", false},
        {"http://127.0.0.5:8080/", "127.0.0.5:8080", false},
        {"http://127.0.0.5", "127.0.0.5:8080", false},
        {"null", "127.0.0.5:8080", false},
        {"http://", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(panel::sameOrigin(c.origin, c.host), c.same) << c.origin << " " << c.host;
}
