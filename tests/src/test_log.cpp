/*
 * Pins down the on-screen message log: how numbers and arguments become text, and how lines move
 * through a ring of twenty slots. The formatting tests call ofToString and formatLogLine directly,
 * while the Log tests send unmatched addresses and read msgStrings, msgTimers and
 * currentMsgString. Storing a line sets its expiry to five past the clock, empties the following
 * slot and moves the index there. Tests steer time through the fixture's now or a clock passed as
 * a lambda.
 */
#include "tests/src/app_fixture.h"
#include "tests/support/stream_capture.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <locale>

using namespace osc_bytes;

TEST(NumberTexts, IntegersAndFloatsAsTheLogWritesThem) {
    const struct {
        int value;
        const char* text;
    } ints[] = {{7, "7"}, {-42, "-42"}, {0, "0"}, {INT32_MIN, "-2147483648"}, {1234567, "1234567"}};
    for (const auto& r : ints) EXPECT_EQ(ofToString(r.value), r.text);

    float negativeNaN = std::numeric_limits<float>::quiet_NaN();
    // Sets the sign bit explicitly, because the "-nan" row depends on it and a NaN's sign cannot
    // be set through a comparison or an ordinary value.
    negativeNaN = std::copysign(negativeNaN, -1.f);
    // Floats get six significant digits with trailing zeros dropped. 999999.5 rounds up to a
    // seventh digit and so switches to "1e+06", while 100000 still fits; on the small side 0.0001
    // stays plain and 0.00002 becomes "2e-05".
    const struct {
        float value;
        const char* text;
    } floats[] = {
        {0.5f, "0.5"},         {1.0f, "1"},
        {0.1f, "0.1"},         {1.f / 3.f, "0.333333"},
        {-0.0f, "-0"},         {100000.f, "100000"},
        {999999.5f, "1e+06"},  {3e6f, "3e+06"},
        {0.0001f, "0.0001"},   {0.00002f, "2e-05"},
        {16777216.f, "1.67772e+07"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
        {negativeNaN, "-nan"},
    };
    for (const auto& r : floats) EXPECT_EQ(ofToString(r.value), r.text) << r.text;
}

namespace {
// A user locale with a decimal comma and digit grouping, as many desktops have.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The character's value is the group size, so digits are grouped in threes: 1234567 would come
    // out as "1.234.567" if this locale leaked into the text.
    std::string do_grouping() const override { return "\3"; }
};
} // namespace

TEST(NumberTexts, ClassicWhateverTheUsersLocale) {
    // The new locale owns the facet and deletes it, so there is no matching delete here.
    const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    const std::string half = ofToString(0.5f), big = ofToString(1234567), grouped = ofToString(1e5f);
    // Restored before the checks, so that neither failure messages nor later tests run under the
    // comma locale.
    std::locale::global(saved);
    EXPECT_EQ(half, "0.5");
    EXPECT_EQ(big, "1234567");
    EXPECT_EQ(grouped, "100000");
}

TEST(NumberTexts, MouseCoordinatesIgnoreThePrecision) {
    EXPECT_EQ(ofToString(0, 4), "0");
    EXPECT_EQ(ofToString(-12, 4), "-12");
    EXPECT_EQ(ofToString(1234567, 4), "1234567");
}

TEST(LogLines, FormatOfArgumentsAndTheirKinds) {
    // Arguments follow one another with no separator, each led by its type label. A datagram with
    // no type tag string gives the same line as one with an empty list, and newlines, tabs and
    // non-ASCII bytes pass through unchanged.
    const struct {
        std::string datagram;
        std::string line;
    } rows[] = {
        {message("/a/b", "ifs", int32(1) + float32(0.5f) + padded("hi")), "/a/b: int32:1float:0.5string:hi"},
        {message("/ping", ""), "/ping: "},
        {padded("/bare"), "/bare: "},
        {message("/x", "s", padded("hello world")), "/x: string:hello world"},
        {message("/skip", "Ti", int32(static_cast<uint32_t>(-3))), "/skip: int32:-3"},
        {message("/raw", "s", padded("a\nb\tc\xc3\xa9")), "/raw: string:a\nb\tc\xc3\xa9"},
    };
    StreamCapture notes(std::cout);  // the skipped argument's note
    for (const auto& r : rows) {
        ofxOscReceiver receiver;
        receiver.processDatagram(r.datagram.data(), r.datagram.size(), "127.0.0.1", 1);
        ofxOscMessage m;
        ASSERT_TRUE(receiver.getNextMessage(&m));
        EXPECT_EQ(formatLogLine(m), r.line);
    }
}

