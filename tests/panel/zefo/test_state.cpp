// The state every viewer shares, what goes to zefo, and the figure's points.
#include "panel/zefo/zefo_constants.h"
#include "panel/zefo/panel_state.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using panel::ClientCommand;
using panel::PanelState;

namespace {

// The tests lean on the order: values come back by position, so these names open as 0.1, 0.2, 0.5,
// 0.5. The first and third are the two inputs that the XY pad moves.
const std::vector<std::string> kZefo = {"zefo_param1", "zefo_param2", "zefo_param3", "zefo_param4"};

// These two build the commands a viewer sends. Some tests pass the result only to controlOf, to
// learn which control a command moves; the number in it then plays no part.
ClientCommand set(const std::string& name, float v) { return {ClientCommand::Set, name, v}; }
ClientCommand xy(float x, float y) { return {ClientCommand::XY, "", 0, x, y}; }

// The age fields depend on the time handed to stateJson, so this helper suits tests that don't
// compare exact ages; the others pass their own time. Text that isn't valid JSON makes parse
// throw, which fails the test.
nlohmann::json stateOf(const PanelState& s) { return nlohmann::json::parse(panel::stateJson(s, panel::Clock::now())); }

} // namespace

// A fresh state has no names, so the first list counts as a change. Until zefo is heard and a
// target is set, both fields go out as JSON null rather than as a zero or an empty text.
TEST(PanelState, OpensAtZefosDefaults) {
    PanelState s;
    EXPECT_TRUE(panel::adoptNames(s, kZefo));
    const auto j = stateOf(s);
    EXPECT_EQ(j["names"], nlohmann::json(kZefo));
    // The shortest decimals, so the page shows 0.1 and not 0.10000000149011612.
    EXPECT_EQ(j["values"].dump(), "[0.1,0.2,0.5,0.5]");
    EXPECT_EQ(j["xy"], true);
    EXPECT_TRUE(j["target"].is_null());
    EXPECT_TRUE(j["heardMsAgo"].is_null());
}

TEST(PanelState, ANewListKeepsTheValuesOfTheNamesItKeeps) {
    PanelState s;
    panel::adoptNames(s, kZefo);
    panel::applyCommand(s, set("zefo_param2", 2.5f));
    // The same list again is no change, and the return value says so. The value set just before
    // must survive this call too.
    EXPECT_FALSE(panel::adoptNames(s, kZefo));
    EXPECT_TRUE(panel::adoptNames(s, {"zefo_param2", "other"}));
    // Values follow the name and not the position: zefo_param2 takes its 2.5 along to the first
    // place, while a name without a default of its own opens at 0.0. The pad is off because
    // neither of its inputs is in this list.
    EXPECT_EQ(stateOf(s)["values"].dump(), "[2.5,0.0]");
    EXPECT_EQ(stateOf(s)["xy"], false);
    EXPECT_TRUE(panel::adoptNames(s, kZefo));
    // zefo_param2 was in both lists and keeps 2.5. The other three were dropped in between and
    // open at their defaults again.
    EXPECT_EQ(stateOf(s)["values"].dump(), "[0.1,2.5,0.5,0.5]");
}

TEST(PanelState, MovesGoOutAsZefosAddresses) {
    PanelState s;
    panel::adoptNames(s, kZefo);
    panel::applyCommand(s, set("zefo_param4", 1.25f));
    // controlOf gives the key that controlMessage looks up, and the number sent is read from the
    // state. That is why the 0 in this command must not show up in the message, which has to carry
    // the 1.25 applied above.
    const auto m = panel::controlMessage(s, panel::controlOf(set("zefo_param4", 0)));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->getAddress(), "/zefo/in/zefo_param4");
    ASSERT_EQ(m->getNumArgs(), 1);
    EXPECT_EQ(m->getArgType(0), OFXOSC_TYPE_FLOAT);
    EXPECT_EQ(m->getArgAsFloat(0), 1.25f);

    panel::applyCommand(s, xy(2.0f, 0.75f));
    // The pad is one control with one message of two floats, x and then y. Again the zeros here
    // only select the control; 2.0 and 0.75 come from the state.
    const auto pad = panel::controlMessage(s, panel::controlOf(xy(0, 0)));
    ASSERT_TRUE(pad);
    EXPECT_EQ(pad->getAddress(), "/3/xy1");
    ASSERT_EQ(pad->getNumArgs(), 2);
    EXPECT_EQ(pad->getArgAsFloat(0), 2.0f);
    EXPECT_EQ(pad->getArgAsFloat(1), 0.75f);
    // The pad moves the sliders of its two inputs for every viewer.
    EXPECT_EQ(stateOf(s)["values"].dump(), "[2.0,0.2,0.75,1.25]");
}

