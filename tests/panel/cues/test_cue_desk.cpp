// The desk: cue commands from viewers, recalls with the fade, MIDI moves, learning and Program
// Change, on the panel's own state.
#include "panel/cues/cue_desk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

using namespace std::chrono_literals;
using panel::Clock;

namespace {

struct Desk {
    panel::CueDesk desk;
    panel::PanelState state;
    Desk() {
        panel::adoptNames(state, {"zefo_param1", "zefo_param2", "zefo_param3", "zefo_param4"});
        desk.midi = true;
    }
    panel::DeskChange command(const std::string& text, Clock::time_point now = {}) {
        const auto checked = panel::checkCueMessage(text, state.names);
        EXPECT_TRUE(checked.isCue) << text;
        EXPECT_TRUE(checked.command) << text << ": " << checked.error;
        return take(panel::applyCueCommand(desk, state, *checked.command, now));
    }
    // As the panel does: the desk's moves go onto the state.
    panel::DeskChange take(panel::DeskChange change) {
        for (const auto& [name, v] : change.moved) set(name, v);
        return change;
    }
    panel::DeskChange step(Clock::time_point now) { return take(panel::stepFade(desk, now)); }
    static long moves(const panel::DeskChange& c, const std::string& name) {
        return std::count_if(c.moved.begin(), c.moved.end(), [&](const auto& m) { return m.first == name; });
    }
    panel::DeskChange midi(std::vector<std::uint8_t> bytes, Clock::time_point now = {}, std::uint16_t port = 0) {
        panel::MidiMessage m;
        m.port = port;
        m.at = now;
        m.size = static_cast<std::uint8_t>(bytes.size() <= 3 ? bytes.size() : 0);
        std::copy_n(bytes.begin(), m.size, m.bytes.begin());
        return take(panel::applyMidi(desk, state, m, port == 0 ? "jack:knobs" : "jack:other", now));
    }
    float value(const std::string& name) { return state.values.at(name); }
    void set(const std::string& name, float v) { panel::applyCommand(state, {panel::ClientCommand::Set, name, v}); }
};

} // namespace

TEST(CueDesk, ViewersMessagesAreReadOrToldWhatIsWrong) {
    const std::vector<std::string> names = {"zefo_param1"};
    const std::string ok[] = {
        R"({"cue":"save"})", R"({"cue":"recall","n":3})", R"({"cue":"delete","n":1})",
        R"({"cue":"rename","n":2,"name":"star ★"})", R"({"fade":0})", R"({"fade":30})", R"({"fade":2.5})",
        R"({"learn":"zefo_param1"})", R"({"learn":null})", R"({"forget":"zefo_param1"})",
    };
    for (const auto& text : ok) EXPECT_TRUE(panel::checkCueMessage(text, names).command) << text;
    const std::string wrong[] = {
        R"({"cue":"recall"})", R"({"cue":"recall","n":0})", R"({"cue":"recall","n":1.5})", R"({"cue":"jump","n":1})",
        R"({"cue":3})", R"({"cue":"save","n":1})", R"({"cue":"rename","n":1,"name":"a\nb"})",
        R"({"fade":-0.1})", R"({"fade":30.1})", R"({"fade":"1"})", R"({"learn":"zefo_param9"})", R"({"forget":1})",
    };
    for (const auto& text : wrong) {
        const auto c = panel::checkCueMessage(text, names);
        EXPECT_TRUE(c.isCue) << text;
        EXPECT_FALSE(c.command) << text;
        EXPECT_FALSE(c.error.empty()) << text;
    }
    // The slider's own messages are left to their reader.
    EXPECT_FALSE(panel::checkCueMessage(R"({"set":"zefo_param1","value":1})", names).isCue);
    EXPECT_FALSE(panel::checkCueMessage("not json", names).isCue);
}