class Log : public AppTest {
protected:
    void unmatched(const std::string& address) { deliver(message(address, "")); }
};

TEST_F(Log, FirstLineGoesToSlotZeroAndEmptiesSlotOne) {
    app->msgStrings[1] = "stale";
    now = 2.0f;
    unmatched("/first");
    EXPECT_EQ(app->msgStrings[0], "/first: ");
    EXPECT_EQ(app->msgStrings[1], "");
    EXPECT_EQ(app->msgTimers[0], 7.0f);
    EXPECT_EQ(app->currentMsgString, 1);
}

TEST_F(Log, TwentiethLineWrapsAndEmptiesSlotZero) {
    // The twentieth line fills slot 19, so the slot emptied after it is 0, which still held "/m1:
    // ". At most nineteen lines are therefore visible at once.
    for (int i = 1; i <= 20; ++i) unmatched("/m" + std::to_string(i));
    EXPECT_EQ(app->msgStrings[19], "/m20: ");
    EXPECT_EQ(app->msgStrings[0], "");  // emptied although it had not expired
    EXPECT_EQ(app->currentMsgString, 0);
}

TEST_F(Log, TwentyFiveLinesInOneFrameLeaveTheNewestNineteen) {
    for (int i = 1; i <= 25; ++i) {
        const std::string d = message("/m" + std::to_string(i), "");
        app->receiver.processDatagram(d.data(), d.size(), "127.0.0.1", 1);
    }
    drainControlMessages(*app, [] { return 1.0f; });
    for (int slot = 0; slot < 20; ++slot) {
        std::string expected;
        if (slot <= 4) expected = "/m" + std::to_string(21 + slot) + ": ";
        if (slot >= 6) expected = "/m" + std::to_string(slot + 1) + ": ";
        EXPECT_EQ(app->msgStrings[slot], expected) << slot;
    }
    EXPECT_EQ(app->currentMsgString, 5);
}

TEST_F(Log, ExpiresOnlyWhenTheClockIsStrictlyPast) {
    now = 1.25f;
    unmatched("/a");
    ASSERT_EQ(app->msgTimers[0], 6.25f);
    float reading = 6.25f;
    expireLogLines(*app, [&] { return reading; });
    EXPECT_EQ(app->msgStrings[0], "/a: ");
    // The smallest float above 6.25, so the line survives at equality and goes at the very next
    // value.
    reading = std::nextafter(6.25f, 7.f);
    expireLogLines(*app, [&] { return reading; });
    EXPECT_EQ(app->msgStrings[0], "");
}

TEST_F(Log, ClockIsReadAfreshForEachSlot) {
    now = 0.f;
    for (int i = 0; i < 3; ++i) unmatched("/s" + std::to_string(i));
    app->msgTimers[0] = 10.f;
    app->msgTimers[1] = 10.f;
    app->msgTimers[2] = 10.f;
    // Counts clock calls. The timers are all equal, so only the changing reading can separate slot
    // 0 from slots 1 and 2; the total shows that empty slots read the clock as well.
    int reads = 0;
    // Slot 0 sees 10 (kept); from slot 1 on the clock has moved past.
    expireLogLines(*app, [&] { return reads++ == 0 ? 10.f : 10.5f; });
    EXPECT_EQ(reads, NUM_MSG_STRINGS);
    EXPECT_EQ(app->msgStrings[0], "/s0: ");
    EXPECT_EQ(app->msgStrings[1], "");
    EXPECT_EQ(app->msgStrings[2], "");
}

TEST_F(Log, ReplacedLineGetsAFreshTime) {
    now = 1.f;
    // Twenty lines at time 1 give every slot an expiry of 6 and bring the index back to 0.
    for (int i = 0; i < 20; ++i) unmatched("/old" + std::to_string(i));
    now = 3.f;
    unmatched("/new");  // back in slot 0 again
    EXPECT_EQ(app->msgStrings[0], "/new: ");
    EXPECT_EQ(app->msgTimers[0], 8.f);
    EXPECT_EQ(app->msgTimers[1], 6.f);  // the emptied slot keeps its old time
}

TEST_F(Log, IdenticalMessagesGiveIdenticalLinesInConsecutiveSlots) {
    unmatched("/same");
    unmatched("/same");
    EXPECT_EQ(app->msgStrings[0], "/same: ");
    EXPECT_EQ(app->msgStrings[1], "/same: ");
}
