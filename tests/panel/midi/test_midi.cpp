// MIDI as the panel reads it: which messages count, controllers onto ranges, 14-bit pairs,
// Program Change onto cues, and which ports a scan opens.
#include "ports.h"
#include "midi_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

panel::MidiEvent decode(std::vector<std::uint8_t> bytes) { return panel::decodeMidi(bytes.data(), bytes.size()); }

} // namespace

TEST(Midi, OnlyWholeControlAndProgramChangesCount) {
    const auto cc = decode({0xB3, 7, 100});
    EXPECT_EQ(cc.kind, panel::MidiEvent::ControlChange);
    EXPECT_EQ(cc.channel, 4);
    EXPECT_EQ(cc.number, 7);
    EXPECT_EQ(cc.value, 100);
    const auto pc = decode({0xCF, 9});
    EXPECT_EQ(pc.kind, panel::MidiEvent::ProgramChange);
    EXPECT_EQ(pc.channel, 16);
    EXPECT_EQ(pc.number, 9);
    const std::vector<std::vector<std::uint8_t>> other = {
        {},                  // nothing
        {0xB0, 7},           // cut short
        {0xB0, 7, 1, 2},     // too long
        {0xB0, 0x87, 1},     // a status byte where data belongs
        {0xB0, 7, 0x80},
        {0xC0},
        {0xC0, 0x90},
        {0xC0, 1, 2},
        {0x90, 60, 100},     // note on
        {0xE0, 0, 64},       // pitch bend
        {0x07, 7, 7},        // running status without status
        {0xF0, 1, 0xF7},     // system exclusive
    };
    for (const auto& bytes : other) EXPECT_EQ(decode(bytes).kind, panel::MidiEvent::Other) << bytes.size();
}