TEST(CueDesk, SaveRecallWithAFadeAndTouchTakesAnInputOut) {
    Desk d;
    d.set("zefo_param1", 1.5f);
    d.set("zefo_param2", -2.5f);
    EXPECT_TRUE(d.command(R"({"cue":"save"})").bookChanged);
    d.set("zefo_param1", 0.1f);
    d.set("zefo_param2", 2.5f);
    d.command(R"({"fade":2})");
    const Clock::time_point t0 = Clock::time_point{} + 1s;
    auto c = d.command(R"({"cue":"recall","n":1})", t0);
    EXPECT_TRUE(d.desk.fade.running());
    EXPECT_EQ(d.value("zefo_param1"), 0.1f);  // a fade starts where the input is
    c = d.step(t0 + 1s);
    EXPECT_FLOAT_EQ(d.value("zefo_param1"), 0.8f);
    EXPECT_FLOAT_EQ(d.value("zefo_param2"), 0.0f);
    EXPECT_FLOAT_EQ(d.state.figure.param1, 0.8f);  // the figure the viewers see moves with it
    panel::touched(d.desk, {"zefo_param2"});
    d.set("zefo_param2", 1.0f);
    c = d.step(t0 + 2s);
    EXPECT_EQ(Desk::moves(c, "zefo_param1"), 1);
    EXPECT_EQ(Desk::moves(c, "zefo_param2"), 0);
    EXPECT_EQ(d.value("zefo_param1"), 1.5f);
    EXPECT_EQ(d.value("zefo_param2"), 1.0f);
    EXPECT_TRUE(c.shownChanged);  // the fade ended
    EXPECT_FALSE(d.desk.fade.running());
    // A cue of a name not announced now is kept and left alone; a missing cue does nothing.
    d.desk.book.cues[0].values["zefo_gone"] = 2;
    d.command(R"({"fade":0})");
    c = d.command(R"({"cue":"recall","n":1})");
    EXPECT_EQ(d.state.values.count("zefo_gone"), 0u);
    EXPECT_EQ(d.value("zefo_param2"), -2.5f);
    EXPECT_TRUE(d.command(R"({"cue":"recall","n":9})").moved.empty());
}

TEST(CueDesk, ProgramChangeRecallsCuePPlusOneWithTheCurrentFade) {
    Desk d;
    for (float v : {0.2f, 0.4f, 0.6f}) {
        d.set("zefo_param1", v);
        d.command(R"({"cue":"save"})");
    }
    d.set("zefo_param1", 1.0f);
    d.command(R"({"fade":1})");
    d.midi({0xC5, 2});  // program 2, any channel: cue 3
    EXPECT_TRUE(d.desk.fade.running());
    d.step(Clock::time_point{} + 500ms);
    EXPECT_FLOAT_EQ(d.value("zefo_param1"), 0.8f);
    d.midi({0xC0, 0}, Clock::time_point{} + 500ms);  // a new recall replaces the fade
    d.step(Clock::time_point{} + 1500ms);
    EXPECT_FLOAT_EQ(d.value("zefo_param1"), 0.2f);
    d.midi({0xC0, 3});  // no cue 4
    d.midi({0xC0, 0x83});
    EXPECT_FLOAT_EQ(d.value("zefo_param1"), 0.2f);
}

