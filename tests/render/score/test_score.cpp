/*
 * Checks the score reader from single lines up to whole streams: one line goes through
 * parseScoreLine, a full text through readScore, and times through parseScoreTime and the two
 * roundings to frames and call starts. The tables pair a text with the exact result or error it
 * must give, and SCOPED_TRACE names the row when a check fails. A failed read must say which
 * source and line it stopped at, in one short printable line. Streams without an end check that
 * the reader gives up by itself or when asked to.
 */
#include "render/score/score.h"

#include "cli/excerpt.h"

#include "core/figure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace {

using Arg = std::variant<std::int32_t, float, std::string>;

// Copies the arguments into variants so that one comparison covers count, order, type and value:
// an int 2 and a float 2 are held by different alternatives and so differ. Whatever is neither int
// nor float is read as a string.
std::vector<Arg> argsOf(const ofxOscMessage& m) {
    std::vector<Arg> out;
    for (int i = 0; i < m.getNumArgs(); ++i) {
        switch (m.getArgType(i)) {
        case OFXOSC_TYPE_INT32: out.emplace_back(m.getArgAsInt32(i)); break;
        case OFXOSC_TYPE_FLOAT: out.emplace_back(m.getArgAsFloat(i)); break;
        default: out.emplace_back(m.getArgAsString(i)); break;
        }
    }
    return out;
}

// Uses EXPECT because ASSERT returns without a value, which a function returning ScoreTime can't
// do. A text that fails to parse marks the test as failed, and the caller goes on with t.
ScoreTime timeOf(const std::string& text) {
    ScoreTime t;
    EXPECT_TRUE(parseScoreTime(text, t)) << text;
    return t;
}

} // namespace

