/*
 * Checks that rendering a score offline gives the same bits as the live audio callback. rendered()
 * collects what renderScore hands to its sink, live() calls renderFigure directly in
 * callback-sized pieces with the phase carried along, and bitEqual() compares the two. On that
 * base the tests pin down when a message takes effect, which parameters it changes and how the
 * sink stops a render. The last two check the notes made when a message's arguments are missing or
 * of another type.
 */
#include "render/score/render.h"

#include "core/figure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

constexpr FigureStart kDefaults{ZEFO50_CARRIER_HZ, DEFAULT_PARAM1, DEFAULT_PARAM2, DEFAULT_PARAM3, DEFAULT_PARAM4};

// The sink checks as it collects: each buffer must start where the last one ended and hold no more
// than BUFFER_SIZE frames. n counts frames, so 2 x n floats are copied.
std::vector<float> rendered(const FigureStart& start, std::int64_t frames, const std::vector<ScoreEvent>& score = {}) {
    std::vector<float> out;
    std::int64_t expectFirst = 0;
    EXPECT_TRUE(renderScore(start, frames, score, [&](const float* s, int n, std::int64_t first) {
        EXPECT_EQ(first, expectFirst);
        EXPECT_LE(n, BUFFER_SIZE);
        expectFirst += n;
        out.insert(out.end(), s, s + 2 * n);
        return true;
    }));
    EXPECT_EQ(out.size(), static_cast<std::size_t>(2 * frames));
    return out;
}

// The live audio callback from a fresh start: the figure called with `callFrames` frames at a
// time; `change` runs on the parameters before call number `changeAt`.
template <typename Change>
std::vector<float> live(const FigureStart& start, std::int64_t frames, int callFrames, int changeAt, Change change) {
    std::atomic<float> p1{start.param1}, p2{start.param2}, p3{start.param3}, p4{start.param4};
    // The phase lives outside the loop because each call goes on from where the last one stopped;
    // starting it anew would break the figure at every call.
    float phase = 0.f;
    std::vector<float> out;
    std::vector<float> buffer(static_cast<std::size_t>(2 * callFrames));
    for (int call = 0; static_cast<std::int64_t>(out.size()) < 2 * frames; ++call) {
        // The change comes between two calls and so holds for the whole of the next one. With -1
        // it doesn't happen at all.
        if (call == changeAt) change(p1, p2, p3, p4);
        renderFigure(buffer.data(), callFrames, 2, SAMPLE_RATE, start.carrierHz, p1, p2, p3, p4, phase);
        out.insert(out.end(), buffer.begin(), buffer.end());
    }
    // The loop makes whole calls only, so 513 frames take two calls of 512, and the surplus is cut
    // off here.
    out.resize(static_cast<std::size_t>(2 * frames));
    return out;
}

std::vector<float> live(const FigureStart& start, std::int64_t frames, int callFrames = BUFFER_SIZE) {
    return live(start, frames, callFrames, -1, [](auto&...) {});
}

// Comparing bytes is stricter than comparing floats: 0 and -0 differ here, and equal NaN bits
// match. The sizes are compared first, so memcmp doesn't read past the shorter one.
bool bitEqual(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A score that can't be parsed fails the test with the parser's own message.
std::vector<ScoreEvent> score(const std::string& text) {
    std::istringstream in(text);
    std::vector<ScoreEvent> events;
    std::string error;
    EXPECT_TRUE(readScore(in, "test", events, error)) << error;
    return events;
}

} // namespace

TEST(RenderLoop, EqualsTheLiveCallbackBitForBit) {
    const FigureStart starts[] = {
        kDefaults,
        {ZEFO1000_CARRIER_HZ, DEFAULT_PARAM1, DEFAULT_PARAM2, DEFAULT_PARAM3, DEFAULT_PARAM4},
        {ZEFO50_CARRIER_HZ, 0.6f, 0.3f, 2.f, -1.f},
        {333.3f, 1.5f, -0.7f, 0.25f, 3.f},
        {ZEFO1000_CARRIER_HZ, -4.f, 10.f, 0.f, 0.5f},  // a ratio the figure clamps
    };
    for (const FigureStart& s : starts) {
        // 511, 512 and 513 lie around the edge of one call. The longest, 240017 frames, runs
        // through hundreds of calls and ends inside one, so a small drift in the phase would show.
        for (const std::int64_t frames : {1, 511, 512, 513, 5 * 48000 + 17}) {
            SCOPED_TRACE(testing::Message() << s.carrierHz << " Hz " << s.param1 << " " << s.param2 << " " << s.param3
                                            << " " << s.param4 << ", " << frames << " frames");
            EXPECT_TRUE(bitEqual(rendered(s, frames), live(s, frames)));
        }
    }
}