TEST(PanelState, HeldMovesCarryTheLatestValue) {
    PanelState s;
    panel::adoptNames(s, kZefo);
    // The pad sets zefo_param1 to 1.0 and the slider then sets it to 2.5. Building the pad's
    // message only afterwards must give 2.5, because a message is made from the state at the time
    // of sending and not from the command that asked for it.
    panel::applyCommand(s, xy(1.0f, 1.0f));
    panel::applyCommand(s, set("zefo_param1", 2.5f));
    // A pad send held until now must not undo the later slider move.
    EXPECT_EQ(panel::controlMessage(s, "/3/xy1")->getArgAsFloat(0), 2.5f);
}

TEST(PanelState, NothingGoesOutForNamesNoLongerAnnounced) {
    PanelState s;
    panel::adoptNames(s, kZefo);
    // A value set by a viewer doesn't keep its name alive: the next list drops zefo_param1, and a
    // send still waiting for it has to come to nothing.
    panel::applyCommand(s, set("zefo_param1", 2.0f));
    panel::adoptNames(s, {"zefo_param2"});
    // controlMessage knows a slider by its bare name and the pad by its address. The pad is
    // refused because its inputs are gone, and the full address of zefo_param2 is refused although
    // that name is announced, since it isn't a control's key.
    EXPECT_FALSE(panel::controlMessage(s, "zefo_param1"));
    EXPECT_FALSE(panel::controlMessage(s, "/3/xy1"));
    EXPECT_FALSE(panel::controlMessage(s, "/zefo/in/zefo_param2"));
    EXPECT_TRUE(panel::controlMessage(s, "zefo_param2"));
}

TEST(PanelState, NamesTravelAsJsonTextAndTheTargetAndLinkShow) {
    PanelState s;
    // Quotes and backslashes have to be escaped in the JSON text. Comparing the parsed names with
    // the originals shows that they arrive unchanged, angle brackets included.
    const std::vector<std::string> names = {"x<i>y<i>", "\"quote\"", "back\\slash"};
    panel::adoptNames(s, names);
    s.target = panel::Target{"127.0.0.1", 7000};
    const auto now = panel::Clock::now();
    // The same `now` goes into stateJson below, so the age is exactly 2500 ms however slowly the
    // test runs.
    s.lastHeard = now - std::chrono::milliseconds(2500);
    const auto j = nlohmann::json::parse(panel::stateJson(s, now));
    EXPECT_EQ(j["names"], nlohmann::json(names));
    EXPECT_EQ(j["target"], "127.0.0.1:7000");
    EXPECT_EQ(j["heardMsAgo"], 2500);
    EXPECT_EQ(j["type"], "state");
}

TEST(FigurePoints, AreTheLiveProgramsSamples) {
    PanelState s;
    const auto points = panel::figurePoints(ZEFO50_CARRIER_HZ, s.figure);
    // Two floats a point, left then right, with one point for every FIGURE_STRIDE frames out of
    // FIGURE_FRAMES.
    ASSERT_EQ(points.size(), 2u * panel::FIGURE_FRAMES / panel::FIGURE_STRIDE);
    // zefo50's first frame at its defaults.
    EXPECT_NEAR(points[0], 0.0075763, 1e-7);
    EXPECT_NEAR(points[1], 0.2059818, 1e-7);
}

TEST(FigurePoints, FollowTheMoves) {
    PanelState s;
    panel::adoptNames(s, kZefo);
    const auto before = panel::figurePoints(ZEFO50_CARRIER_HZ, s.figure);
    panel::applyCommand(s, set("zefo_param3", 2.0f));
    const auto after = panel::figurePoints(ZEFO50_CARRIER_HZ, s.figure);
    // The left gain goes from 0.5 / 3 + 0.1 to 2 / 3 + 0.1; the right channel stays.
    for (std::size_t i = 0; i < before.size(); i += 2) {
        // Even indices are the left channel. The gain rises from 0.2667 to 0.7667, so each left
        // sample grows by a factor of 2.875; the tolerance takes up float rounding.
        EXPECT_NEAR(after[i], before[i] * (2.0 / 3 + 0.1) / (0.5 / 3 + 0.1), 1e-6);
        // zefo_param3 has no part in the right channel, so its samples must be equal exactly and
        // not merely close.
        EXPECT_EQ(after[i + 1], before[i + 1]);
    }
    // A command has to reach the figure's own parameters as well as the values shown to viewers,
    // or the drawn figure would drift from the sliders. The pad's x lands in param1 and its y in
    // param3.
    panel::applyCommand(s, xy(1.5f, 0.5f));
    EXPECT_EQ(s.figure.param1.load(), 1.5f);
    EXPECT_EQ(s.figure.param3.load(), 0.5f);
}

