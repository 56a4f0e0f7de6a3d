// What a viewer may send: a table of messages and what becomes of each.
#include "panel/page/client_message.h"
#include "panel/base/base_constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using panel::ClientCommand;

namespace {

// Feeds message texts to checkClientMessage, which turns each into a command or a reason for
// dropping it, and to readViewerMessage, which also offers the text to a second reader. kNames
// stands in for the announced input names and is shared by the tests that expect names to be
// known. The tables cover accepted values, refusals with their reasons, the state before an
// announcement, and the limits of each input. The expected reasons are fragments searched for in
// the error, so wording around them may change but the fragments may not.
const std::vector<std::string> kNames = {"zefo_param1", "zefo_param2", "zefo_param3", "zefo_param4", "x<i>y<i>"};

// The spaces go in before the last character, inside the closing brace, so the JSON stays valid
// and only its length changes. A 31-character message padded to 40 gets 9 spaces. The text must be
// non-empty and no longer than size, since both subtractions are unsigned and would wrap.
std::string padded(std::string json, std::size_t size) {
    json.insert(json.size() - 1, size - json.size(), ' ');
    return json;
}

// Gives 2 * depth characters of valid JSON: a depth of 2000 makes 4000, which is under the 4096
// limit, so the row using it is refused for its type and not for its length.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

} // namespace

TEST(ClientMessage, AcceptedCommands) {
    // Several rows sit where double and float differ. 3.0000000000000001 reads as the double 3, so
    // it lands on the upper limit and is accepted; 1e-300 is in range as a double and becomes 0 as
    // a float. The limits themselves are allowed, as 0.1 and 3 in the XY row show.
    const struct {
        std::string text;
        ClientCommand want;
    } cases[] = {
        {R"({"set":"zefo_param1","value":1.5})", {ClientCommand::Set, "zefo_param1", 1.5f}},
        {R"({"value":2,"set":"zefo_param4"})", {ClientCommand::Set, "zefo_param4", 2.0f}},
        {R"({"set":"zefo_param3","value":0})", {ClientCommand::Set, "zefo_param3", 0.0f}},
        {R"({"set":"zefo_param3","value":3})", {ClientCommand::Set, "zefo_param3", 3.0f}},
        {R"({"set":"zefo_param3","value":3.0000000000000001})", {ClientCommand::Set, "zefo_param3", 3.0f}},
        {R"({"set":"zefo_param3","value":-0.0})", {ClientCommand::Set, "zefo_param3", 0.0f}},
        {R"({"set":"zefo_param2","value":-0.4})", {ClientCommand::Set, "zefo_param2", -0.4f}},
        {R"({"set":"zefo_param3","value":1e-300})", {ClientCommand::Set, "zefo_param3", 0.0f}},
        {R"({"set":"x<i>y<i>","value":0.25})", {ClientCommand::Set, "x<i>y<i>", 0.25f}},
        {R"( {"xy": [0.5, 2.75]} )", {ClientCommand::XY, "", 0, 0.5f, 2.75f}},
        {R"({"xy":[0.1,3]})", {ClientCommand::XY, "", 0, 0.1f, 3.0f}},
        {padded(R"({"set":"zefo_param1","value":1})", panel::MAX_CLIENT_MESSAGE),
         {ClientCommand::Set, "zefo_param1", 1.0f}},
    };
    for (const auto& c : cases) {
        const auto r = panel::checkClientMessage(c.text, kNames, true);
        // ASSERT and not EXPECT, because the lines below dereference the command.
        ASSERT_TRUE(r.command) << c.text << ": " << r.error;
        EXPECT_EQ(r.command->kind, c.want.kind) << c.text;
        EXPECT_EQ(r.command->name, c.want.name) << c.text;
        EXPECT_EQ(r.command->value, c.want.value) << c.text;
        // -0.0 equals 0.0, so the check above cannot tell them apart. A sent -0.0 must come out as
        // plain zero, while -0.4 keeps its sign.
        EXPECT_EQ(std::signbit(r.command->value), std::signbit(c.want.value)) << c.text;
        EXPECT_EQ(r.command->x, c.want.x) << c.text;
        EXPECT_EQ(r.command->y, c.want.y) << c.text;
    }
}

