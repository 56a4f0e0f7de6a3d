// zefo's inputs as OSCQuery tools see them: the tree, its nodes and attributes, HOST_INFO, the
// writes they send and the inputs they follow.
#include "tests/support/osc_bytes.h"
#include "panel/oscquery/oscquery.h"
#include "panel/zefo/zefo_constants.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using nlohmann::json;
using panel::ClientCommand;
using panel::PanelState;

namespace {

// The announced order, deliberately not alphabetical: "extra" would sort first but stands last, so
// a tree that sorted its names would fail the order check. "extra" also has no range or
// description of its own, which lets the tests see the general ones, 0 to 3 and "an input zefo
// announces".
const std::vector<std::string> kNames = {"zefo_param1", "zefo_param2", "zefo_param3", "zefo_param4", "extra"};
// Both values come back through HOST_INFO: the name as NAME, the port as OSC_PORT.
const panel::HostInfo kHost{"zefo on studio", 8081};

// One state shared by the tests that ask for no other. Empty names mark it as not yet filled, so
// the first call adopts the names and moves zefo_param1 to 0.6, and later calls return the same
// object. It is handed out const, because a test that changed it would change what the following
// tests read.
const PanelState& heard() {
    static PanelState s;
    if (s.names.empty()) {
        panel::adoptNames(s, kNames);
        panel::applyCommand(s, {ClientCommand::Set, "zefo_param1", 0.6f});
    }
    return s;
}

// Asks the query code directly, with no socket or HTTP parsing between, so the target is passed
// exactly as written, malformed ones included. Pass a state of your own to see the answer before
// any input is announced.
panel::QueryAnswer get(const std::string& target, const PanelState& s = heard()) {
    return panel::answerQuery(s, target, kHost);
}

} // namespace

TEST(OscQuery, TheTreeHoldsOneNodePerAnnouncedInput) {
    const auto a = get("/");
    ASSERT_EQ(a.status, 200);
    // The ordered type keeps the keys as the body wrote them. Plain json sorts its keys, which
    // would put "extra" first and hide the order compared below.
    const auto root = nlohmann::ordered_json::parse(a.body);
    EXPECT_EQ(root["FULL_PATH"], "/");
    EXPECT_EQ(root["ACCESS"], 0);
    const auto& zefo = root["CONTENTS"]["zefo"];
    EXPECT_EQ(zefo["FULL_PATH"], "/zefo");
    const auto& in = zefo["CONTENTS"]["in"];
    EXPECT_EQ(in["FULL_PATH"], "/zefo/in");
    std::vector<std::string> listed;
    for (const auto& [name, node] : in["CONTENTS"].items()) {
        listed.push_back(name);
        EXPECT_EQ(node["FULL_PATH"], "/zefo/in/" + name);
        EXPECT_EQ(node["TYPE"], "f");
        EXPECT_EQ(node["ACCESS"], 3);
    }
    EXPECT_EQ(listed, kNames);  // in zefo's order
    // The tree's leaves are the nodes a GET of their path returns.
    EXPECT_EQ(in["CONTENTS"]["zefo_param2"], nlohmann::ordered_json::parse(get("/zefo/in/zefo_param2").body));
}

TEST(OscQuery, BeforeZefoIsHeardTheInputsAreEmpty) {
    const json in = json::parse(get("/zefo/in", PanelState{}).body);
    // The inputs' container is there even with nothing in it: CONTENTS has to be an empty object,
    // not null, so a tool can walk the tree before zefo is heard.
    EXPECT_EQ(in["CONTENTS"], json::object());
    // A node exists through its announcement alone. This name has a range and a description in the
    // other tests, yet it is not found while the state holds no names.
    EXPECT_EQ(get("/zefo/in/zefo_param1", PanelState{}).status, 404);
}

