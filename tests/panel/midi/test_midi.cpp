// MIDI as the panel reads it: which messages count, controllers onto ranges, 14-bit pairs,
// Program Change onto cues, which ports a scan opens, and what waits for a reader behind.
#include "panel/midi/ports.h"
#include "panel/midi/midi_constants.h"
#include "panel/midi/midi_map.h"
#include "panel/midi/port_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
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
// while after its slider moved is a controller of its own, every time, however often it once
// came right behind its slider. A real pair's low half comes right behind its high half.
TEST(Midi, ALowHalfCountsOnlyRightBehindItsHighHalfEveryTime) {
    using std::chrono::milliseconds;
    const panel::Clock::time_point t0{};
    panel::ControllerReader reader;
    const auto feed = [&](int controller, int value, int ms) {
        return reader.feed(0, 1, controller, value, t0 + milliseconds(ms));
    };
    struct Step {
        int controller, value, ms;
        int wantController, wantValue, wantSteps;  // wantSteps 0: held, nothing yet
    };
    const Step steps[] = {
        {1, 100, 0, 0, 0, 0},                  // a high half waits for its low
        {33, 5, 1, 1, 100 * 128 + 5, 16384},   // which comes: a pair
        {33, 9, 50, 1, 100 * 128 + 9, 16384},  // a finer step within the window
        {33, 127, 400, 33, 127, 128},          // long after: a button of its own
        {1, 127, 1000, 0, 0, 0},
        {33, 127, 1001, 1, 16383, 16384},      // the top, exactly
        {33, 0, 2000, 33, 0, 128},             // and a button again
        {40, 9, 2000, 40, 9, 128},             // no high half ever seen
        {74, 64, 2000, 74, 64, 128},           // past 63 there are no pairs
    };
    for (const Step& s : steps) {
        const auto m = feed(s.controller, s.value, s.ms);
        if (s.wantSteps == 0) {
            EXPECT_FALSE(m) << s.controller << " at " << s.ms;
            continue;
        }
        ASSERT_TRUE(m) << s.controller << " at " << s.ms;
        EXPECT_EQ(m->controller, s.wantController) << s.ms;
        EXPECT_EQ(m->value, s.wantValue) << s.ms;
        EXPECT_EQ(m->steps, s.wantSteps) << s.ms;
    }
    EXPECT_FALSE(reader.nextDeadline());
}

