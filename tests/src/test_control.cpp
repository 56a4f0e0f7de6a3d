/*
 * Sends hand-built OSC datagrams into the app and checks which control fields change. Two
 * parameterized tables cover the addresses for the four floats and the remote pointer, and a row
 * lists the untouched fields too, so a write to the wrong one fails. Matched addresses must leave
 * the message log empty, while near misses must land in it. The last test queues its datagrams
 * itself, so that one drain call meets several at once.
 */
#include "tests/src/app_fixture.h"
#include "tests/support/stream_capture.h"

#include <cmath>
#include <limits>

using namespace osc_bytes;

namespace {

struct ParamCase {
    const char* name;
    std::string datagram;
    // Expected values of all four parameters after delivery. Fields that a row does not address
    // expect the starting values 0.1, 0.2, 0.5 and 0.5.
    float p1, p2, p3, p4;
    bool warns;  // a conversion line on the error stream
};

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

// Exact on purpose, with no tolerance. NaN never equals itself, so a pair of NaNs needs its own
// test or param1_nan_stored could not pass.
bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Failure messages name the case rather than dump its bytes.
void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }

} // namespace

class ParamRows : public AppTest, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(ParamRows, WritesExactlyTheRowsFieldsAndLogsNothing) {
    const ParamCase& c = GetParam();
    // Has to exist before deliver runs, since only text written during its lifetime is caught; its
    // destructor puts the old buffer back.
    StreamCapture err(std::cerr);
    StreamCapture notes(std::cout);  // a skipped argument's note
    deliver(c.datagram);
    EXPECT_TRUE(same(app->param1.load(), c.p1)) << app->param1.load();
    EXPECT_TRUE(same(app->param2.load(), c.p2)) << app->param2.load();
    EXPECT_TRUE(same(app->param3.load(), c.p3)) << app->param3.load();
    EXPECT_TRUE(same(app->param4.load(), c.p4)) << app->param4.load();
    EXPECT_EQ(loggedLines(), 0);
    EXPECT_EQ(!err.text().empty(), c.warns) << err.text();
}