// The value is the delicate part of the exact text. 0.6f widened to a double prints as
// 0.6000000238418579, so the float has to be written in its short form to give 0.6.
TEST(OscQuery, ANodeSaysItsValueRangeAndMeaning) {
    // Exact text: a tool reads these names and shapes, and the value as the page shows it.
    EXPECT_EQ(get("/zefo/in/zefo_param1").body,
              R"({"FULL_PATH":"/zefo/in/zefo_param1","TYPE":"f","VALUE":[0.6],"RANGE":[{"MIN":0.1,"MAX":1.5}],)"
              R"("CLIPMODE":["both"],"ACCESS":3,"DESCRIPTION":"lobes"})");
    const json other = json::parse(get("/zefo/in/extra").body);
    // No command has moved this input, so it reads zero. Parsed json compares numbers by value, so
    // 0 and 0.0 would both pass here, unlike in the exact text above.
    EXPECT_EQ(other["VALUE"], json::array({0.0}));
    EXPECT_EQ(other["RANGE"], json::parse(R"([{"MIN":0.0,"MAX":3.0}])"));
    EXPECT_EQ(other["DESCRIPTION"], "an input zefo announces");
}

// A literal address passes even when it is not the usual loopback one, since no name server can
// point it elsewhere. A name has to match as a whole, apart from letter case and one closing dot.
// The port is checked as well: 65535 passes, while 65536, six digits or an empty port refuse the
// whole host. Brackets are for IPv6 only, and a bare ::1 is refused.
TEST(OscQuery, OnlyAHostThatNamesThisMachineIsAnswered) {
    const struct {
        const char* host;
        bool answered;
    } cases[] = {
        {"127.0.0.1:8081", true},
        {"127.0.0.1", true},
        {"127.0.0.20:8081", true},
        {"127.0.0.1:10000", true},  // a port of five digits
        {"127.0.0.1:65535", true},
        {"[::1]:8081", true},
        {"[fe80::1]", true},
        {"[fe80::1%25eth0]:8081", true},  // a zone id as a URL writes it
        {"[fe80::1%eth0]", true},
        {"localhost:8081", true},
        {"LocalHost", true},
        {"localhost.", true},
        {"localhost.:8081", true},
        {"studio", true},
        {"studio:8081", true},
        {"studio:10000", true},
        {"Studio.local:8081", true},
        {"studio.local.", true},
        // Names a page elsewhere can point here, however they start.
        {"evil.example:8081", false},
        {"evil.example", false},
        {"studio.evil.example", false},
        {"studio.evil.example:8081", false},
        {"studio.evil.example.:8081", false},
        {"studio.lan", false},
        {"studio.local.evil.example", false},
        {"studiox.local", false},
        {"x.studio.local", false},
        {"localhost.evil.example", false},
        {"127.0.0.1.evil.example", false},
        {"1.2.3.4.nip.io:8081", false},
        // Not a host at all.
        {"", false},
        {":8081", false},
        {"studio:", false},
        {"studio:80x", false},
        {"studio:8081:1", false},
        {"studio:123456", false},
        {"studio:65536", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[::1]:", false},
        {"[studio]:8081", false},
        {"[127.0.0.1]", false},
        {"[fe80::1%]", false},
        {"[fe80::1%25]", true},  // zone "25", as an interface number
        {"[fe80::1%eth 0]", false},
        {"[studio%eth0]", false},
        {"::1", false},
        {"studio:8081 ", false},
        {"studio/x", false},
    };
    // The resolver's names are left out here, so what passes does so through the machine's name,
    // localhost or a literal address.
    for (const auto& c : cases) EXPECT_EQ(panel::namesThisMachine(c.host, "studio"), c.answered) << c.host;
    // A machine named in full answers to that name, to its first label and that with .local; the
    // resolver's names for its addresses count too. One with no name: literals and localhost.
    const struct {
        const char* host;
        const char* machine;
        // Names the resolver gave for the machine's addresses. They may end in a dot, as
        // "stage-left.lan." does, and still match.
        std::vector<std::string> resolved;
        bool answered;
    } named[] = {
        {"studio.example.org:8081", "studio.example.org", {}, true},
        {"Studio.Example.Org.", "studio.example.org", {}, true},
        {"studio:8081", "studio.example.org", {}, true},
        {"studio.local:8081", "studio.example.org", {}, true},
        {"studio.lan:8081", "studio.example.org", {}, false},
        {"studio.example.org.evil.example", "studio.example.org", {}, false},
        {"example.lan:8081", "studio.example.org", {}, false},
        {"studio.lan:8081", "studio", {"studio.lan", "localhost"}, true},
        {"stage-left.lan.", "studio", {"stage-left.lan."}, true},
        {"studio.lan.evil.example", "studio", {"studio.lan"}, false},
        {"x", "", {}, false},
        {"localhost", "", {}, true},
        {"my_box.local", "my_box", {}, true},
    };
    // For studio.example.org the first label gives studio and studio.local, but not studio.lan,
    // which passes only in the row whose resolved list holds it. Listed names match whole too:
    // studio.lan does not let studio.lan.evil.example in. An empty machine name matches nothing,
    // so "x" is refused while localhost still passes.
    for (const auto& c : named)
        EXPECT_EQ(panel::namesThisMachine(c.host, c.machine, c.resolved), c.answered) << c.host << " on " << c.machine;
}

// The status tells a tool which part was wrong: 404 when the path is no node, even with a valid
// attribute after it, 204 when the attribute is known but this node lacks it, and 400 when the
// request itself is malformed. Attribute names are case-sensitive, take no value and come one at a
// time.
TEST(OscQuery, EachAttributeAlone) {
    const struct {
        const char* target;
        int status;
        // An empty string demands an empty body; a null pointer means the body is not compared.
        const char* body;
    } cases[] = {
        {"/zefo/in/zefo_param1?VALUE", 200, R"({"VALUE":[0.6]})"},
        {"/zefo/in/zefo_param1?RANGE", 200, R"({"RANGE":[{"MIN":0.1,"MAX":1.5}]})"},
        {"/zefo/in/zefo_param1?TYPE", 200, R"({"TYPE":"f"})"},
        {"/zefo/in/zefo_param1?ACCESS", 200, R"({"ACCESS":3})"},
        {"/zefo/in/zefo_param1?DESCRIPTION", 200, R"({"DESCRIPTION":"lobes"})"},
        {"/zefo/in/zefo_param1?CLIPMODE", 200, R"({"CLIPMODE":["both"]})"},
        {"/zefo/in/zefo_param1?FULL_PATH", 200, R"({"FULL_PATH":"/zefo/in/zefo_param1"})"},
        {"/zefo/in/zefo_param2?DESCRIPTION", 200, R"({"DESCRIPTION":"pen offset"})"},
        {"/zefo/in/zefo_param2?RANGE", 200, R"({"RANGE":[{"MIN":-2.5,"MAX":2.5}]})"},
        {"/zefo?ACCESS", 200, R"({"ACCESS":0})"},
        // Attributes of the proposal a node does not have: no content, not an error.
        {"/zefo/in?VALUE", 204, ""},
        {"/zefo/in/zefo_param1?UNIT", 204, ""},
        {"/zefo/in/zefo_param1?CONTENTS", 204, ""},
        // Spelled differently, escaped, with a closing slash.
        {"/zefo/in/zefo%5Fparam1?VALUE", 200, R"({"VALUE":[0.6]})"},
        {"/zefo/in/zefo_param1/?VALUE", 200, R"({"VALUE":[0.6]})"},
        {"/zefo/in/zefo_param1?", 200, nullptr},
        {"/zefo/in/", 200, nullptr},
        // Not a node.
        {"/zefo/in/nope", 404, ""},
        {"/zefo/in/nope?VALUE", 404, ""},
        {"/zefo/out", 404, ""},
        {"/zefo/in/zefo_param1/x", 404, ""},
        // Bad requests.
        {"/zefo/in/zefo_param1?value", 400, ""},
        {"/zefo/in/zefo_param1?VALUE=2", 400, ""},
        {"/zefo/in/zefo_param1?VALUE&RANGE", 400, ""},
        {"/zefo/in/zefo_param1?NOT_AN_ATTRIBUTE", 400, ""},
        {"/zefo/in/zefo%5", 400, ""},
        {"/zefo/in/zefo%zzparam1", 400, ""},
        {"/zefo/in/zefo_param1%00", 400, ""},
        {"zefo/in", 400, ""},
        {"*", 400, ""},
        {"", 400, ""},
    };
    for (const auto& c : cases) {
        const auto a = get(c.target);
        EXPECT_EQ(a.status, c.status) << c.target;
        // The null has to be caught before the comparison, because comparing a std::string with a
        // null char pointer is undefined.
        if (c.body) {
            EXPECT_EQ(a.body, c.body) << c.target;
        }
    }
}

TEST(OscQuery, HostInfoSaysWhereWritesGoAndWhatIsServed) {
    // The same information is given at the root and at a deeper node, but the path must still
    // exist, as the 404 at the end shows.
    for (const char* target : {"/?HOST_INFO", "/zefo/in?HOST_INFO"}) {
        const auto a = get(target);
        ASSERT_EQ(a.status, 200) << target;
        const json j = json::parse(a.body);
        EXPECT_EQ(j["NAME"], "zefo on studio");
        EXPECT_EQ(j["OSC_PORT"], 8081);
        EXPECT_EQ(j["OSC_TRANSPORT"], "UDP");
        for (const char* served : {"ACCESS", "VALUE", "RANGE", "DESCRIPTION", "CLIPMODE", "LISTEN", "PATH_ADDED",
                                   "PATH_REMOVED"})
            EXPECT_EQ(j["EXTENSIONS"][served], true) << served;
        // Extensions that are not served are listed as false rather than left out, so a tool can
        // read a plain answer for each of these.
        for (const char* not_served : {"PATH_RENAMED", "PATH_CHANGED", "TAGS", "UNIT", "HTML"})
            EXPECT_EQ(j["EXTENSIONS"][not_served], false) << not_served;
    }
    EXPECT_EQ(get("/nope?HOST_INFO").status, 404);
}

TEST(OscQuery, TheServiceNameIsOneDnsLabelAndWholeCharacters) {
    EXPECT_EQ(panel::serviceName("studio"), "zefo on studio");
    // A DNS label holds at most 63 bytes. "zefo on " takes 8 of them, which leaves 55 of the 60
    // letters.
    const std::string cut = panel::serviceName(std::string(60, 'a'));
    EXPECT_EQ(cut, "zefo on " + std::string(55, 'a'));
    // "é" is two bytes; the 63rd byte would split one.
    const std::string accented = panel::serviceName(std::string(54, 'a') + "\xc3\xa9\xc3\xa9");
    // 8 and 54 bytes make 62, and the first accented letter would end at byte 64. It is dropped
    // whole, so the name stops one byte short of the limit.
    EXPECT_EQ(accented, "zefo on " + std::string(54, 'a'));
}

TEST(OscQuery, AWriteIsASliderMoveClippedToTheRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* address;
        char kind;  // f, i, s, or 2 for two floats
        float value;
        bool accepted;
        float moved;
    } cases[] = {
        {"/zefo/in/zefo_param1", 'f', 0.9f, true, 0.9f},
        {"/zefo/in/zefo_param1", 'f', 7.0f, true, 1.5f},
        {"/zefo/in/zefo_param1", 'f', -7.0f, true, 0.1f},
        {"/zefo/in/zefo_param2", 'f', -2.0f, true, -2.0f},
        {"/zefo/in/zefo_param3", 'i', 2, true, 2.0f},
        {"/zefo/in/zefo_param3", 'i', 9, true, 3.0f},
        {"/zefo/in/extra", 'f', -0.0f, true, 0.0f},
        {"/zefo/in/zefo_param1", 'f', nan, false, 0},
        {"/zefo/in/zefo_param1", 'f', inf, false, 0},
        {"/zefo/in/zefo_param1", 'f', -inf, false, 0},
        {"/zefo/in/zefo_param1", 's', 0, false, 0},
        {"/zefo/in/zefo_param1", '2', 1, false, 0},
        {"/zefo/in/zefo_param9", 'f', 1, false, 0},
        {"/zefo/in/", 'f', 1, false, 0},
        {"/zefo/out/inputs", 'f', 1, false, 0},
        {"/3/xy1", 'f', 1, false, 0},
    };
    for (const auto& c : cases) {
        ofxOscMessage m;
        m.setAddress(c.address);
        // Kind '2' passes through this line and the next, which gives the message its two floats.
        if (c.kind == 'f' || c.kind == '2') m.addFloatArg(c.value);
        if (c.kind == '2') m.addFloatArg(c.value);
        if (c.kind == 'i') m.addIntArg(static_cast<int32_t>(c.value));
        if (c.kind == 's') m.addStringArg("1");
        const panel::Checked w = panel::readOscWrite(m, kNames);
        // This must stop the test on a mismatch, since the lines below dereference the command.
        ASSERT_EQ(w.command.has_value(), c.accepted) << c.address << " " << c.value << ": " << w.error;
        if (!c.accepted) {
            EXPECT_FALSE(w.error.empty());
            continue;
        }
        EXPECT_EQ(w.command->kind, ClientCommand::Set);
        // "/zefo/in/" is 9 characters long, so what follows is the bare input name the command has
        // to carry.
        EXPECT_EQ(w.command->name, std::string(c.address).substr(9));
        EXPECT_EQ(w.command->value, c.moved) << c.address << " " << c.value;
        // -0.0 equals 0.0 in a float comparison, so the check above cannot see a kept minus sign;
        // only the sign bit shows it.
        if (c.moved == 0) {
            EXPECT_FALSE(std::signbit(w.command->value));
        }
    }
}

