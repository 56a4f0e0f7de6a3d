// The recorder's lines, read back by zefo-render's own score reader.
#include "panel/zefo/record.h"
#include "render/score/score.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

using std::chrono::milliseconds;

namespace {

// Records OSC messages to score files and checks them by reading the lines back. A Recorder is
// opened on a path, started with begin, and then given each message with the time it was sent; its
// lines carry times relative to that start. Tests that parse the file let the recorder go out of
// scope first, so its cleanup is done before the reading. The helpers here build messages, pick
// file names and parse the result.
ofxOscMessage message(const std::string& address, std::vector<float> floats) {
    ofxOscMessage m;
    m.setAddress(address);
    for (float f : floats) m.addFloatArg(f);
    return m;
}

// The process id keeps parallel runs apart. A leftover file is removed because opening a recorder
// on an existing path is refused.
std::string tempPath(const char* name) {
    const std::string path = ::testing::TempDir() + "zefo-panel-" + std::to_string(getpid()) + "-" + name;
    std::remove(path.c_str());
    return path;
}

// The check is non-fatal because a fatal one needs a function returning void. After a failed read
// the caller still gets whatever events were filled in.
std::vector<ScoreEvent> readBack(const std::string& path) {
    std::ifstream in(path);
    std::vector<ScoreEvent> events;
    std::string error;
    EXPECT_TRUE(readScore(in, path, events, error)) << error;
    return events;
}

// The dot is added even when the fraction is empty, so time zero reads "0." in the expected values
// below.
std::string timeText(const ScoreTime& t) { return (t.whole.empty() ? "0" : t.whole) + "." + t.fraction; }

} // namespace

TEST(Record, LinesReadBackAsTheMessagesSentAtTheirTimes) {
    const std::string path = tempPath("lines.score");
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<ofxOscMessage> current = {message("/zefo/in/zefo_param1", {0.1f}),
                                                message("/zefo/in/zefo_param2", {-0.4f})};
    // Floats that a decimal with few digits would not give back: the score must hold the very float.
    const float odd = 0.7000000476837158f, tiny = 1e-7f;
    {
        panel::Recorder r;
        std::string error;
        ASSERT_EQ(r.open(path, error), panel::Recorder::Opened::Ok) << error;
        r.sent(t0, message("/zefo/in/zefo_param3", {9.0f}));  // before the start: not a line
        // The current values become the first lines of the score, both at time zero.
        r.begin(t0, current);
        r.sent(t0 + milliseconds(5), message("/zefo/in/zefo_param3", {odd}));
        // Times are cut to whole milliseconds, not rounded: 5999 microseconds gives 0.005, the
        // same as the line before, and the two keep their order.
        r.sent(t0 + std::chrono::microseconds(5999), message("/3/xy1", {1.5f, tiny}));
        r.sent(t0 + milliseconds(61234), message("/zefo/in/zefo_param4", {3.0f}));
        r.begin(t0 + milliseconds(70000), current);  // once only
    }
    const auto events = readBack(path);
    const struct {
        const char* time;
        const char* address;
        std::vector<float> args;
    } want[] = {
        {"0.", "/zefo/in/zefo_param1", {0.1f}},      {"0.", "/zefo/in/zefo_param2", {-0.4f}},
        {"0.005", "/zefo/in/zefo_param3", {odd}},    {"0.005", "/3/xy1", {1.5f, tiny}},
        {"61.234", "/zefo/in/zefo_param4", {3.0f}},
    };
    // Fatal, because the loop indexes the expected rows by the number of events read.
    ASSERT_EQ(events.size(), std::size(want));
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(timeText(events[i].time), want[i].time) << i;
        EXPECT_EQ(events[i].message.getAddress(), want[i].address) << i;
        ASSERT_EQ(events[i].message.getNumArgs(), static_cast<int>(want[i].args.size())) << i;
        for (std::size_t a = 0; a < want[i].args.size(); ++a) {
            EXPECT_EQ(events[i].message.getArgType(static_cast<int>(a)), OFXOSC_TYPE_FLOAT);
            // Compared without a tolerance, since the decimal text must give back the identical
            // float.
            EXPECT_EQ(events[i].message.getArgAsFloat(static_cast<int>(a)), want[i].args[a]) << i;
        }
    }
    std::remove(path.c_str());
}

