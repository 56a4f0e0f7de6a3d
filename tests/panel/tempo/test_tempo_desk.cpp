// What the page may ask of the tempo and the LFOs, read as the panel reads it.
#include "panel/tempo/desk/tempo_desk.h"

#include "panel/tempo/tempo_constants.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> NAMES = {"zefo_param1", "zefo_param2"};

TEST(TempoMessage, EachIsReadOrToldWhyAndARangeIsHeld) {
    const struct {
        const char* text;
        bool isTempo;
        bool taken;
        const char* said;  // part of the error or of the clipped line
    } cases[] = {
        {R"({"tempo": 128})", true, true, ""},
        {R"({"tempo": 5})", true, true, "held to 20"},
        {R"({"tempo": "fast"})", true, false, "not a number"},
        {R"({"tap": true})", true, true, ""},
        {R"({"quantize": "bar"})", true, true, ""},
        {R"({"quantize": "soon"})", true, false, "now, beat, bar"},
        {R"({"fadeUnit": "beats"})", true, true, ""},
        {R"({"clock": "learn"})", true, true, ""},
        {R"({"clock": "anyport"})", true, true, ""},
        {R"({"clock": "later"})", true, false, "learn, stop, anyport"},
        {R"({"lfo": "zefo_param2", "shape": "square", "depth": 0.5})", true, true, ""},
        {R"({"lfo": "zefo_param2", "depth": 3, "beats": 1000})", true, true, "beats 1000 held to 64, depth 3 held to 1"},
        {R"({"lfo": "zefo_param9", "depth": 0.5})", true, false, "not announced"},
        {R"({"lfo": "zefo_param2", "shape": "saw"})", true, false, "shape"},
        {R"({"lfo": "zefo_param2", "phase": "late"})", true, false, "phase"},
        {R"({"follow": "zefo_param2", "band": "low", "amount": -0.5})", true, true, ""},
        {R"({"follow": "zefo_param2", "amount": 2, "attack": -5})", true, true,
         "follower on zefo_param2: amount 2 held to 1, attack -5 held to 0"},
        {R"({"follow": "zefo_param9", "amount": 0.5})", true, false, "not announced"},
        {R"({"follow": "zefo_param2", "band": "treble"})", true, false, "none of all, low, mid, high"},
        {R"({"follow": "zefo_param2", "floor": "quiet"})", true, false, "floor that is not a number"},
        {R"({"set": "zefo_param2", "value": 1})", false, false, ""},
        {R"({"cue": "save"})", false, false, ""},
    };
    for (const auto& c : cases) {
        const panel::CheckedTempo checked = panel::checkTempoMessage(c.text, NAMES, {});
        EXPECT_EQ(checked.isTempo, c.isTempo) << c.text;
        EXPECT_EQ(checked.command.has_value(), c.taken) << c.text;
        const std::string& said = c.taken ? checked.clipped : checked.error;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.text << ": " << said;
    }
}

TEST(TempoMessage, AnLfosMissingFieldsKeepWhatItWas) {
    tempo::Lfo was;
    was.shape = tempo::Shape::RampDown;
    was.beats = 4;
    was.depth = 0.3;
    const auto checked = panel::checkTempoMessage(R"({"lfo": "zefo_param1", "phase": 0.25})", NAMES,
                                                  {{"zefo_param1", was}});
    ASSERT_TRUE(checked.command);
    const tempo::Lfo& now = checked.command->lfo;
    EXPECT_EQ(now.shape, tempo::Shape::RampDown);
    EXPECT_EQ(now.beats, 4);
    EXPECT_EQ(now.depth, 0.3);
    EXPECT_EQ(now.phase, 0.25);
}