TEST(CueDesk, LearnBindsTheNextControllerAndItMovesTheInput) {
    Desk d;
    d.set("zefo_param2", 0.5f);
    d.command(R"({"learn":"zefo_param2"})");
    // Malformed messages and notes change nothing and do not end the learning.
    EXPECT_FALSE(d.midi({0xB0, 0x87, 1}).bookChanged);
    EXPECT_FALSE(d.midi({0x90, 60, 100}).bookChanged);
    EXPECT_FALSE(d.midi({0xB0, 70, 1, 1}).bookChanged);
    EXPECT_TRUE(d.desk.learning);
    const auto learned = d.midi({0xB2, 70, 0});
    EXPECT_TRUE(learned.bookChanged);
    EXPECT_TRUE(learned.moved.empty());
    EXPECT_FALSE(d.desk.learning);
    EXPECT_EQ(d.value("zefo_param2"), 0.5f);
    EXPECT_EQ(*panel::bindingOf(d.desk.book, "zefo_param2"), (panel::Binding{"zefo_param2", "jack:knobs", 3, 70}));
    // Turned: 0 to 127 onto -2.5 to 2.5; the same number on another channel or port is not it.
    EXPECT_EQ(d.midi({0xB2, 70, 127}).moved.size(), 1u);
    EXPECT_EQ(d.value("zefo_param2"), 2.5f);
    EXPECT_TRUE(d.midi({0xB0, 70, 0}).moved.empty());
    EXPECT_TRUE(d.midi({0xB2, 70, 0}, {}, 1).moved.empty());
    EXPECT_EQ(d.value("zefo_param2"), 2.5f);
    d.midi({0xB2, 70, 0});
    EXPECT_EQ(d.value("zefo_param2"), -2.5f);
    // Learning again replaces; forget removes.
    d.command(R"({"learn":"zefo_param2"})");
    d.midi({0xB2, 71, 0});
    EXPECT_EQ(panel::bindingOf(d.desk.book, "zefo_param2")->controller, 71);
    EXPECT_TRUE(d.midi({0xB2, 70, 127}).moved.empty());
    EXPECT_TRUE(d.command(R"({"forget":"zefo_param2"})").bookChanged);
    EXPECT_TRUE(d.midi({0xB2, 71, 127}).moved.empty());
    // A 14-bit pair: the binding takes the high half's number, then moves in 16,384 steps.
    d.command(R"({"learn":"zefo_param1"})");
    d.midi({0xB0, 1, 64});
    d.midi({0xB0, 33, 0});
    d.midi({0xB0, 1, 127});
    d.midi({0xB0, 33, 127});
    EXPECT_EQ(d.value("zefo_param1"), 1.5f);
    d.midi({0xB0, 33, 126});
    EXPECT_FLOAT_EQ(d.value("zefo_param1"), float(0.1 + 1.4 * 16382 / 16383));
}

TEST(CueDesk, AKnobTakesItsInputOutOfARunningFade) {
    Desk d;
    d.command(R"({"cue":"save"})");
    d.set("zefo_param1", 1.5f);
    d.set("zefo_param3", 3.0f);
    panel::bind(d.desk.book, {"zefo_param1", "jack:knobs", 1, 70});
    d.command(R"({"fade":10})");
    d.command(R"({"cue":"recall","n":1})");
    d.midi({0xB0, 70, 127}, Clock::time_point{} + 1s);
    const auto c = d.step(Clock::time_point{} + 5s);
    EXPECT_EQ(d.value("zefo_param1"), 1.5f);
    EXPECT_EQ(Desk::moves(c, "zefo_param1"), 0);
    EXPECT_EQ(Desk::moves(c, "zefo_param3"), 1);
}

TEST(CueDesk, TheViewersSeeCuesFadeBindingsAndLearning) {
    Desk d;
    d.command(R"({"cue":"save"})");
    d.command(R"({"cue":"save"})");
    d.command(R"({"cue":"rename","n":2,"name":"star"})");
    d.command(R"({"fade":2.5})");
    d.command(R"({"learn":"zefo_param1"})");
    panel::bind(d.desk.book, {"zefo_param4", "jack:knobs", 1, 7});
    const auto j = nlohmann::json::parse(panel::cuesJson(d.desk));
    EXPECT_EQ(j["type"], "cues");
    EXPECT_EQ(j["cues"][0]["label"], "cue 1");
    EXPECT_EQ(j["cues"][1]["label"], "cue 2 star");
    EXPECT_EQ(j["fade"], 2.5);
    EXPECT_EQ(j["learning"], "zefo_param1");
    EXPECT_EQ(j["bindings"]["zefo_param4"], "CC 7 ch 1 \u00b7 jack:knobs");
    EXPECT_EQ(j["midi"], true);
    // Without --midi there is nothing to learn from.
    d.desk.midi = false;
    d.command(R"({"learn":null})");
    d.command(R"({"learn":"zefo_param1"})");
    EXPECT_FALSE(d.desk.learning);
}

