// Reading the announcement: the names are outside input, accepted whole or refused whole.
#include "panel/zefo/announcement.h"
#include "panel/zefo/zefo_constants.h"

#include <gtest/gtest.h>

using panel::parseInputNames;

namespace {

// Checks how announced input names are read, from the raw list up to the OSC message.
// parseInputNames splits a comma-separated string, and readAnnouncement applies the same kind of
// result to a message, returning an empty optional when the address is a different one. The tests
// hold a result to one of two forms: names without an error, or an error without names. The two
// helpers build lists of distinct names, n0, n1 and so on, to reach the limit on their number and
// go one past it.
std::vector<std::string> manyNames(std::size_t n) {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back("n" + std::to_string(i));
    return v;
}

// The comma goes in front of each name once the string has content, so {"n0", "n1"} becomes
// "n0,n1". An empty first name would lose its comma, but manyNames makes none.
std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ",") + n;
    return s;
}

} // namespace

// Both limits are inclusive: a name of exactly MAX_NAME_BYTES and a list of exactly MAX_NAMES
// still pass.
TEST(InputNames, AcceptedListsComeBackInOrder) {
    const struct {
        std::string list;
        std::vector<std::string> names;
    } cases[] = {
        {"zefo_param1,zefo_param2,zefo_param3,zefo_param4", {"zefo_param1", "zefo_param2", "zefo_param3", "zefo_param4"}},
        {"a", {"a"}},
        {"x<i>y<i>", {"x<i>y<i>"}},  // markup is the page's worry, not the address's
        {"\"'&;=!~|`$%^()<>", {"\"'&;=!~|`$%^()<>"}},
        {std::string(panel::MAX_NAME_BYTES, 'w'), {std::string(panel::MAX_NAME_BYTES, 'w')}},
        {joined(manyNames(panel::MAX_NAMES)), manyNames(panel::MAX_NAMES)},
    };
    for (const auto& c : cases) {
        const auto r = parseInputNames(c.list);
        EXPECT_EQ(r.error, "") << c.list;
        EXPECT_EQ(r.names, c.names) << c.list;
    }
}

TEST(InputNames, BrokenListsAreRefusedWhole) {
    // Several rows begin with a good name to show that it is not kept when a later one fails. The
    // NUL row passes its length of 6, because a string built from the bare literal would end at
    // the NUL and become the acceptable name "nul".
    std::vector<std::string> cases = {
        "",
        "a,,b",
        "a,",
        ",a",
        "a,a",
        "ok,\x01",
        "ok,del\x7f",
        "caf\xc3\xa9",
        "tab\tname",
        std::string("nul\0in", 6),
        std::string(panel::MAX_NAME_BYTES + 1, 'w'),
        joined(manyNames(panel::MAX_NAMES + 1)),
    };
    // The comma is left out because "ok,a,b" is simply a good list of three names.
    for (char c : std::string(panel::NAME_FORBIDDEN))
        if (c != ',') cases.push_back(std::string("ok,a") + c + "b");
    for (const auto& list : cases) {
        const auto r = parseInputNames(list);
        EXPECT_NE(r.error, "") << panel::printable(list);
        EXPECT_TRUE(r.names.empty()) << panel::printable(list);
    }
}

TEST(InputNames, RefusalsTellWhyOnOnePrintableLine) {
    // The escape and newline bytes must come back as the visible texts \x1b and \x0a, hence the
    // doubled backslashes in the expected string.
    const auto r = parseInputNames("good,bad\x1b[2Jname\n");
    EXPECT_NE(r.error.find("bad\\x1b[2Jname\\x0a"), std::string::npos) << r.error;
    for (char c : r.error) EXPECT_TRUE(c >= ' ' && c <= '~') << r.error;
    // An oversized name must not be quoted in full: 100000 bytes go in and at most 200 come out.
    EXPECT_LE(parseInputNames(std::string(100000, 'w')).error.size(), 200u);
}

TEST(Announcement, OnlyTheAnnouncementAddressIsRead) {
    ofxOscMessage other;
    other.setAddress("/zefo/in/zefo_param1");
    other.addStringArg("a,b");
    EXPECT_FALSE(panel::readAnnouncement(other));

    ofxOscMessage good;
    good.setAddress(ANNOUNCE_ADDRESS);
    good.addStringArg("zefo_param1,zefo_param2");
    const auto r = panel::readAnnouncement(good);
    ASSERT_TRUE(r);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(r->names, (std::vector<std::string>{"zefo_param1", "zefo_param2"}));
}

// A message to the right address with wrong arguments gives a result with an error, not the empty
// optional that means another address.
TEST(Announcement, AnythingButOneStringIsRefused) {
    ofxOscMessage none, number, two;
    for (ofxOscMessage* m : {&none, &number, &two}) m->setAddress(ANNOUNCE_ADDRESS);
    number.addIntArg(4);
    two.addStringArg("a");
    two.addStringArg("b");
    for (const ofxOscMessage* m : {&none, &number, &two}) {
        const auto r = panel::readAnnouncement(*m);
        ASSERT_TRUE(r);
        EXPECT_NE(r->error, "");
        EXPECT_TRUE(r->names.empty());
    }
}

// With --target, names come only from the target's host; without it, from anyone.
TEST(Announcement, WithATargetOnlyItsHostIsHeard) {
    const struct {
        const char* onlyFrom;
        const char* from;
        bool heard;
    } cases[] = {
        {"", "127.0.0.1", true},
        {"", "198.51.100.7", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1", "127.0.0.10", false},
        {"192.0.2.5", "192.0.2.50", false},
        {"192.0.2.5", "192.0.2.5", true},
    };
    for (const auto& c : cases) {
        ofxOscMessage m;
        m.setAddress(ANNOUNCE_ADDRESS);
        m.addStringArg("zefo_param1");
        m.setRemoteEndpoint(c.from, 7000);
        const auto r = panel::readAnnouncement(m, c.onlyFrom);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->error.empty(), c.heard) << c.onlyFrom << " " << c.from;
        EXPECT_EQ(r->names.empty(), !c.heard) << c.onlyFrom << " " << c.from;
        if (!c.heard) {
            // The error has to name the host that would have been accepted.
            EXPECT_NE(r->error.find(c.onlyFrom), std::string::npos) << r->error;
        }
    }
}

TEST(Announcement, ThePortListensOnLoopbackWhenThePageDoes) {
    const struct {
        const char* bind;
        const char* listen;
    } cases[] = {
        {"", ""},
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.2", "127.0.0.1"},
        {"::1", "127.0.0.1"},
        {"0.0.0.0", ""},
        {"192.0.2.5", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(panel::announcementListenAddress(c.bind), c.listen) << c.bind;
}
