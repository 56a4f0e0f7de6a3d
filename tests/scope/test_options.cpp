/*
 * Checks how parseScopeOptions turns a list of argument strings into settings or an error text.
 * Most tests walk a table in which a row holds the arguments and what must come back, and each row
 * is parsed on its own, so nothing carries over between rows. An empty error marks a good parse
 * and is checked before the settings are compared. The tables for good and bad arguments belong
 * together: one holds the ends of each range, the other the values just outside them.
 */
#include "scope/scope_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

TEST(ScopeOptions, DefaultsWithoutArguments) {
    const auto r = parseScopeOptions({});
    ASSERT_EQ(r.error, "");
    // -1 stands for no device chosen. It cannot be typed in: `--device 0` is accepted, while
    // `--device -1` is an error.
    EXPECT_EQ(r.options.device, -1);
    EXPECT_FALSE(r.options.list);
    EXPECT_EQ(r.options.size, 640);
    EXPECT_EQ(r.options.persistenceMs, 1000);
    EXPECT_FALSE(r.options.graticule);
    EXPECT_FALSE(r.options.help);
}

TEST(ScopeOptions, GoodArguments) {
    // Rows fill these fields by position, three ints and then three bools, so swapping two of the
    // same type still compiles and checks the wrong setting.
    struct Case {
        Args args;
        int device, size, persistenceMs;
        bool list, graticule, help;
    };
    // Sizes 16 and 4096 and persistences 1 and 60000 are the inclusive ends of their ranges. A
    // value may follow its option or be joined to it by `=`, and a repeated option keeps the last
    // value: 300 then 400 gives 400.
    const Case cases[] = {
        {{"--device", "3"}, 3, 640, 1000, false, false, false},
        {{"--device=0"}, 0, 640, 1000, false, false, false},
        {{"--size", "16"}, -1, 16, 1000, false, false, false},
        {{"--size=4096"}, -1, 4096, 1000, false, false, false},
        {{"--persistence", "1"}, -1, 640, 1, false, false, false},
        {{"--persistence=60000"}, -1, 640, 60000, false, false, false},
        {{"--list"}, -1, 640, 1000, true, false, false},
        {{"--graticule", "--help"}, -1, 640, 1000, false, true, true},
        {{"--size", "300", "--size", "400"}, -1, 400, 1000, false, false, false},
        {{"--graticule", "--device", "2", "--persistence", "250", "--size", "500"}, 2, 500, 250, false, true,
         false},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // The rows share the same checks, so a failure message needs the arguments to tell which
        // row broke.
        SCOPED_TRACE(joined);
        const auto r = parseScopeOptions(c.args);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.options.device, c.device);
        EXPECT_EQ(r.options.size, c.size);
        EXPECT_EQ(r.options.persistenceMs, c.persistenceMs);
        EXPECT_EQ(r.options.list, c.list);
        EXPECT_EQ(r.options.graticule, c.graticule);
        EXPECT_EQ(r.options.help, c.help);
    }
}

TEST(ScopeOptions, TheSourceToShow) {
    struct Case {
        Args args;
        bool monitor;
        std::string file;
        bool loop;
    };
    // `--loop` counts whether it stands before or after the file. The leading `./` keeps a name
    // with a dash from starting like an option, and the 300 after `--size` is not taken for a
    // second file.
    const Case cases[] = {
        {{"--monitor"}, true, "", false},
        {{"show.flac"}, false, "show.flac", false},
        {{"--loop", "./-odd name.wav", "--size", "300"}, false, "./-odd name.wav", true},
        {{"zefo50.wav", "--loop"}, false, "zefo50.wav", true},
    };
    for (const auto& c : cases) {
        // Uses the first argument unchecked, so a row here must have at least one.
        SCOPED_TRACE(c.args[0]);
        const auto r = parseScopeOptions(c.args);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.options.monitor, c.monitor);
        EXPECT_EQ(r.options.file, c.file);
        EXPECT_EQ(r.options.loop, c.loop);
        // Naming a file or the monitor leaves the device unchosen; giving two sources at once is
        // an error.
        EXPECT_EQ(r.options.device, -1);
    }
}