// Every change says whether the viewers' view of the fade changed and whether it runs on, so its
// runner needs to work out neither again.
TEST(CueDesk, EveryChangeSaysWhetherTheFadeRunsOn) {
    Desk d;
    d.set("zefo_param1", 1.5f);
    d.command(R"({"cue":"save"})");
    d.set("zefo_param1", 0.1f);
    d.command(R"({"fade":2})");
    const Clock::time_point t0 = Clock::time_point{} + 1s;
    const struct {
        const char* what;
        std::function<panel::DeskChange()> act;
        bool shownChanged, fadeRuns;
    } steps[] = {
        {"a recall with a fade", [&] { return d.command(R"({"cue":"recall","n":1})", t0); }, true, true},
        {"a step within it", [&] { return d.step(t0 + 1s); }, false, true},
        {"an untouched input", [&] { return panel::touched(d.desk, {"zefo_param3"}); }, false, true},
        {"a learn", [&] { return d.command(R"({"learn":"zefo_param2"})", t0 + 1s); }, true, true},
        {"the rest touched", [&] { return panel::touched(d.desk, {"zefo_param1", "zefo_param2", "zefo_param4"}); }, true,
         false},
        {"a step after", [&] { return d.step(t0 + 3s); }, false, false},
    };
    for (const auto& s : steps) {
        const panel::DeskChange c = s.act();
        EXPECT_EQ(c.shownChanged, s.shownChanged) << s.what;
        EXPECT_EQ(c.fadeRuns, s.fadeRuns) << s.what;
    }
}

TEST(CueDesk, AKnobLearnedToAnLfosDepthOrRateTurnsItAndNotTheInput) {
    Desk d;
    const struct {
        const char* target;
        std::uint8_t controller;
        const char* field;
    } knobs[] = {{"zefo_param2/lfo/depth", 80, "depth"}, {"zefo_param2/lfo/beats", 81, "beats"},
                 {"zefo_param2/follow/amount", 82, "follow.amount"}};
    for (const auto& k : knobs) {
        d.command(std::string(R"({"learn":")") + k.target + "\"}");
        EXPECT_TRUE(d.midi({0xB0, k.controller, 0}).bookChanged) << k.target;
        const auto turned = d.midi({0xB0, k.controller, 127});
        EXPECT_TRUE(turned.moved.empty()) << k.target;
        ASSERT_EQ(turned.lfoTurns.size(), 1u) << k.target;
        EXPECT_EQ(turned.lfoTurns[0].knob.input, "zefo_param2");
        EXPECT_EQ(turned.lfoTurns[0].knob.field, k.field);
        EXPECT_EQ(turned.lfoTurns[0].share, 1.0);
    }
    // Only on an input announced now.
    EXPECT_FALSE(panel::checkCueMessage(R"({"learn":"zefo_param9/lfo/depth"})", d.state.names).command);
}

// Many controllers put their knobs on 0 to 31, the high halves of 14-bit pairs: the first touch
// after a start or a re-plug waits out the pairing window, and then turns the LFO all the same.
TEST(CueDesk, AKnobOnAPairsHighHalfTurnsAnLfoFromItsFirstTouch) {
    const struct {
        const char* target;
        std::uint8_t controller;
        const char* field;
    } knobs[] = {{"zefo_param2/lfo/depth", 3, "depth"}, {"zefo_param3/lfo/beats", 17, "beats"}};
    for (const auto& k : knobs) {
        Desk d;
        panel::bind(d.desk.book, {k.target, "jack:knobs", 1, k.controller});
        const Clock::time_point t0 = Clock::time_point{} + 10s;
        EXPECT_TRUE(d.midi({0xB0, k.controller, 127}, t0).lfoTurns.empty()) << k.target;
        ASSERT_TRUE(d.desk.controllers.nextDeadline()) << k.target;
        const auto first = panel::expireHeld(d.desk, d.state, *d.desk.controllers.nextDeadline());
        ASSERT_EQ(first.lfoTurns.size(), 1u) << k.target;
        EXPECT_EQ(first.lfoTurns[0].knob.field, k.field);
        EXPECT_EQ(first.lfoTurns[0].share, 1.0) << k.target;
        EXPECT_TRUE(first.moved.empty()) << k.target;
        // Known as a 7-bit knob from then on: at once.
        const auto next = d.midi({0xB0, k.controller, 0}, t0 + 1s);
        ASSERT_EQ(next.lfoTurns.size(), 1u) << k.target;
        EXPECT_EQ(next.lfoTurns[0].share, 0.0) << k.target;
    }
}