TEST(RenderLoop, TheCallSizeMatters) {
    // Why the render keeps to the live call size: the phase wraps only between calls.
    EXPECT_FALSE(bitEqual(live(kDefaults, 48000, 512), live(kDefaults, 48000, 480)));
}

TEST(RenderLoop, AMessageTakesEffectBeforeTheFirstCallAtOrAfterItsTime) {
    static_assert(SAMPLE_RATE == 48000 && BUFFER_SIZE == 512, "the rows below count frames at 48 kHz in 512s");
    // The call is the time in frames divided by 512, rounded up. 0.0319 s is frame 1531.2, or 2.99
    // calls, and gives 3; 0.03201 s is frame 1536.48, just past the start of call 3, and gives 4.
    const struct {
        const char* time;
        int call;
    } rows[] = {
        {"0", 0},
        {"0.0000001", 1},  // under a frame, but after frame 0
        {"0.01", 1},       // frame 480
        {"0.032", 3},      // frame 1536, a call start exactly
        {"0.03201", 4},    // frame 1536.48
        {"0.0319", 3},     // frame 1531.2
        {"0.5", 47},       // frame 24000 = 46.875 calls
    };
    const std::int64_t frames = 48000;
    // The same change as the score's /zefo message, made directly on the first two parameters.
    auto change = [](std::atomic<float>& p1, std::atomic<float>& p2, auto&, auto&) {
        p1 = 1.5f;
        p2 = 0.3f;
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.time);
        const std::vector<float> got = rendered(kDefaults, frames, score(std::string(r.time) + " /zefo ff 1.5 0.3"));
        EXPECT_TRUE(bitEqual(got, live(kDefaults, frames, BUFFER_SIZE, r.call, change)));
        // A call off either way is a different figure.
        EXPECT_FALSE(bitEqual(got, live(kDefaults, frames, BUFFER_SIZE, r.call + 1, change)));
        // Call 0 has no call before it to compare with.
        if (r.call > 0) {
            EXPECT_FALSE(bitEqual(got, live(kDefaults, frames, BUFFER_SIZE, r.call - 1, change)));
        }
    }
}

TEST(RenderLoop, MessagesGoThroughTheLiveAddressTable) {
    // Each message at time 0 renders what starting with the resulting parameters renders.
    const struct {
        const char* line;
        // The start that must give the same samples: the 50 Hz carrier, then the four parameters,
        // of which those the message doesn't touch stay at their defaults.
        FigureStart same;
    } rows[] = {
        {"/zefo/in/zefo_param1 f 0.6", {50.f, 0.6f, 0.2f, 0.5f, 0.5f}},
        {"/zefo/in/zefo_param2 f 0.9", {50.f, 0.1f, 0.9f, 0.5f, 0.5f}},
        {"/zefo/in/zefo_param3 f 2", {50.f, 0.1f, 0.2f, 2.f, 0.5f}},
        {"/zefo/in/zefo_param4 f -1", {50.f, 0.1f, 0.2f, 0.5f, -1.f}},
        {"/3/xy1 ff 1.2 0.7", {50.f, 1.2f, 0.2f, 0.7f, 0.5f}},
        {"/zefo ff 1.5 0.3", {50.f, 1.5f, 0.3f, 0.5f, 0.5f}},
        {"/zefo/in/zefo_param1 i 2", {50.f, 2.f, 0.2f, 0.5f, 0.5f}},       // an int is converted
        {"/zefo f 1.5", {50.f, 1.5f, 0.f, 0.5f, 0.5f}},                      // a missing one counts as 0
        {"/zefo/in/zefo_param3 s loud", {50.f, 0.1f, 0.2f, 0.f, 0.5f}},      // so does a mistyped one
        {"/mouse/position ii 120 -45", kDefaults},
        {"/mouse/button s down", kDefaults},
        {"/anything/else f 7", kDefaults},
        {"/ZEFO ff 1.5 0.3", kDefaults},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        // A message at time 0 is applied before the first call, so it can't be told from a
        // different start. Addresses that are unknown or don't concern the figure must leave it as
        // it was, and upper case makes an address unknown.
        EXPECT_TRUE(bitEqual(rendered(kDefaults, 4096, score(std::string("0 ") + r.line)), live(r.same, 4096)));
    }
}

