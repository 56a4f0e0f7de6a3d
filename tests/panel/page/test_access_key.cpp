// The access key: made from the OS's random source, compared in full, found in query or cookie.
#include "panel/page/access_key.h"
#include "panel/page/page_constants.h"

#include <gtest/gtest.h>

#include <set>

using panel::KeySource;

// Covers the access key from making to finding: makeKey's format and freshness, keysMatch's
// comparison, keyIn's search of a request target and cookie header, and the attributes on the
// cookie that keyCookie builds. The comparison and lookup tests use a fixed key, so their results
// do not depend on the random source. Each of those two runs a table through one call, so a new
// form of input is one more row.
TEST(AccessKey, IsFreshHexOfEnoughBits) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string k = panel::makeKey();
        ASSERT_EQ(k.size(), 2 * panel::KEY_BYTES);
        // A hex digit carries 4 bits, so 32 characters is the least that passes. The size check
        // above follows KEY_BYTES wherever it goes; this one still fails if KEY_BYTES drops below
        // 16.
        EXPECT_GE(k.size() * 4, 128u);
        EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos) << k;
        seen.insert(k);
    }
    // The set drops duplicates, so one repeat among the 200 keys leaves 199.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(AccessKey, OnlyTheWholeKeyMatches) {
    const std::string key = "00112233445566778899aabbccddeeff";
    const struct {
        std::string given;
        bool match;
    } cases[] = {
        {key, true},
        {"00112233445566778899aabbccddeefe", false},  // last character
        {"10112233445566778899aabbccddeeff", false},  // first character
        {key.substr(0, 31), false},
        {key + "0", false},
        {key + std::string(1, '\0'), false},
        {"", false},
        {"00112233445566778899AABBCCDDEEFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(panel::keysMatch(c.given, key), c.match) << c.given;
    // The two strings are equal, so a plain comparison would say yes; an unset key must not match
    // a request that sends none.
    EXPECT_FALSE(panel::keysMatch("", "")) << "an empty key opens nothing";
}

TEST(AccessKey, FoundInTheQueryOrTheCookie) {
    const std::string key = "00112233445566778899aabbccddeeff";
    const struct {
        std::string target, cookie;
        KeySource source;
    } cases[] = {
        {"/?key=" + key, "", KeySource::Query},
        {"/?a=1&key=" + key + "&b=2", "", KeySource::Query},
        {"/?key=" + key + "#top", "", KeySource::Query},
        {"/panel.js", "zefo_key=" + key, KeySource::Cookie},
        {"/panel.js", "theme=dark; zefo_key=" + key + "; other=1", KeySource::Cookie},
        {"/?key=wrong", "zefo_key=" + key, KeySource::Cookie},
        {"/", "", KeySource::None},
        {"/?key=", "zefo_key=", KeySource::None},
        {"/?xkey=" + key, "", KeySource::None},
        {"/?keys=" + key, "", KeySource::None},
        {"/" + key, "", KeySource::None},
        {"/#?key=" + key, "", KeySource::None},  // after the fragment's '#': no query
        {"/#x?key=" + key, "", KeySource::None},
        {"/?key=" + key.substr(1), "", KeySource::None},
        {"/", "zefo_keyx=" + key, KeySource::None},
        {"/", "xzefo_key=" + key, KeySource::None},
        {"/", "zefo_key=" + key + "x", KeySource::None},
    };
    // A wrong key in the query does not end the search: the cookie is still tried.
    for (const auto& c : cases)
        EXPECT_EQ(panel::keyIn(c.target, c.cookie, key), c.source) << c.target << " | " << c.cookie;
}

TEST(AccessKey, CookieStaysWithThisSiteAndOutOfScripts) {
    const std::string cookie = panel::keyCookie("abc");
    // rfind from position 0 can match only at the start, and the semicolon pins where the value
    // ends.
    EXPECT_EQ(cookie.rfind("zefo_key=abc;", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_NE(cookie.find("Path=/"), std::string::npos);
}