// The page's slider follows a 14-bit fader with no coarse step between, a high half alone reaches
// the top of the range once its window ends, and a button on the low half's number pressed long
// after a pair moves its own input, every time.
TEST(CueDesk, PairsHeldHighHalvesAndButtonsBesideThem) {
    Desk d;
    panel::bind(d.desk.book, {"zefo_param2", "jack:knobs", 1, 0});   // -2.5 to 2.5
    panel::bind(d.desk.book, {"zefo_param1", "jack:knobs", 1, 32});  // 0.1 to 1.5
    const Clock::time_point t0 = Clock::time_point{} + 10s;
    d.set("zefo_param1", 0.1f);
    EXPECT_TRUE(d.midi({0xB0, 0, 127}, t0).moved.empty());
    EXPECT_TRUE(d.take(panel::expireHeld(d.desk, d.state, t0 + 50ms)).moved.empty());
    d.midi({0xB0, 32, 127}, t0 + 1ms);
    EXPECT_EQ(d.value("zefo_param2"), 2.5f);
    EXPECT_EQ(d.value("zefo_param1"), 0.1f);
    for (int press = 0; press < 3; ++press) {
        const Clock::time_point at = t0 + 1s * (press + 1);
        EXPECT_EQ(Desk::moves(d.midi({0xB0, 32, 127}, at), "zefo_param1"), 1) << press;
        EXPECT_EQ(d.value("zefo_param1"), 1.5f) << press;
        EXPECT_EQ(d.value("zefo_param2"), 2.5f) << press;
        d.midi({0xB0, 32, 0}, at + 200ms);
    }
    // The fader's high half alone: nothing until its window ends, then the whole range.
    EXPECT_TRUE(d.midi({0xB0, 0, 0}, t0 + 5s).moved.empty());
    ASSERT_TRUE(d.desk.controllers.nextDeadline());
    d.take(panel::expireHeld(d.desk, d.state, *d.desk.controllers.nextDeadline()));
    EXPECT_EQ(d.value("zefo_param2"), -2.5f);
    d.midi({0xB0, 0, 127}, t0 + 6s);
    EXPECT_EQ(d.value("zefo_param2"), 2.5f);
}

// Program Change recalls from any port and channel until the page's learn chooses one, then from
// that one alone, once: a device seen through ALSA and JACK at once does not recall twice.
TEST(CueDesk, ProgramChangeOnlyFromTheChosenPortAndChannelAndOnce) {
    Desk d;
    for (float v : {0.2f, 0.4f, 0.6f}) {
        d.set("zefo_param1", v);
        d.command(R"({"cue":"save"})");
    }
    Clock::time_point t = Clock::time_point{} + 10s;
    const auto program = [&](std::uint16_t port, std::uint8_t channel, std::uint8_t p) {
        t += 1s;
        return d.midi({static_cast<std::uint8_t>(0xC0 | (channel - 1)), p}, t, port);
    };
    const struct {
        const char* what;
        std::uint16_t port;
        std::uint8_t channel, program;
        bool recalls;
    } before[] = {
        {"any port", 1, 5, 0, true},
        {"any channel", 0, 2, 1, true},
    };
    for (const auto& c : before) EXPECT_EQ(!program(c.port, c.channel, c.program).moved.empty(), c.recalls) << c.what;
    // The same message through a second API a moment later.
    EXPECT_FALSE(d.midi({0xC1, 1}, t + 2ms, 1).shownChanged);
    EXPECT_FLOAT_EQ(d.value("zefo_param1"), 0.4f);
    // Learnt: the next Program Change chooses, and recalls nothing.
    d.command(R"({"cue":"learn"})");
    EXPECT_TRUE(nlohmann::json::parse(panel::cuesJson(d.desk))["learningProgram"]);
    const auto learnt = program(1, 3, 2);
    EXPECT_TRUE(learnt.bookChanged);
    EXPECT_TRUE(learnt.moved.empty());
    EXPECT_EQ(d.desk.book.program, (panel::ProgramSource{"jack:other", 3}));
    EXPECT_EQ(nlohmann::json::parse(panel::cuesJson(d.desk))["program"], "ch 3 \u00b7 jack:other");
    const struct {
        const char* what;
        std::uint16_t port;
        std::uint8_t channel;
        bool recalls;
    } after[] = {
        {"another port", 0, 3, false},
        {"another channel", 1, 4, false},
        {"the chosen one", 1, 3, true},
    };
    for (const auto& c : after) EXPECT_EQ(!program(c.port, c.channel, 2).moved.empty(), c.recalls) << c.what;
    EXPECT_FLOAT_EQ(d.value("zefo_param1"), 0.6f);
    EXPECT_TRUE(d.command(R"({"cue":"anyport"})").bookChanged);
    EXPECT_FALSE(program(0, 9, 0).moved.empty());
}

