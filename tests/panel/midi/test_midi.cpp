// MIDI as the panel reads it: which messages count, controllers onto ranges, 14-bit pairs,
// Program Change onto cues, which ports a scan opens, and what waits for a reader behind.
#include "panel/midi/ports.h"
#include "panel/midi/midi_constants.h"
#include "panel/midi/midi_map.h"
#include "panel/midi/port_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>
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

namespace {

panel::MidiMessage midiMessage(const std::vector<std::uint8_t>& b) {
    panel::MidiMessage m;
    m.port = 7;
    m.size = static_cast<std::uint8_t>(b.size());
    std::copy(b.begin(), b.end(), m.bytes.begin());
    return m;
}

// What a drain delivers: each message's bytes, behind {LOST, n} when it carries n counted pulses.
constexpr int LOST = 0x100;
using Read = std::vector<std::vector<int>>;

template <class Queue>
Read drained(Queue& q) {
    Read read;
    q.drain(7, [&](const panel::MidiMessage& m) {
        EXPECT_EQ(m.port, 7);
        if (m.pulsesLost) read.push_back({LOST, m.pulsesLost});
        if (m.size) read.emplace_back(m.bytes.begin(), m.bytes.begin() + m.size);
    });
    return read;
}

} // namespace

// A reader far behind still gets a knob's last position, the last program change and every
// Start, Stop and Continue, after what the ring held and in the order they came; clock pulses
// past the ring are counted where they fell.
TEST(MidiPorts, AFullRingKeepsEachControllersLatestInArrivalOrder) {
    using Bytes = std::vector<std::vector<std::uint8_t>>;
    const Bytes full = {{0xB0, 74, 1}, {0xB0, 74, 2}, {0xB0, 74, 3}, {0xB1, 7, 9}};
    const Read fullRead = {{0xB0, 74, 1}, {0xB0, 74, 2}, {0xB0, 74, 3}, {0xB1, 7, 9}};
    const struct {
        const char* what;
        Bytes sent;  // after the four that fill the ring
        Read read;   // after those four
    } cases[] = {
        {"room for all", {}, {}},
        {"each latest, a knob moved before a program change lands before the recall",
         {{0xB0, 74, 4}, {0xC1, 3}, {0xB0, 74, 85}, {0xC1, 5}, {0x90, 60, 100}},
         {{0xB0, 74, 85}, {0xC1, 5}}},
        {"a knob moved after a program change lands after it",
         {{0xC0, 2}, {0xB0, 74, 5}, {0xB2, 1, 1}, {0xC0, 3}}, {{0xB0, 74, 5}, {0xB2, 1, 1}, {0xC0, 3}}},
        {"a knob's last position of 0 and Program Change 0", {{0xB0, 74, 9}, {0xB0, 74, 0}, {0xC0, 0}},
         {{0xB0, 74, 0}, {0xC0, 0}}},
        {"a 14-bit pair: high before low", {{0xB0, 33, 2}, {0xB0, 1, 3}, {0xB0, 33, 4}},
         {{0xB0, 1, 3}, {0xB0, 33, 4}}},
        {"Start, Stop and Continue all kept, with the pulses before each counted",
         {{0xF8}, {0xF8}, {0xFA}, {0xF8}, {0xB0, 74, 8}, {0xF8}, {0xF8}, {0xFC}, {0xFB}, {0xFC}, {0xF8}},
         {{LOST, 2}, {0xFA}, {0xB0, 74, 8}, {LOST, 3}, {0xFC}, {0xFB}, {0xFC}, {LOST, 1}}},
    };
    for (const auto& c : cases) {
        auto q = std::make_unique<panel::PortQueue<4>>();
        for (const auto& b : full) q->push(midiMessage(b));
        for (const auto& b : c.sent) q->push(midiMessage(b));
        Read want = fullRead;
        want.insert(want.end(), c.read.begin(), c.read.end());
        EXPECT_EQ(drained(*q), want) << c.what;
        // Read, it starts over with the ring, and nothing comes twice.
        q->push(midiMessage({0xB0, 74, 0}));
        EXPECT_EQ(drained(*q), (Read{{0xB0, 74, 0}})) << c.what;
        EXPECT_EQ(drained(*q), Read{}) << c.what;
    }
}

// Pulses that come while some are counted are counted too, so the pulses a reader is given are
// in the order they came; a pulse with room in the ring again keeps its time.
TEST(MidiPorts, PulsesPastTheRingAreCountedInTheirPlace) {
    auto q = std::make_unique<panel::PortQueue<2>>();
    for (int i = 0; i < 5; ++i) q->push(midiMessage({0xF8}));
    EXPECT_EQ(drained(*q), (Read{{0xF8}, {0xF8}, {LOST, 3}}));
    q->push(midiMessage({0xF8}));
    q->push(midiMessage({0xF8}));
    q->push(midiMessage({0xF8}));  // counted: the ring is full
    EXPECT_EQ(drained(*q), (Read{{0xF8}, {0xF8}, {LOST, 1}}));
    q->push(midiMessage({0xF8}));
    EXPECT_EQ(drained(*q), (Read{{0xF8}}));
}