TEST(ScoreLine, GoodLines) {
    const float inf = std::numeric_limits<float>::infinity();
    // Frames are seconds times 48000 and must come out exact: in doubles 1.1 * 48000 lands just
    // above 52800, and rounding that up would give 52801. An address without a types word is a
    // message with no arguments, and a # starts a comment only at the head of a line.
    const struct {
        const char* text;
        std::int64_t frame;
        const char* address;
        std::vector<Arg> args;
    } rows[] = {
        {"0.5 /zefo/in/zefo_param1 f 0.6", 24000, "/zefo/in/zefo_param1", {0.6f}},
        {"0.75 /zefo ff 1.5 0.3", 36000, "/zefo", {1.5f, 0.3f}},
        {"1.1 /mouse/button s down", 52800, "/mouse/button", {std::string("down")}},
        {"2 /mouse/position ii 120 -45", 96000, "/mouse/position", {120, -45}},
        {"  \t0 /3/xy1   ff\t0.25  -1e3  ", 0, "/3/xy1", {0.25f, -1000.f}},
        {"0.000 /anything/else i 7", 0, "/anything/else", {7}},
        {".25 /zefo", 12000, "/zefo", {}},
        {"3. /x fis 1 2 three", 144000, "/x", {1.f, 2, std::string("three")}},
        {"1 /mouse/button s \"left down\"", 48000, "/mouse/button", {std::string("left down")}},
        {"1 /b ss \"\" \"a \\\"q\\\" \\\\ b\"", 48000, "/b", {std::string(), std::string("a \"q\" \\ b")}},
        {"1 /b s #hash", 48000, "/b", {std::string("#hash")}},
        {"1 /f ff inf -0x1p-3", 48000, "/f", {inf, -0.125f}},
        {"1 /i ii 2147483647 -2147483648", 48000, "/i", {2147483647, std::numeric_limits<std::int32_t>::min()}},
        {"0.1 /zefo/in/zefo_param3 f 0.1\r", 4800, "/zefo/in/zefo_param3", {0.1f}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        ScoreEvent e;
        // Starts as the opposite of what is expected, so a parser that never sets it is caught.
        bool skip = true;
        std::string error;
        ASSERT_TRUE(parseScoreLine(r.text, e, skip, error)) << error;
        EXPECT_FALSE(skip);
        EXPECT_EQ(e.frame, r.frame);
        EXPECT_EQ(e.message.getAddress(), r.address);
        EXPECT_EQ(argsOf(e.message), r.args);
    }
}

TEST(ScoreLine, FloatsAreReadStraightToFloat) {
    // Halfway between two floats in decimal, but not in double: a detour through double would
    // round it the other way.
    ScoreEvent e;
    bool skip;
    std::string error;
    // The number is 1 + 2^-24 + 1e-30. 2^-24 is half the step from 1 to the next float, so the
    // last digit decides for the upper one. A double drops that digit, and the tie left over would
    // round to the even neighbour, 1.
    ASSERT_TRUE(parseScoreLine("0 /zefo/in/zefo_param1 f 1.000000059604644775390625000001", e, skip, error));
    EXPECT_EQ(e.message.getArgAsFloat(0), std::nextafter(1.f, 2.f));
    ASSERT_TRUE(parseScoreLine("0 /zefo/in/zefo_param1 f nan", e, skip, error));
    // NaN equals nothing, itself included, so it can't be a row compared with EXPECT_EQ in the
    // table above.
    EXPECT_TRUE(std::isnan(e.message.getArgAsFloat(0)));
}

// A line with nothing to play is a success with skip set, so a caller must look at skip before it
// uses the event. A commented-out event counts as a comment too.
TEST(ScoreLine, SkippedLines) {
    for (const char* text : {"", "   ", "\t", "\r", "# a comment", "   # indented comment", "#0.5 /zefo f 1"}) {
        SCOPED_TRACE(text);
        ScoreEvent e;
        bool skip = false;
        std::string error;
        EXPECT_TRUE(parseScoreLine(text, e, skip, error));
        EXPECT_TRUE(skip);
    }
}

TEST(ScoreReader, EachMalformedLineIsNamedWithItsNumber) {
    // Words are judged by position: with the address left out, 'f' is taken for the address and
    // named as a bad one. Quotes count as well: "1", "f" and "0.6" would be fine bare, but quoted
    // they are no time, types word or float.
    const struct {
        const char* line;
        const char* error;
    } rows[] = {
        {"abc /zefo f 1", "bad time 'abc'"},
        {"-0.5 /zefo f 1", "bad time '-0.5'"},
        {"+1 /zefo f 1", "bad time '+1'"},
        {"1e3 /zefo f 1", "bad time '1e3'"},
        {". /zefo f 1", "bad time '.'"},
        {"1.2.3 /zefo f 1", "bad time '1.2.3'"},
        {"\"1\" /zefo f 1", "bad time '1'"},
        {"0.5", "no OSC address"},
        {"0.5 zefo f 1", "bad OSC address 'zefo'"},
        {"0.5 f 1", "bad OSC address 'f'"},
        {"0.5 /zefo x 1", "bad type 'x' in 'x'"},
        {"0.5 /zefo fd 1 2", "bad type 'd' in 'fd'"},
        {"0.5 /zefo \"f\" 1", "bad types 'f'"},
        {"0.5 /zefo ff 1", "types 'ff' take 2 arguments, found 1"},
        {"0.5 /zefo f 1 2", "types 'f' take 1 argument, found 2"},
        {"0.5 /zefo/in/zefo_param1 f abc", "argument 1 'abc' is not a float"},
        {"0.5 /zefo/in/zefo_param1 f 0.6x", "argument 1 '0.6x' is not a float"},
        {"0.5 /zefo/in/zefo_param1 f \"0.6\"", "argument 1 '0.6' is not a float"},
        {"0.5 /mouse/position ii 1 2.5", "argument 2 '2.5' is not a 32-bit int"},
        {"0.5 /mouse/position ii 1 2147483648", "argument 2 '2147483648' is not a 32-bit int"},
        {"0.5 /mouse/position ii 0x10 1", "argument 1 '0x10' is not a 32-bit int"},
        {"0.5 /mouse/button s \"down", "no closing quote"},
        {"0.5 /mouse/button s \"down\"up", "straight after a closing quote"},
        {"0.5 /zefo/in/zefo_param1 f 1\x01", "argument 1 '1\\x01' is not a float"},  // kept on one line
        {"\x1b[2J /zefo f 1", "bad time '\\x1b[2J'"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        // Good lines and skipped ones before it, so the number counts every line.
        std::istringstream in(std::string("# score\n0.1 /zefo ff 1 2\n\n") + r.line + "\n0.9 /zefo ff 1 2\n");
        std::vector<ScoreEvent> events;
        std::string error;
        EXPECT_FALSE(readScore(in, "s.txt", events, error));
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the error begins with the prefix.
        EXPECT_EQ(error.rfind("s.txt:4: ", 0), 0u) << error;
        EXPECT_NE(error.find(r.error), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(ScoreReader, TimesNeverGoBack) {
    // Times are compared digit by digit, not as frames or doubles: 9.99999999999999999999 and 10
    // both fall on frame 480000, yet that order is an error. Leading and trailing zeros don't
    // matter, so 00010.100 equals 10.1, and equal times are allowed. The error names the line of
    // the last event, not of a comment between.
    const struct {
        const char* score;
        bool good;
        const char* error;
    } rows[] = {
        {"0.5 /a\n0.5 /b\n0.50 /c\n1 /d\n", true, ""},
        {"0.5 /a\n\n# x\n0.4999 /b\n", false, "s.txt:4: time 0.4999 goes back: line 1 is at 0.5"},
        {"10 /a\n9.99999999999999999999 /b\n", false, "s.txt:2: time 9.99999999999999999999 goes back: line 1 is at 10"},
        {"0.5001 /a\n0.5 /b\n", false, "s.txt:2: time 0.5 goes back: line 1 is at 0.5001"},
        {"00010.100 /a\n10.1 /b\n10.10000000000000000001 /c\n", true, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.score);
        std::istringstream in(r.score);
        std::vector<ScoreEvent> events;
        std::string error;
        EXPECT_EQ(readScore(in, "s.txt", events, error), r.good);
        EXPECT_EQ(error, r.error);
    }
}

TEST(ScoreReader, KeepsOrderAndLineNumbers) {
    // The last line has no line end and must still be read. Lines count from 1 with comments and
    // blank ones included, so the three events are at 2, 4 and 5.
    std::istringstream in("# warm up\n0 /zefo/in/zefo_param1 f 0.6\n\n0.75 /zefo ff 1.5 0.3\n0.75 /mouse/button s down");
    std::vector<ScoreEvent> events;
    std::string error;
    ASSERT_TRUE(readScore(in, "s.txt", events, error)) << error;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].line, 2);
    EXPECT_EQ(events[1].line, 4);
    EXPECT_EQ(events[2].line, 5);
    EXPECT_EQ(events[2].message.getAddress(), "/mouse/button");
}

TEST(ScoreTime, FirstFrameAtOrAfterIsExact) {
    // The frame is the time times 48000, rounded up, however many digits there are: 0.032 is
    // exactly 1536, and the smallest excess gives 1537. A time too large for the type gives its
    // largest value instead of wrapping round.
    const struct {
        const char* time;
        std::int64_t frame;
    } rows[] = {
        {"0", 0},
        {"0.0", 0},
        {"0.00002", 1},  // 0.96 of a frame
        {"0.0000208333", 1},
        {"0.00002083333333333333333333334", 2},  // just past one frame (1/48000 = 0.0000208333...)
        {"0.032", 1536},
        {"0.0320000000000000000001", 1537},
        {"0.0319999999999999999999", 1536},
        {"1", 48000},
        {"1.1", 52800},
        {"12345.6789", 592592588},  // 592592587.2 rounds up
        {"100000000000000000000000", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.time);
        EXPECT_EQ(firstFrameAtOrAfter(timeOf(r.time)), r.frame);
    }
}

TEST(ScoreTime, MessagesTakeEffectAtTheNextCallStart) {
    static_assert(BUFFER_SIZE == 512, "the rows below count in 512-frame calls");
    // Rounds up to a multiple of 512: 512 stays, 513 waits for 1024. A frame before the start
    // gives 0.
    const struct {
        std::int64_t frame, callStart;
    } rows[] = {{0, 0}, {1, 512}, {511, 512}, {512, 512}, {513, 1024}, {1536, 1536}, {1537, 2048}, {-5, 0}};
    for (const auto& r : rows) EXPECT_EQ(callStartAtOrAfter(r.frame), r.callStart) << r.frame;
}

namespace {

// Text without end: a pattern given again and again, as /dev/zero or a writer that never stops.
class EndlessBuffer : public std::streambuf {
public:
    // Doubles the text to at least 4096 bytes so that a short pattern needs few refills: 10 bytes
    // become 5120. It holds whole copies only, so going from its end back to its start keeps the
    // pattern unbroken. The pattern must not be empty, or the loop would never end.
    explicit EndlessBuffer(std::string pattern) : text(std::move(pattern)) {
        while (text.size() < 4096) text += text;
    }

protected:
    // Called when the stream has used up its characters. It hands out the same text again and
    // never returns end of file; to_int_type keeps a byte of 0xff from being taken for that mark.
    int_type underflow() override {
        setg(text.data(), text.data(), text.data() + text.size());
        return traits_type::to_int_type(text[0]);
    }

private:
    // The stream's read pointers point into this string, so it must not change once reading has
    // begun.
    std::string text;
};

} // namespace

TEST(ScoreReader, LinesAreBounded) {
    // Made of # so that the line is a comment and only its length can make it fail. The limit
    // leaves out the line end: exactly this many bytes pass, one more doesn't.
    const std::string longest(MAX_SCORE_LINE_BYTES, '#');
    const struct {
        std::string score;
        const char* error;
    } rows[] = {
        {"0 /a\n" + longest + "\n1 /b\n", ""},
        {"0 /a\n" + longest + "#\n1 /b\n", "s.txt:2: line longer than 65536 bytes"},
        {"0 /a\n1 /b " + std::string(MAX_SCORE_LINE_BYTES, 'x'), "s.txt:2: line longer than 65536 bytes"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.error);
        std::istringstream in(r.score);
        std::vector<ScoreEvent> events;
        std::string error;
        // An empty expected error means that the read must succeed.
        EXPECT_EQ(readScore(in, "s.txt", events, error), !*r.error);
        EXPECT_EQ(error, r.error);
    }
    // A file of zeros with no line end at all.
    EndlessBuffer zeros(std::string(1, '\0'));
    std::istream in(&zeros);
    std::vector<ScoreEvent> events;
    std::string error;
    // This returns only because the reader counts as it goes; collecting the whole line first
    // would take memory without end.
    EXPECT_FALSE(readScore(in, "/dev/zero", events, error));
    EXPECT_EQ(error, "/dev/zero:1: line longer than 65536 bytes");
}

TEST(ScoreReader, AStopEndsReadingAScoreThatNeverEnds) {
    // Comments and blank lines yield no events, so the stop has to be asked for per input read and
    // not per event. The events all sit at 0, so repeating them never goes back in time.
    for (const char* pattern : {"0 /zefo ff 1 2\n", "# comment\n", "\n", "0 /zefo s \"a b\"\r\n"}) {
        SCOPED_TRACE(pattern);
        EndlessBuffer endless(pattern);
        std::istream in(&endless);
        std::vector<ScoreEvent> events;
        std::string error;
        int asked = 0;
        EXPECT_FALSE(readScore(in, "s.txt", events, error, [&] { return ++asked == 3; }));
        // Once the answer was yes, on the third time, it must not be asked again.
        EXPECT_EQ(asked, 3);
        EXPECT_NE(error.find(": stopped"), std::string::npos) << error;
    }
}

TEST(ScoreReader, ErrorsQuoteAShortPrintableExcerpt) {
    const std::string huge(1 << 20, 'x');
    const struct {
        std::string line;
        std::string quoted;
    } rows[] = {
        {"0.5 /zefo/in/zefo_param1 f " + std::string(60000, '7') + "x", "'" + std::string(EXCERPT_BYTES, '7') + "...'"},
        {huge.substr(0, 60000) + " /a", "bad time '" + std::string(EXCERPT_BYTES, 'x') + "...'"},
        {"0.5 " + std::string(50000, 'z'), "bad OSC address 'zzzzzzzzzz"},
        {"0.5 /a f \xc3\xa9\x7f\x80\xff", "argument 1 '\\xc3\\xa9\\x7f\\x80\\xff' is not a float"},
        {"0." + std::string(30000, '1') + " /a\n0.1 /b", "time 0.1 goes back: line 1 is at 0." + std::string(EXCERPT_BYTES - 2, '1') + "..."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.quoted);
        std::istringstream in(r.line + "\n");
        std::vector<ScoreEvent> events;
        std::string error;
        EXPECT_FALSE(readScore(in, "s.txt", events, error));
        EXPECT_NE(error.find(r.quoted), std::string::npos) << error;
        EXPECT_LT(error.size(), 200u);
        // Bytes from 0x80 up fail here whether char is signed, and they are negative, or unsigned,
        // and they are above 0x7e.
        for (char c : error) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(c);
    }
}