TEST(ScopeOptions, BadArgumentsAreNamedInTheError) {
    struct Case {
        Args args;
        // A part of the message, not the whole, so the wording around it may change.
        std::string mentions;
    };
    // 15 and 4097 lie one outside the sizes allowed, and the twenty-digit number is too big even
    // for 64 bits, so overflow must end in an error and not wrap to some size.
    const Case cases[] = {
        {{"--sizes", "3"}, "'--sizes'"},
        {{"-s"}, "'-s'"},
        {{"a.wav", "640"}, "'640'"},
        {{"--monitor", "--device", "1"}, "give one"},
        {{"--device", "1", "a.wav"}, "give one"},
        {{"--monitor", "a.wav"}, "give one"},
        {{"--loop"}, "--loop needs a FILE"},
        {{"--monitor=1"}, "--monitor takes no value"},
        {{"--size"}, "--size needs"},
        {{"--size", "15"}, "'15'"},
        {{"--size", "4097"}, "'4097'"},
        {{"--size", "64px"}, "'64px'"},
        {{"--size", ""}, "''"},
        {{"--size", "-640"}, "'-640'"},
        {{"--size", "+640"}, "'+640'"},
        {{"--size", "99999999999999999999"}, "'99999999999999999999'"},
        {{"--persistence", "0"}, "'0'"},
        {{"--persistence", "0.5"}, "'0.5'"},
        {{"--persistence", "60001"}, "'60001'"},
        {{"--device", "-1"}, "'-1'"},
        {{"--device", "one"}, "'one'"},
        {{"--list=yes"}, "--list takes no value"},
        {{"--beam", "17"}, "--beam '17': a number of pixels from 0 to 16 expected"},
        {{"--beam"}, "--beam needs a value"},
        {{"--glow=-0.1"}, "--glow '-0.1': a share of the light from 0 to 1 expected"},
        {{"--graticule=1"}, "--graticule takes no value"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const auto r = parseScopeOptions(c.args);
        // Arguments wrongly accepted fail here too, since an empty error contains none of these
        // texts.
        EXPECT_NE(r.error.find(c.mentions), std::string::npos) << r.error;
    }
}

// The beam as zefo-render takes it; the help's default spot follows the size given.
TEST(ScopeOptions, TheBeamsLook) {
    const auto given = parseScopeOptions({"--beam", "2.5", "--glow=0"});
    ASSERT_EQ(given.error, "");
    EXPECT_EQ(lookSpot(given.options.look, given.options.size), 2.5f);
    EXPECT_EQ(given.options.look.glow, 0.f);
    const auto byDefault = parseScopeOptions({"--size", "1280"});
    EXPECT_EQ(lookSpot(byDefault.options.look, 1280), defaultBeamSpot(1280));
    EXPECT_EQ(byDefault.options.look.glow, DEFAULT_BEAM_GLOW);
    // `--help` comes first, yet the usage must speak of 1280 pixels, so parsing has to go on past
    // it.
    const auto help = parseScopeOptions({"--help", "--size", "1280"});
    EXPECT_TRUE(help.options.help);
    EXPECT_NE(scopeUsage(help.options.size).find("default 2.00 at 1280 pixels"), std::string::npos);
}

} // namespace

namespace {

TEST(ScopeOptions, TheLaser) {
    struct Case {
        Args args;
        std::string error;  // empty: good, then the settings below
        std::string host;
        int pps;
        double size;
        bool armed;
    };
    // Without a host the target's host stays empty, but a colon with nothing after it is an error.
    // Size 0 is allowed, and the laser is armed only when asked.
    const Case cases[] = {
        {{"--laser", "etherdream"}, "", "", 30000, 1.0, false},
        {{"--laser=etherdream:127.0.0.9", "--laser-pps", "100000", "--laser-size", "0.5", "--laser-armed"}, "",
         "127.0.0.9", 100000, 0.5, true},
        {{"--laser", "etherdream:h", "--laser-size=0"}, "", "h", 30000, 0.0, false},
        {{"--laser", "etherdream:"}, "--laser: 'etherdream:' is no laser: etherdream or etherdream:HOST", "", 0, 0.0, false},
        {{"--laser"}, "--laser needs a value", "", 0, 0.0, false},
        {{"--laser", "idn:h"}, "--laser idn:h: the ILDA Digital Network is not in this build; etherdream or etherdream:HOST", "", 0, 0.0, false},
        {{"--laser", "etherdream", "--laser-pps", "999"}, "--laser-pps needs a whole number of points a second from 1000 to 100000, not '999'", "", 0, 0.0, false},
        {{"--laser", "etherdream", "--laser-size", "1.01"}, "--laser-size needs a number from 0 to 1, not '1.01'", "", 0, 0.0, false},
        {{"--laser", "etherdream", "--laser-colour", "12345g"}, "--laser-colour needs six hex digits RRGGBB, as 52ff61, not '12345g'", "", 0, 0.0, false},
        {{"--laser-armed"}, "--laser-armed needs --laser", "", 0, 0.0, false},
        {{"--laser-pps=2000"}, "--laser-pps needs --laser", "", 0, 0.0, false},
        {{"--laser-list", "--laser-size", "0.5"}, "--laser-size needs --laser", "", 0, 0.0, false},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const auto r = parseScopeOptions(c.args);
        // Compared whole, unlike the table of bad arguments above, so any change of wording must
        // be made here as well.
        ASSERT_EQ(r.error, c.error);
        // The zeros in the failing rows are only fillers and are never compared.
        if (!c.error.empty()) continue;
        EXPECT_TRUE(r.options.laser);
        EXPECT_EQ(r.options.laserTarget.host, c.host);
        EXPECT_EQ(r.options.laserPps, c.pps);
        EXPECT_EQ(r.options.laserSize, c.size);
        EXPECT_EQ(r.options.laserArmed, c.armed);
    }
    const auto colour = parseScopeOptions({"--laser", "etherdream", "--laser-colour", "FF0080"});
    ASSERT_EQ(colour.error, "");
    // Each pair of hex digits is one channel: 80 is 8 * 16 = 128. The outer parentheses keep the
    // macro from splitting its argument at the commas within the braces.
    EXPECT_EQ(colour.options.laserColour, (LaserColour{255, 0, 128}));
    EXPECT_TRUE(parseScopeOptions({"--laser-list"}).options.laserList);
}

} // namespace