TEST(TempoRules, ATapCountsAtAnyTempoFromTheLastTapAndNotWhileAClockLeads) {
    panel::TempoCommand tap;
    tap.kind = panel::TempoCommand::Tap;
    panel::TempoCommand set;
    set.kind = panel::TempoCommand::SetTempo;
    set.bpm = 5;
    panel::TempoCommand quantize;
    quantize.kind = panel::TempoCommand::SetQuantize;
    struct Step {
        const panel::TempoCommand* command;
        double at;
        bool writable;  // false: a MIDI clock leads
        bool refused;
        double bpm;  // 0: none
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"two taps half a second apart", {{&tap, 1, true, false, 0}, {&tap, 1.5, true, false, 120}}},
        // 1.5 s apart: over 2 s from the count's first tap, never 2 s from the last.
        {"slow taps, 40 BPM",
         {{&tap, 0, true, false, 0}, {&tap, 1.5, true, false, 40}, {&tap, 3, true, false, 40}, {&tap, 4.5, true, false, 40}}},
        {"a pause is from the last tap",
         {{&tap, 0, true, false, 0}, {&tap, 0.5, true, false, 120}, {&tap, 1, true, false, 120},
          {&tap, 2.5, true, false, 72}, {&tap, 4, true, false, 60}}},
        {"past 2 s: counting again", {{&tap, 0, true, false, 0}, {&tap, 1, true, false, 60}, {&tap, 3.1, true, false, 0}}},
        {"the average of the last five",
         {{&tap, 0, true, false, 0}, {&tap, 1, true, false, 60}, {&tap, 1.5, true, false, 80}, {&tap, 2, true, false, 90},
          {&tap, 2.5, true, false, 96}, {&tap, 3, true, false, 120}}},
        // Refused taps do not count: the next one is a count's first.
        {"while a clock leads",
         {{&tap, 0, false, true, 0}, {&tap, 0.5, false, true, 0}, {&tap, 1, true, false, 0}, {&tap, 1.5, true, false, 120}}},
        {"a tap refused amid a count leaves it",
         {{&tap, 0, true, false, 0}, {&tap, 0.5, false, true, 0}, {&tap, 1, true, false, 60}}},
        {"a tempo held to the range, not while a clock leads",
         {{&set, 0, true, false, tempo::MIN_BPM}, {&set, 0, false, true, 0}}},
        {"other commands ask no tempo, whoever leads", {{&quantize, 0, true, false, 0}, {&quantize, 0, false, false, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tempo::TapTempo taps;
        for (const Step& s : c.steps) {
            const panel::TempoAsked asked = panel::tempoAsked(*s.command, s.writable, taps, s.at);
            EXPECT_EQ(asked.refused, s.refused) << "at " << s.at;
            EXPECT_EQ(asked.bpm.value_or(0), s.bpm) << "at " << s.at;
        }
    }
}

TEST(TempoRules, AnLfoSwingsAboutTheHandsValueAndOffPutsItBack) {
    tempo::Lfo on;
    on.depth = 0.5;
    tempo::Lfo off = on;
    off.depth = 0;
    // Each step: the hand moves the input (a slider, the pad, a knob, a fade), or an LFO is set
    // while the input shows `value` (the LFO's own last value, when it runs).
    struct Step {
        bool hand;
        float value;
        const tempo::Lfo* lfo;  // for a setting
        bool sends;             // hand: the LFO's value goes out at once
        float back;             // setting: where the input goes at once; -9 nowhere
        float centre;           // where it swings about after the step
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"off puts back the slider's value, not the LFO's last",
         {{true, 1.0f, nullptr, false, 0, 1.0f}, {false, 1.0f, &on, false, -9, 1.0f}, {false, 1.3f, &off, false, 1.0f, 1.0f}}},
        {"a move while it runs is the new centre",
         {{false, 0.5f, &on, false, -9, 0.5f}, {true, 0.8f, nullptr, true, 0, 0.8f}, {true, 0.9f, nullptr, true, 0, 0.9f},
          {false, 1.2f, &off, false, 0.9f, 0.9f}}},
        {"turned off twice: back once",
         {{false, 0.5f, &on, false, -9, 0.5f}, {false, 0.7f, &off, false, 0.5f, 0.5f}, {false, 0.5f, &off, false, -9, 0.5f}}},
        {"moved while off, then on: swings about that",
         {{false, 0.5f, &on, false, -9, 0.5f}, {false, 0.7f, &off, false, 0.5f, 0.5f}, {true, 0.2f, nullptr, false, 0, 0.2f},
          {false, 0.2f, &on, false, -9, 0.2f}, {false, 0.4f, &off, false, 0.2f, 0.2f}}},
        {"off that never ran: nowhere", {{false, 0.5f, &off, false, -9, 0.5f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        panel::LfoCentres lfos;
        float shown = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            shown = s.value;
            if (s.hand) {
                EXPECT_EQ(panel::handMoved(lfos, "zefo_param1", s.value), s.sends) << "step " << i;
            } else {
                const auto back = panel::lfoSet(lfos, "zefo_param1", *s.lfo, s.value);
                EXPECT_EQ(back.value_or(-9), s.back) << "step " << i;
                if (back) shown = *back;
            }
            EXPECT_EQ(panel::lfoCentre(lfos, "zefo_param1", shown), s.centre) << "step " << i;
        }
    }
}

// A follower is a swing about the centre as an LFO is: either running keeps the centre, and only
// both off put the input back.
TEST(TempoRules, AFollowerSwingsAboutTheHandsValueBesideAnLfo) {
    tempo::Lfo lfo;
    lfo.depth = 0.5;
    tempo::Lfo lfoOff = lfo;
    lfoOff.depth = 0;
    hearing::Follower f;
    f.amount = 0.5;
    hearing::Follower fOff = f;
    fOff.amount = 0;
    panel::LfoCentres s;
    const std::string in = "zefo_param1";
    EXPECT_FALSE(panel::followerSet(s, in, f, 0.5f));  // on: nowhere at once
    EXPECT_EQ(panel::lfoCentre(s, in, 0.9f), 0.5f);
    EXPECT_TRUE(panel::handMoved(s, in, 0.6f));  // its value goes out at once
    EXPECT_FALSE(panel::lfoSet(s, in, lfo, 0.8f));
    EXPECT_FALSE(panel::lfoSet(s, in, lfoOff, 0.8f));  // the follower still runs
    EXPECT_EQ(panel::lfoCentre(s, in, 0.8f), 0.6f);
    EXPECT_EQ(panel::followerSet(s, in, fOff, 0.7f).value_or(-9), 0.6f);  // both off: back
    EXPECT_FALSE(panel::followerSet(s, in, fOff, 0.6f));                   // once
    EXPECT_FALSE(panel::handMoved(s, in, 0.3f));
}

// The follower's OSCQuery nodes, and a tool's writes to them as the page's messages.
TEST(TempoOsc, FollowersAreNodesAndAWriteIsThePagesMessage) {
    hearing::Follower f;
    f.band = hearing::Band::High;
    f.amount = -0.25;
    const auto nodes = nlohmann::json::parse(panel::tempoNodesJson({}, {}, NAMES, {{"zefo_param2", f}}));
    const auto& follow = nodes["follow"]["CONTENTS"];
    EXPECT_EQ(follow["zefo_param2"]["CONTENTS"]["band"]["VALUE"][0], "high");
    EXPECT_EQ(follow["zefo_param2"]["CONTENTS"]["amount"]["VALUE"][0], -0.25);
    EXPECT_EQ(follow["zefo_param1"]["CONTENTS"]["amount"]["VALUE"][0], 0);
    for (const char* field : {"band", "amount", "floor", "ceiling", "attack", "release"})
        EXPECT_EQ(follow["zefo_param1"]["CONTENTS"][field]["FULL_PATH"], std::string("/zefo/follow/zefo_param1/") + field);
    const struct {
        const char* address;
        char type;  // 'f', 'i' or 's'
        const char* message;  // nullptr: refused
    } cases[] = {
        {"/zefo/follow/zefo_param2/amount", 'f', R"({"amount":0.5,"follow":"zefo_param2"})"},
        {"/zefo/follow/zefo_param2/release", 'i', R"({"follow":"zefo_param2","release":300.0})"},
        {"/zefo/follow/zefo_param2/band", 's', R"({"band":"low","follow":"zefo_param2"})"},
        {"/zefo/follow/zefo_param2/band", 'f', nullptr},
        {"/zefo/follow/zefo_param2/amount", 's', nullptr},
        {"/zefo/follow/zefo_param2/gain", 'f', nullptr},
    };
    for (const auto& c : cases) {
        ofxOscMessage m;
        m.setAddress(c.address);
        if (c.type == 'f') m.addFloatArg(0.5f);
        if (c.type == 'i') m.addIntArg(300);
        if (c.type == 's') m.addStringArg("low");
        EXPECT_TRUE(panel::tempoAddress(c.address));
        std::string error;
        const auto text = panel::tempoMessageOf(m, error);
        if (!c.message) {
            EXPECT_FALSE(text) << c.address;
            EXPECT_FALSE(error.empty());
        } else {
            ASSERT_TRUE(text) << c.address << ": " << error;
            EXPECT_EQ(*text, c.message);
        }
    }
}

TEST(TempoRules, AKnobOnAnLfosRatePicksTheNearestNoteLength) {
    constexpr std::size_t n = std::size(tempo::LFO_NOTE_LENGTHS);
    static_assert(n == 11, "the shares below are of eleven lengths");
    const struct {
        double share;
        double beats;
    } cases[] = {
        {0, 1.0 / 16}, {1, 64},       {0.5, 2},    {0.75, 16},   // three quarters along, not the longest
        {0.74, 8},     {0.04, 1.0 / 16}, {0.06, 1.0 / 8}, {95.0 / 127, 8},  // a 7-bit knob three quarters up
        {-1, 1.0 / 16}, {2, 64},
    };
    for (const auto& c : cases) EXPECT_EQ(panel::noteLengthAt(c.share), c.beats) << c.share;
}

TEST(TempoRules, ARecallMadeAtOnceOrLaterReplacesOneWaitingWhichNeverLands) {
    // The timer's wait may already have run out (its handler queued) when the next recall comes:
    // that handler must not land the new one early, nor the old one late.
    std::vector<std::string> landed;
    const auto recall = [&landed](std::string cue) { return [&landed, cue] { landed.push_back(cue); }; };
    const auto run = [](const std::function<void()>& act) {
        if (act) act();
    };
    panel::DueRecall due;
    const auto first = due.hold(recall("cue 1"));
    due.drop();           // cue 2 recalled at once
    run(due.due(first));  // cue 1's wait had run out
    EXPECT_EQ(landed, std::vector<std::string>{});

    const auto second = due.hold(recall("cue 3"));
    const auto third = due.hold(recall("cue 4"));  // on the bar again: replaces cue 3
    run(due.due(second));                          // cue 3's wait, already run out, lands nothing
    EXPECT_EQ(landed, std::vector<std::string>{});
    run(due.due(third));
    run(due.due(third));  // once
    EXPECT_EQ(landed, std::vector<std::string>{"cue 4"});

    const auto fourth = due.hold(recall("cue 5"));
    due.drop();
    const auto fifth = due.hold(recall("cue 6"));
    run(due.due(fourth));
    run(due.due(fifth));
    EXPECT_EQ(landed, (std::vector<std::string>{"cue 4", "cue 6"}));
}

} // namespace