// An empty answer means the command was taken; otherwise the text is the reason for refusing it.
// Repeating a LISTEN or an IGNORE is no error.
TEST(OscQuery, ListenAndIgnoreFollowAnnouncedInputsOnly) {
    panel::Listening l;
    EXPECT_EQ(l.command(R"({"COMMAND":"LISTEN","DATA":"/zefo/in/zefo_param1"})", kNames), "");
    EXPECT_EQ(l.command(R"({"COMMAND":"LISTEN","DATA":"/zefo/in/zefo_param1"})", kNames), "");
    EXPECT_EQ(l.command(R"({"COMMAND":"LISTEN","DATA":"/zefo/in/extra"})", kNames), "");
    EXPECT_TRUE(l.follows("zefo_param1"));
    EXPECT_TRUE(l.follows("extra"));
    EXPECT_FALSE(l.follows("zefo_param2"));
    // Three LISTEN commands, two of them for the same input, leave two entries: a repeat is held
    // once.
    EXPECT_EQ(l.size(), 2u);
    EXPECT_EQ(l.command(R"({"COMMAND":"IGNORE","DATA":"/zefo/in/zefo_param1"})", kNames), "");
    EXPECT_FALSE(l.follows("zefo_param1"));
    EXPECT_EQ(l.command(R"({"COMMAND":"IGNORE","DATA":"/zefo/in/zefo_param1"})", kNames), "");

    // Refused, each with its reason, and nothing followed for them.
    for (const char* bad : {R"({"COMMAND":"LISTEN","DATA":"/zefo/in/zefo_param9"})",
                            R"({"COMMAND":"LISTEN","DATA":"/zefo/in"})", R"({"COMMAND":"LISTEN","DATA":"/"})",
                            R"({"COMMAND":"LISTEN","DATA":7})", R"({"COMMAND":"listen","DATA":"/zefo/in/extra"})",
                            R"({"COMMAND":"PATH_ADDED","DATA":"/zefo/in/extra"})", R"({"COMMAND":"LISTEN"})",
                            R"(["LISTEN","/zefo/in/zefo_param2"])", "{", ""}) {
        EXPECT_NE(l.command(bad, kNames), "") << bad;
    }
    EXPECT_NE(l.command(R"({"COMMAND":"LISTEN","DATA":")" + std::string(5000, 'a') + "\"}", kNames), "");
    // Only "extra" is left after the IGNORE, so a size of 1 shows that none of the refused
    // messages added an entry.
    EXPECT_EQ(l.size(), 1u);

    // A name zefo stops announcing is forgotten, and not followed when it comes back.
    l.keepOnly({"zefo_param1", "zefo_param2"});
    // "extra" is missing from the new names and goes. zefo_param1 is among them but was ignored
    // earlier, and keeping names does not bring it back.
    EXPECT_EQ(l.size(), 0u);
    EXPECT_FALSE(l.follows("extra"));
}

