/*
 * Pins down what an OSC message returns when an argument is read as another type, and what is
 * reported on the way. The tests read a small sample message while standard error is captured,
 * then check both the value and the severity of the lines written. The report can also be
 * redirected to a callback, which is shared state that a test has to put back.
 */
#include "tests/support/stream_capture.h"
#include "kit/osc/ofxOscMessage.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

// One argument of each kind, at indexes 0 to 2, so 3 and -1 are the nearest indexes out of bounds
// on either side.
ofxOscMessage sample() {
    ofxOscMessage m;
    m.setAddress("/a");
    m.addIntArg(-7);
    m.addFloatArg(-2.75f);
    m.addStringArg("hi");
    return m;
}

enum Lines { NONE, WARNING, ERRORS };

// WARNING means warnings and no error; any other non-empty text counts as ERRORS, even if it
// carries neither tag.
Lines linesOf(const std::string& err) {
    if (err.empty()) return NONE;
    if (err.find("[warning]") != std::string::npos && err.find("[error]") == std::string::npos) return WARNING;
    return ERRORS;
}

} // namespace

TEST(ConversionTable, EachKindAskedAsEachKind) {
    const ofxOscMessage m = sample();
    struct Row {
        int index;
        int32_t asInt;
        float asFloat;
        std::string asString;
        Lines intLines, floatLines, stringLines;
    };
    // A number read as another kind converts with a warning: -2.75 becomes -2 as an int and
    // "-2.750000" as a string. Text never becomes a number, so "hi" gives 0 with an error, as does
    // a bad index.
    const Row rows[] = {
        {0, -7, -7.0f, "-7", NONE, WARNING, WARNING},
        {1, -2, -2.75f, "-2.750000", WARNING, NONE, WARNING},
        {2, 0, 0.0f, "hi", ERRORS, ERRORS, NONE},
        {3, 0, 0.0f, "", ERRORS, ERRORS, ERRORS},
        {-1, 0, 0.0f, "", ERRORS, ERRORS, ERRORS},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        {
            // Each read gets its own capture, so the lines of one conversion can't be counted
            // towards the next.
            StreamCapture err(std::cerr);
            EXPECT_EQ(m.getArgAsInt32(r.index), r.asInt);
            EXPECT_EQ(linesOf(err.text()), r.intLines) << err.text();
        }
        {
            StreamCapture err(std::cerr);
            EXPECT_EQ(m.getArgAsFloat(r.index), r.asFloat);
            EXPECT_EQ(linesOf(err.text()), r.floatLines) << err.text();
        }
        {
            StreamCapture err(std::cerr);
            EXPECT_EQ(m.getArgAsString(r.index), r.asString);
            EXPECT_EQ(linesOf(err.text()), r.stringLines) << err.text();
            // A bad index is reported twice, once by the type lookup and once by the failed
            // conversion.
            if (r.stringLines == ERRORS && (r.index < 0 || r.index >= m.getNumArgs())) {
                EXPECT_GE(err.lines(), 2);
            }
        }
    }
}

TEST(ConversionTable, TypeCodesAndNames) {
    const ofxOscMessage m = sample();
    StreamCapture err(std::cerr);
    EXPECT_EQ(m.getArgType(0), OFXOSC_TYPE_INT32);
    EXPECT_EQ(m.getArgType(1), OFXOSC_TYPE_FLOAT);
    EXPECT_EQ(m.getArgType(2), OFXOSC_TYPE_STRING);
    EXPECT_EQ(m.getArgTypeName(0), "int32");
    EXPECT_EQ(m.getArgTypeName(1), "float");
    EXPECT_EQ(m.getArgTypeName(2), "string");
    EXPECT_EQ(err.text(), "");
    // Nothing has been written up to here, so the two lines counted below come from these two
    // calls with a bad index.
    EXPECT_EQ(m.getArgType(3), OFXOSC_TYPE_INDEXOUTOFBOUNDS);
    EXPECT_EQ(m.getArgTypeName(3), "INDEX OUT OF BOUNDS");
    EXPECT_EQ(err.lines(), 2);
}

TEST(ConversionTable, ReportedAsDataOrPrintedInTheSameWords) {
    const ofxOscMessage m = sample();
    const std::string printed = "[warning] ofxOscMessage: getArgAsFloat: converting int32 argument 0 to float\n"
                                "[error] ofxOscMessage: getArgType: index 5 out of bounds (3 arguments)\n"
                                "[error] ofxOscMessage: getArgAsString: argument 5 is a INDEX OUT OF BOUNDS, "
                                "not convertible\n";
    // Yields three reports: one warning from the float read, then two errors from the string read
    // at index 5.
    const auto readAll = [&] {
        m.getArgAsFloat(0);
        m.getArgAsString(5);
    };
    {
        StreamCapture err(std::cerr);
        readAll();
        EXPECT_EQ(err.text(), printed);
    }
    std::vector<ofxOscConversion> got;
    {
        StreamCapture err(std::cerr);
        // The setter hands back the previous report. It has to be restored before got goes out of
        // scope, because the callback holds a reference to it.
        const ofxOscConversionReport before =
            ofxOscSetConversionReport([&](const ofxOscConversion& c) { got.push_back(c); });
        readAll();
        ofxOscSetConversionReport(before);
        EXPECT_EQ(err.text(), "");
    }
    // An assertion that stops the test, since the checks below index got directly.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].kind, ofxOscConversion::Converted);
    EXPECT_EQ(got[0].from, OFXOSC_TYPE_INT32);
    EXPECT_EQ(got[0].to, OFXOSC_TYPE_FLOAT);
    EXPECT_EQ(got[1].kind, ofxOscConversion::OutOfBounds);
    EXPECT_EQ(got[2].kind, ofxOscConversion::NotConvertible);
    EXPECT_EQ(got[2].from, OFXOSC_TYPE_INDEXOUTOFBOUNDS);
    EXPECT_EQ(got[2].index, 5);
    std::string lines;
    // The formatted line has no newline of its own, so one is added to match the printed text.
    for (const ofxOscConversion& c : got) lines += ofxOscConversionLine(c) + "\n";
    EXPECT_EQ(lines, printed);
    StreamCapture err(std::cerr);
    readAll();
    EXPECT_EQ(err.text(), printed) << "the default comes back";
}

TEST(ConversionTable, FloatToIntTruncatesTowardZeroAndNeverOverflows) {
    const float inf = std::numeric_limits<float>::infinity();
    // Casting an out-of-range float to int is undefined in C++, so the conversion has to clamp:
    // 3e9 is above 2147483647 and gives INT32_MAX. NaN gives 0.
    const struct {
        float in;
        int32_t out;
    } rows[] = {{120.7f, 120},    {-45.9f, -45},        {-0.5f, 0},
                {3e9f, INT32_MAX}, {-3e9f, INT32_MIN},  {inf, INT32_MAX},
                {-inf, INT32_MIN}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& r : rows) {
        ofxOscMessage m;
        m.addFloatArg(r.in);
        // Keeps the conversion warnings out of the test output; their text isn't checked here.
        StreamCapture err(std::cerr);
        EXPECT_EQ(m.getArgAsInt32(0), r.out) << r.in;
    }
}