TEST(FigurePoints, GoOutAsLittleEndianFloats) {
    // 1.0f is 0x3F800000 and goes out lowest byte first. The length 8 is needed because the
    // expected text holds zero bytes, and without it the string would end at the first one.
    EXPECT_EQ(panel::figureFrame({1.0f, -2.0f}), std::string("\x00\x00\x80\x3f\x00\x00\x00\xc0", 8));
}

// Fresh names in every announcement must not grow memory: values stay only for the names
// announced now, and what a viewer set for those.
TEST(PanelState, ValuesStayOnlyForTheNamesAnnouncedNow) {
    PanelState s;
    panel::adoptNames(s, kZefo);
    panel::applyCommand(s, set("zefo_param2", 2.5f));
    // This moves zefo_param1 and zefo_param3, which the loop's lists leave out. Their 1.5 and 2.75
    // must be gone by the end, unlike the 2.5 of zefo_param2.
    panel::applyCommand(s, xy(1.5f, 2.75f));
    for (int i = 0; i < 5000; ++i) {
        std::vector<std::string> names = {"zefo_param2"};
        // With zefo_param2 that makes 63 names a round, and over 5000 rounds 310000 different
        // ones. The bound is checked after each round, so growth shows at the first list that
        // leaves something behind.
        for (int k = 0; k < 62; ++k) names.push_back("n" + std::to_string(i) + "_" + std::to_string(k));
        panel::adoptNames(s, names);
        ASSERT_LE(s.values.size(), names.size());
    }
    EXPECT_TRUE(panel::adoptNames(s, kZefo));
    EXPECT_LE(s.values.size(), kZefo.size());
    // zefo_param2 was announced all along and keeps the viewer's value; the others open afresh.
    EXPECT_EQ(stateOf(s)["values"].dump(), "[0.1,2.5,0.5,0.5]");
}

TEST(ZefoHeard, WaitingThenHeardThenNotHeardAfterTwoAnnouncementsMissed) {
    PanelState s;
    const auto t0 = panel::Clock::now();
    // The lambda holds the state by reference, so the same call gives a new answer once noteHeard
    // has run. Times are offsets from t0, and nothing here has to wait.
    const auto status = [&](panel::Clock::duration after) { return panel::zefoStatus(s, t0 + after); };
    EXPECT_EQ(status({}), panel::ZefoStatus::Waiting);
    EXPECT_EQ(nlohmann::json::parse(panel::stateJson(s, t0))["zefo"], "waiting");
    EXPECT_FALSE(panel::noteHeard(s, "127.0.0.1", 40001, t0)) << "the first announcement is no return";
    EXPECT_EQ(status(panel::ANNOUNCE_PERIOD), panel::ZefoStatus::Heard);
    // The limit itself still counts as heard; one millisecond more does not.
    EXPECT_EQ(status(panel::NOT_HEARD_AFTER), panel::ZefoStatus::Heard);
    EXPECT_EQ(status(panel::NOT_HEARD_AFTER + std::chrono::milliseconds(1)), panel::ZefoStatus::NotHeard);
    const auto j = nlohmann::json::parse(panel::stateJson(s, t0 + std::chrono::seconds(41)));
    EXPECT_EQ(j["zefo"], "not heard");
    EXPECT_EQ(j["heardMsAgo"], 41000);
    EXPECT_TRUE(j["resentMsAgo"].is_null());
}