// The two lists are compared by membership, not position: a and c change places without a message,
// b went and d came. Removals are told before additions.
TEST(OscQuery, PathChangesNameWhatWentAndWhatCame) {
    EXPECT_EQ(panel::pathChanges({"a", "b", "c"}, {"c", "d", "a"}),
              (std::vector<std::string>{R"({"COMMAND":"PATH_REMOVED","DATA":"/zefo/in/b"})",
                                        R"({"COMMAND":"PATH_ADDED","DATA":"/zefo/in/d"})"}));
    EXPECT_EQ(panel::pathChanges({}, {"a"}),
              (std::vector<std::string>{R"({"COMMAND":"PATH_ADDED","DATA":"/zefo/in/a"})"}));
    EXPECT_TRUE(panel::pathChanges({"a", "b"}, {"b", "a"}).empty());
}

// Compared byte for byte with a message built by the tests' own helper: the full path as address,
// one "f" type tag and the float.
TEST(OscQuery, AFollowerGetsAPlainOscMessage) {
    // No bundle: a WebSocket frame carries one message.
    EXPECT_EQ(panel::valueMessage("zefo_param1", 0.6f),
              osc_bytes::message("/zefo/in/zefo_param1", "f", osc_bytes::float32(0.6f)));
}

// A tool's writes against the flood guard: a refused one costs more and its line is told while the
// guard admits it; past the rate, moves are dropped with a line of their own.
TEST(OscQuery, WritesArePacedAndRefusalsCostMore) {
    // One fixed time goes to both the guard and the write, so no allowance is regained between
    // them and the burst alone decides each case.
    const auto t0 = panel::Clock::time_point{} + std::chrono::hours(1);
    const panel::Checked good{panel::ClientCommand{panel::ClientCommand::Set, "zefo_param1", 1.0f}, ""};
    const panel::Checked bad{std::nullopt, "not OSC"};
    const struct {
        const char* what;
        // What the guard can spend at the start. A refusal passes with exactly
        // DROPPED_MESSAGE_COST and goes untold with one less; a move passes with 1 but not with
        // 0.5.
        double burst;
        // A reference, so the write it names has to outlive the table; good and bad are declared
        // before it for that.
        const panel::Checked& write;
        bool moves;
        const char* line;
    } cases[] = {
        {"a move", 1, good, true, ""},
        {"a refusal", panel::DROPPED_MESSAGE_COST, bad, false, "not OSC"},
        {"a refusal past the rate", panel::DROPPED_MESSAGE_COST - 1, bad, false, ""},
        {"a move past the rate", 0.5, good, false, "more than 600 writes a second"},
    };
    for (const auto& c : cases) {
        // A new guard for each case, so that none spends another's allowance. It is built with 1,
        // yet the expected line speaks of 600 writes, so that text does not follow the guard's own
        // figures.
        panel::FloodGuard guard(1, c.burst, t0);
        const panel::WriteVerdict v = panel::admitWrite(c.write, guard, t0);
        EXPECT_EQ(v.command.has_value(), c.moves) << c.what;
        EXPECT_EQ(v.line, c.line) << c.what;
    }
}
