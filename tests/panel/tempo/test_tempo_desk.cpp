// What the page may ask of the tempo and the LFOs, read as the panel reads it.
#include "panel/tempo/desk/tempo_desk.h"

#include <gtest/gtest.h>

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

} // namespace