TEST(ZefoHeard, BackAfterSilenceOrFromANewSocketOnTheSameHost) {
    using std::chrono::milliseconds;
    const auto t0 = panel::Clock::now();
    const auto period = panel::ANNOUNCE_PERIOD;
    const struct {
        const char* what;
        std::string host;
        int port;
        panel::Clock::duration after;
        bool back;
    } cases[] = {
        {"the next announcement", "127.0.0.1", 40001, period, false},
        {"one missed", "127.0.0.1", 40001, 2 * period, false},
        {"two missed", "127.0.0.1", 40001, panel::NOT_HEARD_AFTER + milliseconds(1), true},
        {"restarted between two announcements", "127.0.0.1", 40002, period, true},
        {"a restart heard early", "127.0.0.1", 40002, milliseconds(300), true},
        {"another machine", "127.0.0.2", 40002, period, false},
        {"another machine after silence", "127.0.0.2", 40002, panel::NOT_HEARD_AFTER * 3, true},
    };
    for (const auto& c : cases) {
        // A fresh state for each row, so that a resend noted in one can't hold back the resend
        // expected in the next.
        PanelState s;
        panel::noteHeard(s, "127.0.0.1", 40001, t0);
        EXPECT_EQ(panel::noteHeard(s, c.host, c.port, t0 + c.after), c.back) << c.what;
        EXPECT_EQ(panel::zefoStatus(s, t0 + c.after), panel::ZefoStatus::Heard) << c.what;
        // The time of a resend is recorded exactly when noteHeard reports a return. The page's
        // resentMsAgo is counted from it.
        EXPECT_EQ(s.lastResent.has_value(), c.back) << c.what;
        // The page is told, so it can say that every value went out again.
        const auto j = nlohmann::json::parse(panel::stateJson(s, t0 + c.after + milliseconds(700)));
        if (c.back) {
            EXPECT_EQ(j["resentMsAgo"], 700) << c.what;
        }
    }
}

TEST(ZefoHeard, AnnouncementsFromManyPortsResendOnceAPeriod) {
    PanelState s;
    const auto t0 = panel::Clock::now();
    panel::noteHeard(s, "127.0.0.1", 40000, t0);
    int resends = 0;
    // Each announcement comes from a port not used before, 1 ms after the last, so each looks like
    // a restart. Only one may set off a resend, or a burst like this would have every value sent
    // out a thousand times.
    for (int i = 1; i <= 1000; ++i)
        resends += panel::noteHeard(s, "127.0.0.1", 40000 + i, t0 + std::chrono::milliseconds(i)) ? 1 : 0;
    EXPECT_EQ(resends, 1);
    // Another new port, more than a period after the burst began, counts as a return again: the
    // limit delays resends and doesn't end them.
    EXPECT_TRUE(panel::noteHeard(s, "127.0.0.1", 39999, t0 + panel::ANNOUNCE_PERIOD + std::chrono::milliseconds(2)));
}

TEST(ZefoHeard, AReturningZefoGetsEveryValueThePageShows) {
    PanelState s;
    const auto t0 = panel::Clock::now();
    panel::adoptNames(s, kZefo);
    panel::noteHeard(s, "127.0.0.1", 40001, t0);
    // The pad move that follows replaces this 0.7 with 1.2, so 1.2 is what has to be sent.
    panel::applyCommand(s, set("zefo_param1", 0.7f));
    panel::applyCommand(s, xy(1.2f, 2.5f));
    panel::applyCommand(s, set("zefo_param2", -0.4f));
    // zefo50 quits and comes back with its defaults.
    ASSERT_TRUE(panel::noteHeard(s, "127.0.0.1", 40002, t0 + std::chrono::seconds(30)));
    std::vector<std::pair<std::string, float>> sent;
    // Going through the names is enough to restore everything: the pad has no value of its own,
    // and its two inputs go out under their own addresses. zefo_param4 was not moved and is sent
    // at its default, 0.5.
    for (const std::string& name : s.names) {
        const auto m = panel::controlMessage(s, name);
        ASSERT_TRUE(m) << name;
        sent.emplace_back(m->getAddress(), m->getArgAsFloat(0));
    }
    const std::vector<std::pair<std::string, float>> want = {{"/zefo/in/zefo_param1", 1.2f},
                                                             {"/zefo/in/zefo_param2", -0.4f},
                                                             {"/zefo/in/zefo_param3", 2.5f},
                                                             {"/zefo/in/zefo_param4", 0.5f}};
    EXPECT_EQ(sent, want);
}

TEST(PanelState, EachInputsRangeAndMeaningGoToThePage) {
    PanelState s;
    panel::adoptNames(s, {"zefo_param1", "zefo_param2", "zefo_param3", "zefo_param4", "other"});
    const auto j = stateOf(s);
    // A name without a range of its own gets 0 to 3 and an empty meaning. The default of
    // zefo_param1, 0.1, sits right on its lower end, which is why the check below allows equality.
    EXPECT_EQ(j["ranges"].dump(), "[[0.1,1.5],[-2.5,2.5],[0.0,3.0],[0.0,3.0],[0.0,3.0]]");
    EXPECT_EQ(j["meanings"], nlohmann::json({"lobes", "pen offset", "X gain", "Y gain", ""}));
    // Every default lies in its input's range, so a slider never shows a value zefo does not have.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_GE(j["values"][i].get<double>(), j["ranges"][i][0].get<double>()) << i;
        EXPECT_LE(j["values"][i].get<double>(), j["ranges"][i][1].get<double>()) << i;
    }
}