// A high half with no low half behind it is a 7-bit value once its window ends: 127 is the top.
// That controller is then read at once, and a button beside it pressed during its move is a button.
TEST(Midi, AHighHalfAloneReachesBothEndsAndItsNeighbourStaysAButton) {
    using std::chrono::milliseconds;
    const panel::Clock::time_point t0{};
    panel::ControllerReader reader;
    EXPECT_FALSE(reader.feed(3, 2, 0, 127, t0));
    ASSERT_TRUE(reader.nextDeadline());
    EXPECT_GT(*reader.nextDeadline(), t0 + panel::MIDI_PAIR_WINDOW);
    EXPECT_TRUE(reader.expire(t0 + panel::MIDI_PAIR_WINDOW).empty());
    const auto gone = reader.expire(*reader.nextDeadline());
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].port, 3);
    EXPECT_EQ(gone[0].channel, 2);
    EXPECT_EQ(gone[0].move.controller, 0);
    EXPECT_EQ(gone[0].move.value, 127);
    EXPECT_EQ(gone[0].move.steps, 128);
    EXPECT_FALSE(reader.nextDeadline());
    for (const int v : {0, 127, 64}) {
        const auto m = reader.feed(3, 2, 0, v, t0 + milliseconds(500 + v));
        ASSERT_TRUE(m) << v;
        EXPECT_EQ(m->value, v);
        EXPECT_EQ(m->steps, 128);
        const auto button = reader.feed(3, 2, 32, 127, t0 + milliseconds(501 + v));
        ASSERT_TRUE(button);
        EXPECT_EQ(button->controller, 32);
        EXPECT_EQ(button->steps, 128);
    }
    // Another port or channel is another controller, which waits again.
    EXPECT_FALSE(reader.feed(3, 3, 0, 1, t0));
    EXPECT_FALSE(reader.feed(4, 2, 0, 1, t0));
    reader.forgetPort(3);
    reader.forgetPort(4);
    EXPECT_FALSE(reader.nextDeadline());
    EXPECT_FALSE(reader.feed(3, 2, 0, 1, t0));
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
    using Listed = std::vector<panel::ListedPort>;
    const struct {
        const char* api;
        std::vector<std::string> raw, registered;
        Listed want;
    } cases[] = {
        {"alsa", {"Midi Through:Midi Through Port-0 14:0", "nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0"}, {},
         {{"alsa:Midi Through:Midi Through Port-0 14:0", "alsa:Midi Through:Midi Through Port-0", 0},
          {"alsa:nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0", "alsa:nanoKONTROL2:nanoKONTROL2 MIDI 1", 1}}},
        {"jack", {"zefo-panel:in", "", "knobs:out"}, {"3", "4", "5"}, {{"jack:knobs:out#5", "jack:knobs:out", 2}}},
        {"alsa", {"zefo-panel:in 130:0"}, {}, {}},
        {"jack", {}, {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(panel::listedPorts(c.api, c.raw, c.registered), c.want) << c.api << " " << c.raw.size();
}

// Two like controllers share a label but are two ports, both opened; a port registered again
// between two scans is another port, opened again while the one that went is closed.
TEST(MidiPorts, PortsAreMatchedByWhatIdentifiesThemToTheSystem) {
    const auto ids = [](const std::vector<panel::ListedPort>& listed) {
        std::vector<std::string> out;
        for (const auto& p : listed) out.push_back(p.id);
        return out;
    };
    const auto twins = panel::listedPorts("alsa", {"nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0",
                                                   "nanoKONTROL2:nanoKONTROL2 MIDI 1 24:0"});
    ASSERT_EQ(twins.size(), 2u);
    EXPECT_EQ(twins[0].label, twins[1].label);
    EXPECT_EQ(panel::comparePorts({}, ids(twins)).opened.size(), 2u);
    const auto before = ids(panel::listedPorts("jack", {"knobs:out"}, {"41"}));
    const auto after = ids(panel::listedPorts("jack", {"knobs:out"}, {"57"}));
    const auto c = panel::comparePorts(before, after);
    EXPECT_EQ(c.opened, after);
    EXPECT_EQ(c.closed, before);
    EXPECT_TRUE(panel::comparePorts(after, after).opened.empty());
}

// ALSA gives a port's numbers to the next one at once: a port that left and came back between
// two scans is matched as another one only through the sequencer's announcement that it left.
TEST(MidiPorts, APortThatLeftBetweenTwoScansIsOpenedAgain) {
    const std::string knob = "alsa:nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0";
    const std::string twin = "alsa:nanoKONTROL2:nanoKONTROL2 MIDI 1 24:0";
    const std::string jack = "jack:knobs:out#7";
    using Exits = std::vector<panel::PortExit>;
    using Ids = std::vector<std::string>;
    const struct {
        const char* what;
        Exits exits;
        Ids listed, opened, closed;
    } scans[] = {
        {"both twins are opened", {}, {knob, twin, jack}, {knob, twin, jack}, {}},
        {"nothing left", {}, {knob, twin, jack}, {}, {}},
        {"another client left", {{21, 0}, {21, -1}}, {knob, twin, jack}, {}, {}},
        {"the port left and is back under its numbers", {{20, 0}}, {knob, twin, jack}, {knob}, {knob}},
        {"its client left and is back", {{20, -1}}, {knob, twin, jack}, {knob}, {knob}},
        {"another port of its client left", {{20, 1}}, {knob, twin, jack}, {}, {}},
        {"announcements were lost: every ALSA port again", {{-1, -1}}, {knob, twin, jack}, {knob, twin}, {knob, twin}},
        {"the twin left for good", {{24, 0}}, {knob, jack}, {}, {twin}},
        {"the twin's numbers came back", {}, {knob, twin, jack}, {twin}, {}},
    };
    panel::PortGenerations generations;
    std::map<std::string, std::string> open;  // key by id
    for (const auto& s : scans) {
        Ids openIds, openKeys, listedKeys;
        for (const auto& [id, key] : open) openIds.push_back(id);
        panel::countExits(generations, openIds, s.exits);
        for (const auto& [id, key] : open) openKeys.push_back(key);
        for (const auto& id : s.listed) listedKeys.push_back(panel::portKey(id, generations));
        const auto c = panel::comparePorts(openKeys, listedKeys);
        const auto idOf = [](const std::string& key) { return key.substr(0, key.rfind('@')); };
        Ids opened, closed;
        for (const auto& key : c.closed) {
            closed.push_back(idOf(key));
            open.erase(idOf(key));
        }
        for (const auto& key : c.opened) {
            opened.push_back(idOf(key));
            open[idOf(key)] = key;
        }
        EXPECT_EQ(opened, s.opened) << s.what;
        EXPECT_EQ(closed, s.closed) << s.what;
    }
}

// A reader far behind still gets a knob's last position and the last program change, after
// what the ring held and in no other order.
TEST(MidiPorts, AFullRingKeepsEachControllersLatestAndTheLastProgram) {
    const auto msg = [](std::vector<std::uint8_t> b) {
        panel::MidiMessage m;
        m.port = 7;
        m.size = static_cast<std::uint8_t>(b.size());
        std::copy(b.begin(), b.end(), m.bytes.begin());
        return m;
    };
    using Bytes = std::vector<std::vector<std::uint8_t>>;
    const struct {
        const char* what;
        Bytes sent, read;
    } cases[] = {
        {"room for all", {{0xB0, 74, 1}, {0xB0, 74, 2}}, {{0xB0, 74, 1}, {0xB0, 74, 2}}},
        {"a burst: the ring, then each latest",
         {{0xB0, 74, 1}, {0xB0, 74, 2}, {0xB0, 74, 3}, {0xB1, 7, 9}, {0xB0, 74, 4}, {0xC1, 3}, {0xB0, 74, 85}, {0xC1, 5},
          {0x90, 60, 100}},
         {{0xB0, 74, 1}, {0xB0, 74, 2}, {0xB0, 74, 3}, {0xB1, 7, 9}, {0xC1, 5}, {0xB0, 74, 85}}},
        {"a 14-bit pair past the ring: high before low",
         {{0xB0, 9, 1}, {0xB0, 9, 2}, {0xB0, 9, 3}, {0xB0, 9, 4}, {0xB0, 33, 2}, {0xB0, 1, 3}},
         {{0xB0, 9, 1}, {0xB0, 9, 2}, {0xB0, 9, 3}, {0xB0, 9, 4}, {0xB0, 1, 3}, {0xB0, 33, 2}}},
    };
    for (const auto& c : cases) {
        auto q = std::make_unique<panel::PortQueue<4>>();
        for (const auto& b : c.sent) q->push(msg(b));
        Bytes read;
        q->drain(7, [&](const panel::MidiMessage& m) {
            EXPECT_EQ(m.port, 7);
            read.emplace_back(m.bytes.begin(), m.bytes.begin() + m.size);
        });
        EXPECT_EQ(read, c.read) << c.what;
        // Read, it starts over with the ring.
        q->push(msg({0xB0, 74, 0}));
        read.clear();
        q->drain(7, [&](const panel::MidiMessage& m) { read.emplace_back(m.bytes.begin(), m.bytes.begin() + m.size); });
        EXPECT_EQ(read, (Bytes{{0xB0, 74, 0}})) << c.what;
    }
}