// A recall taken from the table is gone from it: an overflow later recalls nothing again.
TEST(MidiPorts, ALaterOverflowRecallsNoCueAgain) {
    auto q = std::make_unique<panel::PortQueue<2>>();
    const auto programs = [](const Read& read) {
        return std::count_if(read.begin(), read.end(), [](const auto& m) { return m[0] == 0xC0; });
    };
    for (const auto& b : std::vector<std::vector<std::uint8_t>>{{0xB0, 1, 1}, {0xB0, 1, 2}, {0xC0, 0}})
        q->push(midiMessage(b));
    EXPECT_EQ(programs(drained(*q)), 1);
    for (int v = 0; v < 6; ++v) q->push(midiMessage({0xB0, 1, static_cast<std::uint8_t>(v)}));
    const Read later = drained(*q);
    EXPECT_EQ(programs(later), 0);
    EXPECT_EQ(later.back(), (std::vector<int>{0xB0, 1, 5}));
}

// The port's thread and the reader side by side, however they interleave: what is kept comes
// in the order it was sent, each knob ends at its last position, every Start, Stop and Continue
// comes, and the pulses before each, given or counted, are all there.
TEST(MidiPorts, AReaderOnAnotherThreadGetsWhatIsKeptInOrder) {
    constexpr int SENT = 60000, TRANSPORT_EVERY = 250;
    static_assert(SENT / TRANSPORT_EVERY < panel::MIDI_TRANSPORT_QUEUE_PER_PORT, "the lane never fills");
    std::vector<std::vector<std::uint8_t>> sent;
    int ccs = 0, programs = 0, transports = 0;
    for (int i = 0; i < SENT; ++i) {
        if (i % TRANSPORT_EVERY == TRANSPORT_EVERY - 1) {
            const std::uint8_t cycle[] = {0xFA, 0xFC, 0xFB, 0xFC};
            sent.push_back({cycle[transports++ % 4]});
        } else if (i % 3 == 0) {
            sent.push_back({0xF8});
        } else if (i % 97 == 0) {
            // Each (channel, program) once, so each tells where it was sent.
            sent.push_back({static_cast<std::uint8_t>(0xC0 | (programs / 128 % 16)), static_cast<std::uint8_t>(programs % 128)});
            ++programs;
        } else {
            // Each knob turned from the top down to 0, then the next: each (channel, controller,
            // value) once.
            sent.push_back({static_cast<std::uint8_t>(0xB0 | (ccs >> 14 & 15)), static_cast<std::uint8_t>(ccs >> 7 & 127),
                            static_cast<std::uint8_t>(127 - (ccs & 127))});
            ++ccs;
        }
    }
    std::map<std::vector<std::uint8_t>, int> whereSent;
    std::map<std::pair<int, int>, int> lastSent;  // by channel and controller
    for (int i = 0; i < SENT; ++i) {
        if (sent[i][0] < 0xF0) whereSent[sent[i]] = i;
        if ((sent[i][0] & 0xF0) == 0xB0) lastSent[{sent[i][0] & 15, sent[i][1]}] = sent[i][2];
    }

    // A ring of four fills at once, so the port's thread goes past it as often as it can; a few
    // rounds, for as many interleavings.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto q = std::make_unique<panel::PortQueue<4>>();
        std::atomic<bool> done{false};
        std::thread port([&] {
            for (const auto& b : sent) q->push(midiMessage(b));
            done.store(true);
        });
        std::vector<panel::MidiMessage> got;
        const auto read = [&](const panel::MidiMessage& m) { got.push_back(m); };
        while (!done.load()) {
            q->drain(7, read);
            std::this_thread::yield();
        }
        port.join();
        q->drain(7, read);

        std::map<std::pair<int, int>, int> lastValue;  // by channel and controller
        int last = -1, nextTransport = 0, pulses = 0, pulsesSent = 0, transportAt = -1;
        for (const auto& m : got) {
            pulses += m.pulsesLost;
            if (m.size == 0) continue;
            const std::vector<std::uint8_t> b(m.bytes.begin(), m.bytes.begin() + m.size);
            if (b[0] == 0xF8) {
                ++pulses;
                continue;
            }
            int at = 0;
            if (b[0] >= 0xF0) {
                // The n-th transport sent, and the pulses since the one before.
                at = (nextTransport + 1) * TRANSPORT_EVERY - 1;
                ASSERT_EQ(b, sent[at]) << "transport " << nextTransport;
                for (int i = transportAt + 1; i < at; ++i) pulsesSent += sent[i][0] == 0xF8;
                ASSERT_EQ(pulses, pulsesSent) << "pulses before transport " << nextTransport;
                transportAt = at;
                ++nextTransport;
            } else {
                ASSERT_TRUE(whereSent.count(b));
                at = whereSent[b];
                if ((b[0] & 0xF0) == 0xB0) lastValue[{b[0] & 15, b[1]}] = b[2];
            }
            ASSERT_GT(at, last) << "out of order";
            last = at;
        }
        EXPECT_EQ(nextTransport, transports);
        for (int i = transportAt + 1; i < SENT; ++i) pulsesSent += sent[i][0] == 0xF8;
        EXPECT_EQ(pulses, pulsesSent);
        // Every knob ends at its last position, 0 for all but the one turned last.
        EXPECT_EQ(lastValue, lastSent);
    }
}