TEST(Midi, ControllerValuesOntoRangesNegativeIncluded) {
    const panel::InputRange lobes{"", "", 0.1, 1.5}, pen{"", "", -2.5, 2.5}, below{"", "", -3, -1};
    const struct {
        int value, steps;
        panel::InputRange range;
        float want;
    } cases[] = {
        {0, 128, lobes, 0.1f},        {127, 128, lobes, 1.5f},      {64, 128, lobes, float(0.1 + 1.4 * 64 / 127)},
        {0, 128, pen, -2.5f},         {127, 128, pen, 2.5f},        {1, 128, pen, float(-2.5 + 5.0 / 127)},
        {0, 16384, pen, -2.5f},       {16383, 16384, pen, 2.5f},    {8192, 16384, pen, float(-2.5 + 5.0 * 8192 / 16383)},
        {1, 16384, below, float(-3 + 2.0 / 16383)}, {16383, 16384, below, -1.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(panel::valueOnRange(c.value, c.steps, c.range), c.want) << c.value << "/" << c.steps;
    // The ends are the range's own floats, exactly.
    EXPECT_EQ(panel::valueOnRange(127, 128, lobes), 1.5f);
    EXPECT_EQ(panel::valueOnRange(0, 16384, lobes), 0.1f);
    // 16,384 distinct steps for a pair.
    float last = panel::valueOnRange(0, 16384, pen);
    for (int v = 1; v < 16384; ++v) {
        const float now = panel::valueOnRange(v, 16384, pen);
        ASSERT_GT(now, last) << v;
        last = now;
    }
}

// Many controllers put buttons on 32 to 63 (a nanoKONTROL2's S and M rows): a button pressed a
// while after its slider moved is a controller of its own, learnt as itself, and leaves the
// slider's input alone. A real pair's low half comes right behind its high half.
TEST(Midi, ALowHalfLongAfterItsHighHalfIsAControllerOfItsOwn) {
    const panel::Clock::time_point t0{};
    panel::ControllerReader reader;
    reader.feed(0, 1, 0, 100, t0);
    for (const int value : {127, 0}) {
        const auto m = reader.feed(0, 1, 32, value, t0 + std::chrono::milliseconds(400));
        EXPECT_EQ(m.controller, 32);
        EXPECT_EQ(m.value, value);
        EXPECT_EQ(m.steps, 128);
    }
    // The slider stays 7-bit.
    auto m = reader.feed(0, 1, 0, 90, t0 + std::chrono::seconds(1));
    EXPECT_EQ(m.value, 90);
    EXPECT_EQ(m.steps, 128);
    // A pair whose halves come together is one, and its low half alone later still refines it.
    reader.feed(0, 1, 1, 100, t0 + std::chrono::seconds(2));
    m = reader.feed(0, 1, 33, 5, t0 + std::chrono::seconds(2) + std::chrono::milliseconds(1));
    EXPECT_EQ(m.controller, 1);
    EXPECT_EQ(m.steps, 16384);
    m = reader.feed(0, 1, 33, 9, t0 + std::chrono::seconds(9));
    EXPECT_EQ(m.controller, 1);
    EXPECT_EQ(m.value, 100 * 128 + 9);
}

TEST(Midi, FourteenBitPairsAreAssembledPerPortAndChannel) {
    panel::ControllerReader reader;
    // 7-bit until a low half is seen.
    auto m = reader.feed(0, 1, 1, 100, {});
    EXPECT_EQ(m.controller, 1);
    EXPECT_EQ(m.value, 100);
    EXPECT_EQ(m.steps, 128);
    m = reader.feed(0, 1, 33, 5, {});
    EXPECT_EQ(m.controller, 1);
    EXPECT_EQ(m.value, 100 * 128 + 5);
    EXPECT_EQ(m.steps, 16384);
    // From now on the high half resets the low one to 0, and the low one refines it.
    m = reader.feed(0, 1, 1, 127, {});
    EXPECT_EQ(m.value, 127 * 128);
    EXPECT_EQ(m.steps, 16384);
    m = reader.feed(0, 1, 33, 127, {});
    EXPECT_EQ(m.value, 16383);
    // Another channel or port is another controller, still 7-bit.
    EXPECT_EQ(reader.feed(0, 2, 1, 3, {}).steps, 128);
    EXPECT_EQ(reader.feed(1, 1, 1, 3, {}).steps, 128);
    // A low-half number with no high half before it is a controller of its own.
    m = reader.feed(0, 3, 40, 9, {});
    EXPECT_EQ(m.controller, 40);
    EXPECT_EQ(m.steps, 128);
    // Past 63 there are no pairs.
    m = reader.feed(0, 1, 74, 64, {});
    EXPECT_EQ(m.controller, 74);
    EXPECT_EQ(m.steps, 128);
    reader.forgetPort(0);
    EXPECT_EQ(reader.feed(0, 1, 1, 3, {}).steps, 128);
}

TEST(Midi, ProgramChangeRecallsTheNextCueAndBindingsFindTheirInputs) {
    EXPECT_EQ(panel::cueOfProgram(0), 1);
    EXPECT_EQ(panel::cueOfProgram(127), 128);
    panel::Bindings book;
    panel::bind(book, {"zefo_param1", "jack:k", 1, 7});
    panel::bind(book, {"zefo_param2", "jack:k", 1, 7});
    panel::bind(book, {"zefo_param3", "jack:k", 2, 7});
    EXPECT_EQ(panel::boundInputs(book, "jack:k", 1, 7), (std::vector<std::string>{"zefo_param1", "zefo_param2"}));
    EXPECT_TRUE(panel::boundInputs(book, "jack:other", 1, 7).empty());
    EXPECT_TRUE(panel::boundInputs(book, "jack:k", 1, 8).empty());
}

TEST(MidiPorts, NamesAndScans) {
    EXPECT_EQ(panel::portLabel("alsa", "nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0"), "alsa:nanoKONTROL2:nanoKONTROL2 MIDI 1");
    EXPECT_EQ(panel::portLabel("alsa", "Through 14"), "alsa:Through 14");
    EXPECT_EQ(panel::portLabel("jack", "knobs:out 1:2"), "jack:knobs:out 1:2");
    const auto c = panel::comparePorts({"jack:a", "jack:b"}, {"jack:b", "jack:c", "jack:c"});
    EXPECT_EQ(c.opened, std::vector<std::string>{"jack:c"});
    EXPECT_EQ(c.closed, std::vector<std::string>{"jack:a"});
}

TEST(MidiPorts, AScanListsNamedPortsButOurOwn) {
    using Listed = std::vector<std::pair<std::string, unsigned>>;
    const struct {
        const char* api;
        std::vector<std::string> raw;
        Listed want;
    } cases[] = {
        {"alsa", {"Midi Through:Midi Through Port-0 14:0", "nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0"},
         {{"alsa:Midi Through:Midi Through Port-0", 0}, {"alsa:nanoKONTROL2:nanoKONTROL2 MIDI 1", 1}}},
        {"jack", {"zefo-panel:in", "", "knobs:out"}, {{"jack:knobs:out", 2}}},
        {"alsa", {"zefo-panel:in 130:0"}, {}},
        {"jack", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(panel::listedPorts(c.api, c.raw), c.want) << c.api << " " << c.raw.size();
}