TEST(Record, TheLineAsWritten) {
    ofxOscMessage m = message("/zefo", {1.5f, 0.3f});
    // 1250 milliseconds is written as seconds with three decimals, followed by the address, one
    // type letter per argument, and the arguments.
    EXPECT_EQ(panel::scoreLine(milliseconds(1250), m), "1.250 /zefo ff 1.5 0.3\n");
    ofxOscMessage b;
    b.setAddress("/mouse/button");
    b.addStringArg("left \"down\"");
    b.addIntArg(-3);
    EXPECT_EQ(panel::scoreLine(milliseconds(0), b), "0.000 /mouse/button si \"left \\\"down\\\"\" -3\n");
    ScoreEvent e;
    bool skip = false;
    std::string error;
    std::string line = panel::scoreLine(milliseconds(7), b);
    line.pop_back();  // the reader takes lines without their end
    ASSERT_TRUE(parseScoreLine(line, e, skip, error)) << error;
    EXPECT_EQ(e.message.getArgAsString(0), "left \"down\"");
    EXPECT_EQ(e.message.getArgAsInt32(1), -3);
}

// A recorder that is opened but never begun creates its file at once and removes it again when
// destroyed.
TEST(Record, NothingIsLeftWhenZefoWasNeverHeard) {
    const std::string path = tempPath("never.score");
    {
        panel::Recorder r;
        std::string error;
        ASSERT_EQ(r.open(path, error), panel::Recorder::Opened::Ok) << error;
        EXPECT_EQ(access(path.c_str(), F_OK), 0);
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(Record, AnExistingFileIsNeverReplaced) {
    const std::string path = tempPath("exists.score");
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the recorder tries the path.
    std::ofstream(path) << "0 /zefo/in/zefo_param1 f 1\n";
    panel::Recorder r;
    std::string error;
    EXPECT_EQ(r.open(path, error), panel::Recorder::Opened::Exists);
    std::stringstream kept;
    kept << std::ifstream(path).rdbuf();
    EXPECT_EQ(kept.str(), "0 /zefo/in/zefo_param1 f 1\n");
    panel::Recorder nowhere;
    // A path that cannot be created is told apart from one that exists, and the error carries the
    // system's reason.
    EXPECT_EQ(nowhere.open(::testing::TempDir() + "no-such-dir/x.score", error), panel::Recorder::Opened::Failed);
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    std::remove(path.c_str());
}

TEST(Record, AFullDiskLeavesOnlyWholeLines) {
    const std::string path = tempPath("full.score");
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
    // limit fails with an error the recorder can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    {
        panel::Recorder r;
        std::string error;
        ASSERT_EQ(r.open(path, error), panel::Recorder::Opened::Ok) << error;
        rlimit small = before;
        // Only the soft limit is lowered, so it can be raised again without privileges. A line
        // such as "0.000 /zefo/in/zefo_param1 f 0.5" takes 33 bytes with its end, so three lines
        // fill 99 of the 100.
        small.rlim_cur = 100;  // room for three lines and a half
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const auto t0 = std::chrono::steady_clock::now();
        r.begin(t0, {});
        testing::internal::CaptureStderr();
        for (int i = 0; i < 10; ++i) r.sent(t0 + milliseconds(i), message("/zefo/in/zefo_param1", {0.5f}));
        // With room available again, only the recorder's own stopped state can keep the later
        // message out of the file.
        setrlimit(RLIMIT_FSIZE, &before);
        // The limit is reached mid-line: the reason is still the limit's, not a guess.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "zefo-panel: stopped recording to " + path + ": File too large\n");
        // Stopped for good: no line after the gap either.
        r.sent(t0 + milliseconds(20), message("/zefo/in/zefo_param1", {0.5f}));
    }
    // Signal handling belongs to the whole process, so the old handler is put back for the tests
    // that follow.
    std::signal(SIGXFSZ, oldHandler);
    const auto events = readBack(path);
    EXPECT_EQ(events.size(), 3u);
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    // The part of the fourth line that fitted must be gone, leaving a complete line at the end.
    EXPECT_EQ(text.str().back(), '\n');
    std::remove(path.c_str());
}