INSTANTIATE_TEST_SUITE_P(
    AddressTable, ParamRows,
    ::testing::Values(
        ParamCase{"param2_float", message("/zefo/in/zefo_param2", "f", float32(0.75f)), 0.1f, 0.75f, 0.5f, 0.5f, false},
        ParamCase{"param1_int_converts", message("/zefo/in/zefo_param1", "i", int32(2)), 2.0f, 0.2f, 0.5f, 0.5f, true},
        ParamCase{"param3_missing_is_zero", message("/zefo/in/zefo_param3", ""), 0.1f, 0.2f, 0.0f, 0.5f, true},
        ParamCase{"param3_string_is_zero", message("/zefo/in/zefo_param3", "s", padded("0.9")), 0.1f, 0.2f, 0.0f, 0.5f, true},
        ParamCase{"param4_negative_unclamped", message("/zefo/in/zefo_param4", "f", float32(-7.5f)), 0.1f, 0.2f, 0.5f, -7.5f, false},
        ParamCase{"param1_nan_stored", message("/zefo/in/zefo_param1", "f", float32(NaN)), NaN, 0.2f, 0.5f, 0.5f, false},
        ParamCase{"param2_inf_stored", message("/zefo/in/zefo_param2", "f", float32(-Inf)), 0.1f, -Inf, 0.5f, 0.5f, false},
        ParamCase{"xy1_second_missing", message("/3/xy1", "f", float32(0.3f)), 0.3f, 0.2f, 0.0f, 0.5f, true},
        ParamCase{"xy1_both", message("/3/xy1", "ff", float32(0.3f) + float32(0.8f)), 0.3f, 0.2f, 0.8f, 0.5f, false},
        ParamCase{"zefo_extra_ignored", message("/zefo", "fff", float32(0.4f) + float32(0.6f) + float32(0.9f)), 0.4f, 0.6f, 0.5f, 0.5f, false},
        ParamCase{"skipped_tag_closes_up", message("/zefo/in/zefo_param4", "Tf", float32(0.5f)), 0.1f, 0.2f, 0.5f, 0.5f, false},
        ParamCase{"bundle_applied_in_order",
                  bundle({message("/zefo/in/zefo_param1", "f", float32(0.1f)),
                          message("/zefo/in/zefo_param1", "f", float32(0.9f))}),
                  0.9f, 0.2f, 0.5f, 0.5f, false},
        ParamCase{"future_time_tag_applied_at_once",
                  bundle({message("/zefo/in/zefo_param2", "f", float32(0.25f))}, 0xFFFFFFFF00000000ull),
                  0.1f, 0.25f, 0.5f, 0.5f, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct MouseCase {
    const char* name;
    std::string datagram;
    int x, y;
    std::string button;
};

void PrintTo(const MouseCase& c, std::ostream* os) { *os << c.name; }

class MouseRows : public AppTest, public ::testing::WithParamInterface<MouseCase> {};

TEST_P(MouseRows, SetTheRemotePointerFields) {
    const MouseCase& c = GetParam();
    // A non-empty start value separates "not touched", as in the position rows, from "set to
    // empty", as in button_none.
    app->mouseButtonState = "before";
    StreamCapture err(std::cerr);
    deliver(c.datagram);
    EXPECT_EQ(app->mouseX, c.x);
    EXPECT_EQ(app->mouseY, c.y);
    EXPECT_EQ(app->mouseButtonState, c.button);
    EXPECT_EQ(loggedLines(), 0);
}

// Floats are cut towards zero, so 120.7 and -45.9 give 120 and -45, and a missing y becomes 0. A
// numeric button is stored as text; a float 1 has six decimals here, whereas the log writes the
// same value as "1".
INSTANTIATE_TEST_SUITE_P(
    AddressTable, MouseRows,
    ::testing::Values(
        MouseCase{"position_ints", message("/mouse/position", "ii", int32(120) + int32(static_cast<uint32_t>(-45))), 120, -45, "before"},
        MouseCase{"position_floats_truncate", message("/mouse/position", "ff", float32(120.7f) + float32(-45.9f)), 120, -45, "before"},
        MouseCase{"position_one_arg", message("/mouse/position", "i", int32(5)), 5, 0, "before"},
        MouseCase{"button_string", message("/mouse/button", "s", padded("down")), 0, 0, "down"},
        MouseCase{"button_int", message("/mouse/button", "i", int32(1)), 0, 0, "1"},
        MouseCase{"button_float", message("/mouse/button", "f", float32(1.0f)), 0, 0, "1.000000"},
        MouseCase{"button_none", message("/mouse/button", ""), 0, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppTest, NearMissAddressesGoToTheLogAndChangeNothing) {
    for (const char* address : {"/Zefo", "/zefo/", "/zefo/in/*", "/zefo/in/zefo_param?", "/MOUSE/button",
                                "/zefo/in/zefo_param1/", "zefo", "/3/xy"}) {
        // Run again for each address, because the checks below expect the line in slot 0 and the
        // parameters at their starting values.
        SetUp();
        deliver(message(address, "f", float32(0.9f)));
        EXPECT_EQ(app->param1.load(), 0.1f) << address;
        EXPECT_EQ(app->param3.load(), 0.5f) << address;
        EXPECT_EQ(app->msgStrings[0], std::string(address) + ": float:0.9") << address;
    }
}

TEST_F(AppTest, MessagesWaitingBeforeTheFirstFrameAreAllAppliedByIt) {
    const std::string a = message("/zefo/in/zefo_param1", "f", float32(0.7f));
    const std::string b = message("/unknown", "");
    const std::string c = message("/zefo/in/zefo_param2", "f", float32(0.3f));
    // Queued directly instead of through deliver, so all three wait together. The unknown address
    // sits in the middle to show that logging a message does not end the drain.
    for (const std::string* d : {&a, &b, &c}) app->receiver.processDatagram(d->data(), d->size(), "127.0.0.1", 1);
    drainControlMessages(*app, [] { return 0.5f; });
    EXPECT_EQ(app->param1.load(), 0.7f);
    EXPECT_EQ(app->param2.load(), 0.3f);
    EXPECT_EQ(app->msgStrings[0], "/unknown: ");
    EXPECT_FALSE(app->receiver.hasWaitingMessages());
}
