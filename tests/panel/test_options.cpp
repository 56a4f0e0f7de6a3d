// The command line.
#include "panel/panel_options.h"

#include <gtest/gtest.h>

using panel::parseOptions;

// Feeds argument lists to parseOptions and checks the result, which holds either the parsed
// options or an error text. The lists start at the first option, with no program name in front.
// The larger tests walk a table of cases, and the message printed on failure helps to find the
// row. The tests share no state, so they can run alone or in any order.
TEST(Options, Defaults) {
    const auto p = parseOptions({});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->httpPort, 8080);
    EXPECT_EQ(p.options->oscPort, 8000);
    EXPECT_EQ(p.options->bind, "");
    EXPECT_EQ(p.options->targetHost, "");
    EXPECT_EQ(p.options->targetPort, 7000);
    EXPECT_EQ(p.options->carrierHz, 50.0f);
    EXPECT_FALSE(p.options->help);
}

// Every row spells out the full set of expected fields, so an option that disturbs a field it does
// not own fails here too. Both spellings are covered, "--name value" and "--name=value". A target
// without a port keeps 7000, while "studio-pc.local:7100" is split at the colon into host and
// port.
TEST(Options, GoodCommandLines) {
    const struct {
        std::vector<std::string> args;
        int http, osc;
        std::string bind, host;
        int port;
        float carrier;
        bool help;
    } cases[] = {
        {{"--http-port", "9000", "--osc-port", "9001"}, 9000, 9001, "", "", 7000, 50, false},
        {{"--http-port=1", "--osc-port=65535"}, 1, 65535, "", "", 7000, 50, false},
        {{"--bind", "127.0.0.1"}, 8080, 8000, "127.0.0.1", "", 7000, 50, false},
        {{"--bind", "::1"}, 8080, 8000, "::1", "", 7000, 50, false},
        {{"--target", "203.0.113.50"}, 8080, 8000, "", "203.0.113.50", 7000, 50, false},
        {{"--target=studio-pc.local:7100"}, 8080, 8000, "", "studio-pc.local", 7100, 50, false},
        {{"--carrier", "1000"}, 8080, 8000, "", "", 7000, 1000, false},
        {{"--carrier=62.5"}, 8080, 8000, "", "", 7000, 62.5f, false},
        {{"--help"}, 8080, 8000, "", "", 7000, 50, true},
        {{"-h"}, 8080, 8000, "", "", 7000, 50, true},
    };
    for (const auto& c : cases) {
        const auto p = parseOptions(c.args);
        // This has to be fatal: the checks below dereference the optional, which is undefined when
        // it is empty. Indexing args[0] relies on each row having at least one argument.
        ASSERT_TRUE(p.options) << c.args[0] << ": " << p.error;
        EXPECT_EQ(p.options->httpPort, c.http) << c.args[0];
        EXPECT_EQ(p.options->oscPort, c.osc) << c.args[0];
        EXPECT_EQ(p.options->bind, c.bind) << c.args[0];
        EXPECT_EQ(p.options->targetHost, c.host) << c.args[0];
        EXPECT_EQ(p.options->targetPort, c.port) << c.args[0];
        // Exact comparison works because 50, 62.5 and 1000 are all represented exactly in a float.
        EXPECT_EQ(p.options->carrierHz, c.carrier) << c.args[0];
        EXPECT_EQ(p.options->help, c.help) << c.args[0];
    }
}

// Ports are tried just outside their range (0 and 65536), with trailing text, and with a number
// too large for 64 bits, which must be refused rather than wrapped into range. For most rows it is
// enough that the error names the option; the rows with a longer text pin the wording as well.
TEST(Options, BadCommandLinesSayWhat) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--http-port"}, "--http-port needs a value"},
        {{"--http-port", "0"}, "--http-port"},
        {{"--http-port", "65536"}, "--http-port"},
        {{"--http-port", "80a"}, "--http-port"},
        {{"--http-port", "-1"}, "--http-port"},
        {{"--http-port", "99999999999999999999"}, "--http-port"},
        {{"--osc-port", ""}, "--osc-port"},
        {{"--bind", "localhost"}, "--bind"},
        {{"--bind", "300.1.1.1"}, "--bind"},
        {{"--target", ""}, "--target"},
        {{"--target", ":7000"}, "--target"},
        {{"--target", "host:"}, "--target"},
        {{"--target", "host:70000"}, "--target"},
        {{"--target", "a b"}, "--target"},
        {{"--target", "[::1]:7000"}, "--target"},
        {{"--carrier", "0"}, "--carrier"},
        {{"--carrier", "-50"}, "--carrier"},
        {{"--carrier", "nan"}, "--carrier"},
        {{"--carrier", "inf"}, "--carrier"},
        {{"--carrier", "24000"}, "--carrier"},
        {{"--carrier", "50hz"}, "--carrier"},
        {{"--verbose"}, "unknown option '--verbose'"},
        {{"8080"}, "unexpected argument '8080'"},
        {{"--help=yes"}, "--help"},
    };
    for (const auto& c : cases) {
        const auto p = parseOptions(c.args);
        EXPECT_FALSE(p.options) << c.args[0];
        // A substring search leaves the rest of the message free to change. Both checks are
        // non-fatal, so one run reports all the failing rows.
        EXPECT_NE(p.error.find(c.says), std::string::npos) << c.args[0] << " said: " << p.error;
    }
}