TEST(RenderLoop, LaterMessagesAtOneCallApplyInFileOrder) {
    // 0.001 s and 0.002 s are frames 48 and 96, so both messages wait for call 1 at frame 512. The
    // later line wins and 0.9 is not heard at all.
    const std::vector<float> got =
        rendered(kDefaults, 4096, score("0.001 /zefo/in/zefo_param1 f 0.9\n0.002 /zefo/in/zefo_param1 f 1.2\n"));
    EXPECT_TRUE(bitEqual(got, live(kDefaults, 4096, BUFFER_SIZE, 1, [](auto& p1, auto&...) { p1 = 1.2f; })));
    // A message timed after the end changes nothing.
    EXPECT_TRUE(bitEqual(rendered(kDefaults, 4096, score("99 /zefo ff 1.5 0.3")), live(kDefaults, 4096)));
}

TEST(RenderLoop, TheSinkCanStopIt) {
    int buffers = 0;
    // The sink refuses its third buffer. renderScore must then return false and not call it again,
    // though 48000 frames would take 94 buffers.
    EXPECT_FALSE(renderScore(kDefaults, 48000, {}, [&](const float*, int, std::int64_t) { return ++buffers < 3; }));
    EXPECT_EQ(buffers, 3);
}

TEST(ConversionNotes, WhatTheLiveProgramWouldReport) {
    // Only arguments that are read can be reported, so the int for an unknown address gives
    // nothing. A missing float gives two lines, one for asking its type and one for reading it.
    const struct {
        const char* line;
        std::vector<std::string> printed;  // the live program's stderr lines
    } rows[] = {
        {"0 /zefo/in/zefo_param1 f 0.6", {}},
        {"0 /zefo/in/zefo_param1 i 2", {"[warning] ofxOscMessage: getArgAsFloat: converting int32 argument 0 to float"}},
        {"0 /zefo f 1.5",
         {"[error] ofxOscMessage: getArgType: index 1 out of bounds (1 arguments)",
          "[error] ofxOscMessage: getArgAsFloat: argument 1 is a INDEX OUT OF BOUNDS, not convertible"}},
        {"0 /mouse/button s down", {}},
        {"0 /mouse/position ff 1.5 2",
         {"[warning] ofxOscMessage: getArgAsInt32: converting float argument 0 to int32",
          "[warning] ofxOscMessage: getArgAsInt32: converting float argument 1 to int32"}},
        {"0 /anything/else i 7", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        std::vector<std::string> printed;
        for (const ofxOscConversion& c : conversionsOf(score(r.line).at(0).message))
            printed.push_back(ofxOscConversionLine(c));
        EXPECT_EQ(printed, r.printed);
    }
}

TEST(ConversionNotes, InPlainWords) {
    // These texts count arguments from 1, for people, where the live lines above count from 0.
    const struct {
        const char* line;
        std::vector<std::string> plain;
    } rows[] = {
        {"0 /zefo/in/zefo_param1 i 2", {"warning: argument 1 is an int where a float is expected; zefo converts it"}},
        {"0 /zefo f 1.5", {"warning: argument 2 is missing; zefo takes 0"}},
        {"0 /zefo fs 1.5 x", {"warning: argument 2 is a string where a float is expected; zefo takes 0"}},
        {"0 /mouse/button", {"warning: argument 1 is missing; zefo takes empty text"}},
        {"0 /mouse/button i 3", {"warning: argument 1 is an int where a string is expected; zefo converts it"}},
        {"0 /mouse/position fi 1.5 2", {"warning: argument 1 is a float where an int is expected; zefo converts it"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        std::vector<std::string> plain;
        // Some conversions have no plain text and are skipped. The missing argument of /zefo is
        // reported twice in the live lines but gives a single warning here.
        for (const ofxOscConversion& c : conversionsOf(score(r.line).at(0).message))
            if (const std::string p = scoreWarning(c); !p.empty()) plain.push_back(p);
        EXPECT_EQ(plain, r.plain);
    }
}
