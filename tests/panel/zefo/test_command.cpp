// Moves from any way in: which names they reach and how values are clipped.
#include "panel/zefo/command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using panel::ClientCommand;

namespace {

// Checks the commands built from a name and a number, or from a pair of numbers, against this list
// of announced names. A usable move comes back as a ClientCommand with its values clipped; one
// that cannot be made comes back as an empty optional.
const std::vector<std::string> kNames = {"zefo_param1", "zefo_param2", "zefo_param3", "zefo_param4", "x<i>y<i>"};

} // namespace

// Names match whole, so the prefix "zefo_param" is not announced.
TEST(Command, AnnouncedNamesOnly) {
    const struct {
        std::vector<std::string> names;
        const char* name;
        bool want;
    } cases[] = {
        {kNames, "zefo_param1", true}, {kNames, "x<i>y<i>", true}, {kNames, "zefo_param", false},
        {kNames, "", false},           {{}, "zefo_param1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(panel::announced(c.names, c.name), c.want) << c.name;
}

// Moves from sources other than a viewer are clipped, not dropped: a fade or a controller may
// overshoot an input's range.
TEST(Command, OtherSourcesAreClippedToTheRange) {
    // Infinities are clipped to the nearest bound like other overshoots: for zefo_param3, plus
    // infinity becomes 3.
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        float value, want;
    } sets[] = {
        {"zefo_param1", 0.7f, 0.7f}, {"zefo_param1", 0.0f, 0.1f},   {"zefo_param1", 9.0f, 1.5f},
        {"zefo_param2", -inf, -2.5f}, {"zefo_param3", inf, 3.0f},   {"zefo_param3", -0.0f, 0.0f},
        {"x<i>y<i>", -1.0f, 0.0f},
    };
    for (const auto& c : sets) {
        const auto command = panel::setCommand(kNames, c.name, c.value);
        ASSERT_TRUE(command) << c.name << " " << c.value;
        EXPECT_EQ(command->kind, ClientCommand::Set);
        EXPECT_EQ(command->name, c.name);
        EXPECT_EQ(command->value, c.want) << c.name << " " << c.value;
        // Negative zero equals zero in a plain comparison, so the sign needs its own check: -0.0
        // must come out as 0.0.
        EXPECT_EQ(std::signbit(command->value), std::signbit(c.want)) << c.name << " " << c.value;
    }
    // Each axis is clipped separately, 5 down to 1.5 and -1 up to 0.
    const auto xy = panel::xyCommand(kNames, 5.0f, -1.0f);
    ASSERT_TRUE(xy);
    EXPECT_EQ(xy->kind, ClientCommand::XY);
    EXPECT_EQ(xy->x, 1.5f);
    EXPECT_EQ(xy->y, 0.0f);
}

TEST(Command, OtherSourcesMoveOnlyAnnouncedInputsByNumbers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(panel::setCommand(kNames, "zefo_param5", 1));
    EXPECT_FALSE(panel::setCommand({}, "zefo_param1", 1));
    // Unlike an infinity, NaN has no nearest bound, so the move is refused. Either axis being NaN
    // refuses the whole XY move.
    EXPECT_FALSE(panel::setCommand(kNames, "zefo_param1", nan));
    EXPECT_FALSE(panel::xyCommand({"zefo_param1", "zefo_param2"}, 1, 1));
    EXPECT_FALSE(panel::xyCommand(kNames, nan, 1));
    EXPECT_FALSE(panel::xyCommand(kNames, 1, nan));
}