// What an announcement decides: the first one, a return, what changed and whether the viewers
// hear of it, with the target fixed or taken from the announcer.
TEST(PanelState, AnAnnouncementSaysWhatChanged) {
    using namespace std::chrono_literals;
    using panel::ZefoStatus;
    // A fixed time rather than the current one, so the rows give the same result on every run.
    const auto t0 = panel::Clock::time_point{} + 1h;
    const struct {
        const char* what;
        bool heardBefore;   // an announcement of kZefo from 127.0.0.1:40001 at t0, shown as Heard
        bool targetFixed;
        std::vector<std::string> names;
        const char* host;
        int port;
        std::chrono::milliseconds after;
        bool first, back, namesChanged, targetChanged, viewChanged;
    } cases[] = {
        {"the first", false, false, kZefo, "127.0.0.1", 40001, 0ms, true, false, true, true, true},
        {"the first, target fixed", false, true, kZefo, "127.0.0.1", 40001, 0ms, true, false, true, false, true},
        {"the same again soon", true, false, kZefo, "127.0.0.1", 40001, 100ms, false, false, false, false, false},
        {"the same a while later", true, false, kZefo, "127.0.0.1", 40001, 1s, false, false, false, false, true},
        {"fewer names", true, false, {"zefo_param1"}, "127.0.0.1", 40001, 100ms, false, false, true, false, true},
        {"another host", true, false, kZefo, "127.0.0.2", 40001, 100ms, false, false, false, true, true},
        {"another host, target fixed", true, true, kZefo, "127.0.0.2", 40001, 100ms, false, false, false, false, false},
        {"a restart", true, false, kZefo, "127.0.0.1", 40002, 100ms, false, true, false, false, true},
        {"after silence", true, false, kZefo, "127.0.0.1", 40001, panel::NOT_HEARD_AFTER + 1ms, false, true, false, false,
         true},
    };
    for (const auto& c : cases) {
        PanelState s;
        // The status the viewers were last shown. hearAnnouncement takes it by reference and
        // brings it up to date, so it has to carry over from the first call to the second.
        ZefoStatus shown = ZefoStatus::Waiting;
        if (c.targetFixed) s.target = panel::Target{"127.0.0.9", 7000};
        if (c.heardBefore) panel::hearAnnouncement(s, kZefo, "127.0.0.1", 40001, c.targetFixed, shown, t0, t0);
        // The seventh argument stays at t0 while the last one moves on. Between the two rows that
        // repeat an announcement only this distance differs: 100 ms is no news for the viewers, 1
        // s is.
        const auto h = panel::hearAnnouncement(s, c.names, c.host, c.port, c.targetFixed, shown, t0, t0 + c.after);
        EXPECT_EQ(h.first, c.first) << c.what;
        EXPECT_EQ(h.back, c.back) << c.what;
        EXPECT_EQ(h.namesChanged, c.namesChanged) << c.what;
        EXPECT_EQ(h.targetChanged, c.targetChanged) << c.what;
        EXPECT_EQ(h.viewChanged, c.viewChanged) << c.what;
        EXPECT_EQ(shown, ZefoStatus::Heard) << c.what;
        EXPECT_EQ(s.target->host, c.targetFixed ? "127.0.0.9" : c.host) << c.what;
        // The announcer's own port, 40001 or 40002, tells one socket from another and is not where
        // messages go; the target's port is 7000 in every row.
        EXPECT_EQ(s.target->port, 7000) << c.what;
    }
}

TEST(PanelState, SilenceIsToldOnceAfterZefoWasHeard) {
    using namespace std::chrono_literals;
    using panel::ZefoStatus;
    const auto t0 = panel::Clock::time_point{} + 1h;
    PanelState s;
    ZefoStatus shown = ZefoStatus::Waiting;
    EXPECT_FALSE(panel::noteSilence(s, shown, t0 + 1h)) << "waiting is no silence";
    panel::hearAnnouncement(s, kZefo, "127.0.0.1", 40001, false, shown, t0, t0);
    EXPECT_FALSE(panel::noteSilence(s, shown, t0 + panel::NOT_HEARD_AFTER));
    // noteSilence sets `shown` to NotHeard as it reports the silence. The later call finds the
    // status already shown and returns false, so viewers aren't told again on every check.
    EXPECT_TRUE(panel::noteSilence(s, shown, t0 + panel::NOT_HEARD_AFTER + 1ms));
    EXPECT_EQ(shown, ZefoStatus::NotHeard);
    EXPECT_FALSE(panel::noteSilence(s, shown, t0 + 1h)) << "told once";
}