TEST(ClientMessage, DroppedMessagesSayWhy) {
    // Some rows would fail more than one check, and the reason shows which comes first: a megabyte
    // of open brackets is malformed too, but is dropped for its length. 1e999 does not fit a
    // double and counts as malformed, while 1e38 reads as a number and fails only the range.
    const struct {
        std::string text;
        const char* why;
    } cases[] = {
        {padded(R"({"set":"zefo_param1","value":1})", panel::MAX_CLIENT_MESSAGE + 1), "over 4096 bytes"},
        {std::string(1 << 20, '['), "over 4096 bytes"},
        {"", "malformed JSON"},
        {"{", "malformed JSON"},
        {R"({"set":"zefo_param1","value":NaN})", "malformed JSON"},
        {R"({"set":"zefo_param1","value":Infinity})", "malformed JSON"},
        {R"({"set":"zefo_param1","value":1} trailing)", "malformed JSON"},
        {"{\"set\":\"zefo_param1\xff\",\"value\":1}", "malformed JSON"},
        {nested(2000), "not a JSON object"},
        {R"(["zefo_param1",1])", "not a JSON object"},
        {R"("zefo_param1")", "not a JSON object"},
        {R"({"set":"zefo_param9","value":1})", "unknown name \"zefo_param9\""},
        {R"({"set":"/zefo/in/zefo_param1","value":1})", "unknown name"},
        {R"({"set":"zefo_param","value":1})", "unknown name"},
        {R"({"set":"ZEFO_PARAM1","value":1})", "unknown name"},
        {R"({"set":"zefo_param1\u0000","value":1})", "unknown name \"zefo_param1\\x00\""},
        {R"({"set":1,"value":1})", "not a string"},
        {R"({"set":"zefo_param3","value":3.001})", "outside 0..3"},
        {R"({"set":"zefo_param3","value":-0.001})", "outside 0..3"},
        {R"({"set":"zefo_param1","value":1e999})", "malformed JSON"},
        {R"({"set":"zefo_param1","value":-1e999})", "malformed JSON"},
        {R"({"set":"zefo_param3","value":1e38})", "outside 0..3"},
        {R"({"set":"zefo_param3","value":"1"})", "outside 0..3"},
        {R"({"set":"zefo_param3","value":true})", "outside 0..3"},
        {R"({"set":"zefo_param3","value":null})", "outside 0..3"},
        {R"({"set":"zefo_param3","value":[1]})", "outside 0..3"},
        {R"({"set":"zefo_param1"})", "not a command"},
        {R"({"set":"zefo_param1","value":1,"host":"203.0.113.1"})", "not a command"},
        {R"({"address":"/zefo/in/zefo_param1","value":1})", "not a command"},
        {R"({})", "not a command"},
        {R"({"xy":[1]})", "not two numbers"},
        {R"({"xy":[1,2,3]})", "not two numbers"},
        {R"({"xy":{"x":1,"y":2}})", "not two numbers"},
        {R"({"xy":[1,4]})", "outside 0.1..1.5 by 0..3"},
        {R"({"xy":[2,2]})", "outside 0.1..1.5 by 0..3"},
        {R"({"xy":[0,2]})", "outside 0.1..1.5 by 0..3"},
        {R"({"xy":["1",2]})", "outside 0.1..1.5 by 0..3"},
        {R"({"xy":[1,2],"set":"zefo_param1"})", "not a command"},
    };
    for (const auto& c : cases) {
        const auto r = panel::checkClientMessage(c.text, kNames, true);
        // Cut to 80 characters because one row is a megabyte long; a shorter text, even the empty
        // one, comes back whole.
        EXPECT_FALSE(r.command) << c.text.substr(0, 80);
        EXPECT_NE(r.error.find(c.why), std::string::npos) << c.text.substr(0, 80) << " gave: " << r.error;
        // The reason can quote a name the viewer sent, so every character of it must be printable
        // ASCII: the NUL after zefo_param1 has to appear as the four characters \x00.
        for (char ch : r.error) EXPECT_TRUE(ch >= ' ' && ch <= '~') << r.error;
        EXPECT_LE(r.error.size(), 200u);
    }
}