TEST(Options, UsageNamesEveryOption) {
    const std::string usage = panel::usageText();
    for (const char* o : {"--http-port", "--osc-port", "--bind", "--target", "--carrier", "--help", "--cues", "--midi"})
        EXPECT_NE(usage.find(o), std::string::npos) << o;
}

// The value is kept as given, including the space in "take 2.score". A missing value and an empty
// one after the equals sign are both refused.
TEST(Options, RecordTakesAFileName) {
    EXPECT_EQ(parseOptions({}).options->record, "");
    // The temporary result lives until the end of the full expression, so reading through its
    // optional here is valid.
    EXPECT_EQ(parseOptions({"--record", "show.score"}).options->record, "show.score");
    EXPECT_EQ(parseOptions({"--record=take 2.score"}).options->record, "take 2.score");
    EXPECT_FALSE(parseOptions({"--record"}).options);
    EXPECT_FALSE(parseOptions({"--record="}).options);
}

TEST(Options, CuesTakeAFileNameAndMidiNoValue) {
    EXPECT_EQ(parseOptions({}).options->cues, "");
    EXPECT_FALSE(parseOptions({}).options->midi);
    EXPECT_EQ(parseOptions({"--cues", "show.json"}).options->cues, "show.json");
    EXPECT_EQ(parseOptions({"--cues=a b.json"}).options->cues, "a b.json");
    EXPECT_FALSE(parseOptions({"--cues"}).options);
    EXPECT_FALSE(parseOptions({"--cues="}).options);
    // The flag must not swallow the argument after it. If it did, "--http-port" would vanish and
    // 9000 would be left as a stray argument.
    EXPECT_TRUE(parseOptions({"--midi", "--http-port", "9000"}).options->midi);
    EXPECT_EQ(parseOptions({"--midi", "--http-port", "9000"}).options->httpPort, 9000);
    EXPECT_FALSE(parseOptions({"--midi=yes"}).options);
}

// The argument after --listen is the device unless it is itself an option: "--listen hw:1,0" takes
// the device, while in "--listen --http-port 9000" the device stays unset and the port still
// becomes 9000. An equals sign with nothing after it is refused.
TEST(Options, ListenTakesAnOptionalDevice) {
    const struct {
        std::vector<std::string> args;
        bool ok, listen;
        const char* device;
        int httpPort;
    } cases[] = {
        {{}, true, false, "", 8080},
        {{"--listen"}, true, true, "", 8080},
        {{"--listen", "--http-port", "9000"}, true, true, "", 9000},
        {{"--listen", "hw:1,0", "--http-port", "9000"}, true, true, "hw:1,0", 9000},
        {{"--listen=band.monitor"}, true, true, "band.monitor", 8080},
        {{"--listen", "2"}, true, true, "2", 8080},
        {{"--listen="}, false, false, "", 0},
    };
    for (const auto& c : cases) {
        const auto p = parseOptions(c.args);
        // The message does not use args[0], as the other tables do, because the first row has no
        // arguments at all.
        ASSERT_EQ(p.options.has_value(), c.ok) << p.error;
        // Refused rows stop here, since there are no options to dereference; their remaining
        // columns are only fillers.
        if (!c.ok) continue;
        EXPECT_EQ(p.options->listen, c.listen);
        EXPECT_EQ(p.options->listenDevice, c.device);
        EXPECT_EQ(p.options->httpPort, c.httpPort);
    }
}

// Zero is a valid value here, although --http-port refuses it. The "-1" argument is a refused
// input, whereas the -1 in the port column is the table's own mark for refusal.
TEST(Options, OscQueryPortZeroTurnsItOff) {
    EXPECT_EQ(parseOptions({}).options->oscqueryPort, 8081);
    const struct {
        std::vector<std::string> args;
        int port;  // -1: refused
    } cases[] = {
        {{"--oscquery-port", "0"}, 0},     {{"--oscquery-port=9000"}, 9000}, {{"--oscquery-port", "65535"}, 65535},
        {{"--oscquery-port", "-1"}, -1},   {{"--oscquery-port", "65536"}, -1}, {{"--oscquery-port", ""}, -1},
        {{"--oscquery-port", "8o81"}, -1}, {{"--oscquery-port"}, -1},
    };
    for (const auto& c : cases) {
        const auto p = parseOptions(c.args);
        if (c.port < 0) {
            // Here back() needs a non-empty list, which every row provides.
            EXPECT_FALSE(p.options) << c.args.back();
            EXPECT_NE(p.error.find("--oscquery-port"), std::string::npos) << p.error;
        } else {
            ASSERT_TRUE(p.options) << p.error;
            EXPECT_EQ(p.options->oscqueryPort, c.port);
        }
    }
    EXPECT_NE(panel::usageText().find("--oscquery-port PORT"), std::string::npos);
}

TEST(Options, OscQueryReadOnlyTakesNoValue) {
    EXPECT_FALSE(parseOptions({}).options->oscqueryReadOnly);
    // The port option follows the flag to show that parsing goes on normally after it.
    const auto p = parseOptions({"--oscquery-read-only", "--oscquery-port", "9000"});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_TRUE(p.options->oscqueryReadOnly);
    EXPECT_EQ(p.options->oscqueryPort, 9000);
    EXPECT_FALSE(parseOptions({"--oscquery-read-only=yes"}).options);
    EXPECT_NE(panel::usageText().find("--oscquery-read-only"), std::string::npos);
}