// A save into a full book is refused where the performer sees it, and the next change clears it.
TEST(CueDesk, ASaveIntoAFullBookIsRefusedOnThePage) {
    Desk d;
    for (std::size_t i = 0; i < 128; ++i) EXPECT_TRUE(d.command(R"({"cue":"save"})").bookChanged) << i;
    const auto c = d.command(R"({"cue":"save"})");
    EXPECT_FALSE(c.bookChanged);
    EXPECT_TRUE(c.shownChanged);
    EXPECT_EQ(d.desk.book.cues.size(), 128u);
    const auto refused = nlohmann::json::parse(panel::cuesJson(d.desk))["refused"].get<std::string>();
    EXPECT_NE(refused.find("not saved"), std::string::npos) << refused;
    d.command(R"({"cue":"delete","n":1})");
    EXPECT_EQ(nlohmann::json::parse(panel::cuesJson(d.desk))["refused"], "");
}

TEST(CueDesk, AHeldRecallIsOfTheCueAskedForWhereverItMovesOrDroppedWithALine) {
    // Asked for cue 2, then the book changes before the beat: by the page, or by a hand edit read.
    const struct {
        const char* what;
        std::function<void(Desk&)> meanwhile;
        float lands;  // 0: dropped
    } cases[] = {
        {"nothing", [](Desk&) {}, 0.4f},
        {"cue 1 deleted", [](Desk& d) { d.command(R"({"cue":"delete","n":1})"); }, 0.4f},
        {"cue 3 deleted", [](Desk& d) { d.command(R"({"cue":"delete","n":3})"); }, 0.4f},
        {"cue 2 renamed", [](Desk& d) { d.command(R"({"cue":"rename","n":2,"name":"verse"})"); }, 0.4f},
        {"a cue saved", [](Desk& d) { d.command(R"({"cue":"save"})"); }, 0.4f},
        {"cue 2 deleted", [](Desk& d) { d.command(R"({"cue":"delete","n":2})"); }, 0},
        {"cue 1 taken out by hand",
         [](Desk& d) {
             panel::CueBook edited = d.desk.book;
             edited.cues.erase(edited.cues.begin());
             panel::Cue hand;
             hand.name = "hand";
             hand.values = {{"zefo_param1", 1.4f}};
             edited.cues.insert(edited.cues.begin() + 1, hand);
             // Read from the file: ids of its own, until they are matched to the cues before.
             for (panel::Cue& c : edited.cues) c.id = panel::newCueId();
             panel::keepIds(d.desk.book, edited);
             d.desk.book = edited;
         },
         0.4f},
        {"cue 2 edited by hand",
         [](Desk& d) {
             panel::CueBook edited = d.desk.book;
             edited.cues[1].values["zefo_param1"] = 0.5f;
             for (panel::Cue& c : edited.cues) c.id = panel::newCueId();
             panel::keepIds(d.desk.book, edited);
             d.desk.book = edited;
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Desk d;
        for (float v : {0.2f, 0.4f, 0.6f}) {
            d.set("zefo_param1", v);
            d.command(R"({"cue":"save"})");
        }
        d.set("zefo_param1", 1.0f);
        const auto held = panel::holdRecall(d.desk, 2);
        ASSERT_TRUE(held);
        c.meanwhile(d);
        std::string dropped;
        const auto change = d.take(panel::recallHeld(d.desk, d.state, *held, Clock::time_point{}, dropped));
        if (c.lands == 0) {
            EXPECT_TRUE(change.moved.empty());
            EXPECT_EQ(d.value("zefo_param1"), 1.0f);
            EXPECT_EQ(dropped, "cue 2 was deleted before its recall was due: not recalled");
        } else {
            EXPECT_FLOAT_EQ(d.value("zefo_param1"), c.lands);
            EXPECT_EQ(dropped, "");
        }
    }
    Desk d;
    EXPECT_FALSE(panel::holdRecall(d.desk, 1));  // no cue to hold
}