TEST(ClientMessage, NothingPassesBeforeAnAnnouncement) {
    // Both texts are well formed and in range, so only the empty name list and the false flag can
    // stop them.
    for (const char* text : {R"({"set":"zefo_param1","value":1})", R"({"xy":[1,1]})"})
        EXPECT_FALSE(panel::checkClientMessage(text, {}, false).command) << text;
}

TEST(ClientMessage, XYPadNeedsBothOfItsInputsAnnounced) {
    // Two known names are not enough for an XY move: the flag is false, and the values are in
    // range, so the refusal must be about the pad itself.
    const auto r = panel::checkClientMessage(R"({"xy":[1,1]})", {"zefo_param1", "zefo_param2"}, false);
    EXPECT_FALSE(r.command);
    EXPECT_NE(r.error.find("XY pad"), std::string::npos) << r.error;
}

TEST(ClientMessage, EachOfZefosInputsHasItsOwnRange) {
    // The limits belong to the range, and the outside values lie just past them. The value 3 is
    // refused for zefo_param1 and zefo_param2 but allowed for the others, which would catch one
    // range being used for all.
    const struct {
        const char* name;
        std::vector<double> inside, outside;
        const char* why;
    } cases[] = {
        {"zefo_param1", {0.1, 0.15, 1.5}, {0.0999, 1.5001, 3}, "outside 0.1..1.5"},
        {"zefo_param2", {-2.5, -0.4, 0, 2.5}, {-2.5001, 2.5001, 3}, "outside -2.5..2.5"},
        {"zefo_param3", {0, 3}, {-0.001, 3.001}, "outside 0..3"},
        {"zefo_param4", {0, 3}, {-0.001, 3.001}, "outside 0..3"},
        {"x<i>y<i>", {0, 3}, {-0.5, 3.001}, "outside 0..3"},
    };
    for (const auto& c : cases) {
        // to_string writes six decimals, so 0.0999 is sent as 0.099900; a test value finer than a
        // millionth would be rounded before it is checked.
        const auto text = [&](double v) {
            return std::string(R"({"set":")") + c.name + R"(","value":)" + std::to_string(v) + "}";
        };
        for (double v : c.inside) {
            const auto r = panel::checkClientMessage(text(v), kNames, true);
            ASSERT_TRUE(r.command) << text(v) << ": " << r.error;
            EXPECT_EQ(r.command->value, static_cast<float>(v)) << text(v);
        }
        for (double v : c.outside) {
            const auto r = panel::checkClientMessage(text(v), kNames, true);
            EXPECT_FALSE(r.command) << text(v);
            EXPECT_NE(r.error.find(c.why), std::string::npos) << text(v) << " gave: " << r.error;
        }
    }
}

// A viewer's message is a move, else the cues' (or another part's), else dropped with the first
// reader's reason.
TEST(ClientMessage, ViewerMessagesGoToTheirReader) {
    // The second reader has three answers: nullopt means the text is not its own, an empty string
    // means taken, and any other string is its reason for refusing. Only nullopt leaves the first
    // reader's reason standing, as with zefo_param9.
    const auto cues = [](std::string_view text) -> std::optional<std::string> {
        if (text == R"({"cue":"save"})") return std::string();
        if (text == R"({"cue":"jump"})") return std::string("not a cue command");
        return std::nullopt;
    };
    const struct {
        const char* text;
        bool move;
        const char* error;  // empty: taken
    } cases[] = {
        {R"({"set":"zefo_param1","value":1})", true, ""},
        {R"({"cue":"save"})", false, ""},
        {R"({"cue":"jump"})", false, "not a cue command"},
        {R"({"set":"zefo_param9","value":1})", false, "unknown name"},
        {"nonsense", false, "malformed JSON"},
    };
    for (const auto& c : cases) {
        const panel::Checked r = panel::readViewerMessage(c.text, kNames, cues);
        EXPECT_EQ(r.command.has_value(), c.move) << c.text;
        if (*c.error == 0) {
            // The error is empty both for a move and for a cue that was taken, so only the command
            // tells the two apart.
            EXPECT_TRUE(r.error.empty()) << c.text << " gave: " << r.error;
        } else {
            EXPECT_NE(r.error.find(c.error), std::string::npos) << c.text << " gave: " << r.error;
        }
    }
}
