// The manner the three companions share, through each one's own parser.
#include "cli/cli.h"
#include "panel/panel_options.h"
#include "render/render_options.h"
#include "scope/scope_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

// The common ground of three parsers that report in three different ways, so that one table of
// rows can judge them all.
enum class Outcome { Run, Help, Version, Usage };

// The error holds text only when the outcome is Usage; parse() leaves it empty for the other
// three.
struct Parsed {
    Outcome outcome;
    std::string error;
};

// Picks the parser by program name and translates its answer. A name that is neither zefo-render
// nor zefo-scope goes to the panel's parser, so a further program needs its own branch here.
Parsed parse(const std::string& program, const std::vector<std::string>& args) {
    if (program == "zefo-render") {
        // Something to write, so a line that is otherwise good runs.
        std::vector<std::string> all = {"--wav", "a.wav"};
        // The row's arguments follow the --wav pair, so their order among themselves, which some
        // rows depend on, is kept.
        all.insert(all.end(), args.begin(), args.end());
        const ParsedCommand c = parseCommand(all);
        switch (c.action) {
        case Action::Render: return {Outcome::Run, ""};
        case Action::Help: return {Outcome::Help, ""};
        case Action::Version: return {Outcome::Version, ""};
        case Action::Usage: return {Outcome::Usage, c.error};
        }
    }
    if (program == "zefo-scope") {
        const ScopeOptionsResult r = parseScopeOptions(args);
        if (!r.error.empty()) return {Outcome::Usage, r.error};
        // Help is looked at before version, so the row "--version --help" gives Version only if
        // the parser stopped at the first of the two and left help unset.
        return {r.options.help ? Outcome::Help : r.options.version ? Outcome::Version : Outcome::Run, ""};
    }
    const panel::ParsedOptions p = panel::parseOptions(args);
    // The options must be tested before they are dereferenced below: on a bad line there are none,
    // only the error.
    if (!p.options) return {Outcome::Usage, p.error};
    return {p.options->help ? Outcome::Help : p.options->version ? Outcome::Version : Outcome::Run, ""};
}

std::string help(const std::string& program) {
    return program == "zefo-render" ? helpText() : program == "zefo-scope" ? scopeUsage() : panel::usageText();
}

// Each name serves twice: as the key that parse() and help() branch on, and as the word expected
// after "Usage: " in the help text.
const char* const kPrograms[] = {"zefo-render", "zefo-scope", "zefo-panel"};

// Brackets keep the arguments apart in a failure's trace: --help and --bogus come out as
// [--help][--bogus], and an empty argument would still show as [].
std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += "[" + a + "]";
    return out;
}

} // namespace

TEST(CommandLine, OneMannerInAllThree) {
    const struct {
        std::vector<std::string> args;
        Outcome outcome;
        const char* error;  // the whole line after "<program>: "
    } rows[] = {
        {{"-h"}, Outcome::Help, ""},
        {{"--help"}, Outcome::Help, ""},
        {{"--version"}, Outcome::Version, ""},
        {{"--help", "--bogus"}, Outcome::Help, ""},  // in order: the first one decides
        {{"--version", "--help"}, Outcome::Version, ""},
        {{"--bogus", "--help"}, Outcome::Usage, "unknown option '--bogus' (see --help)"},
        {{"--bogus"}, Outcome::Usage, "unknown option '--bogus' (see --help)"},
        {{"--bogus=1"}, Outcome::Usage, "unknown option '--bogus' (see --help)"},
        {{"-x"}, Outcome::Usage, "unknown option '-x' (see --help)"},
        {{"--HELP"}, Outcome::Usage, "unknown option '--HELP' (see --help)"},
        {{"-help"}, Outcome::Usage, "unknown option '-help' (see --help)"},
        {{"extra"}, Outcome::Usage, "unexpected argument 'extra' (see --help)"},  // zefo-scope: a FILE
        {{"--help=yes"}, Outcome::Usage, "--help takes no value"},
        {{"--version=2"}, Outcome::Usage, "--version takes no value"},
    };
    for (const char* program : kPrograms)
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(program) + " " + joined(r.args));
            const Parsed p = parse(program, r.args);
            // The one row where the programs differ: zefo-scope takes a bare word as its FILE, so
            // for it the row's Usage and message give way to Run and no error.
            const bool aFile = std::string(program) == "zefo-scope" && r.args[0] == "extra";
            EXPECT_EQ(p.outcome, aFile ? Outcome::Run : r.outcome) << p.error;
            EXPECT_EQ(p.error, aFile ? "" : r.error);
        }
}

TEST(CommandLine, HelpGivesEveryValueItsDefaultAndRange) {
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        const std::string text = help(program);
        // rfind with position 0 can match only at the very start, so this asks whether the text
        // begins with the usage line.
        EXPECT_EQ(text.rfind(std::string("Usage: ") + program + " ", 0), 0u) << text;
        EXPECT_NE(text.find("[OPTION]...\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nOptions:\n"), std::string::npos);
        EXPECT_NE(text.find("\n  -h, --help "), std::string::npos);
        EXPECT_NE(text.find("\n  --version "), std::string::npos);
        EXPECT_NE(text.find("Exit status: 0 "), std::string::npos);
        std::istringstream lines(text);
        int valued = 0;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 100u) << line;
            // "  --size PX   ...": an option that takes a value.
            if (line.rfind("  --", 0) != 0 || line.find(' ', 4) == std::string::npos ||
                line[line.find(' ', 4) + 1] == ' ')
                continue;
            // Reached only when a single space follows the option's name: "  --size PX" counts,
            // while "  --version" padded with several spaces, a line starting "  -h, --help" and a
            // name with nothing after it were all skipped.
            ++valued;
            EXPECT_NE(line.find("(default"), std::string::npos) << line;
        }
        // Without this floor the default check above would pass on a help text whose layout the
        // filter no longer recognises.
        EXPECT_GE(valued, 3);
    }
    // Ranges where there is one.
    EXPECT_NE(helpText().find("1 to 8192 (default 1024)"), std::string::npos);
    // The limits are matched as literal text, so a changed range or default has to be changed here
    // too.
    EXPECT_NE(scopeUsage().find("16 to 4096 (default 640)"), std::string::npos);
    EXPECT_NE(scopeUsage().find("1 to 60000 ms (default 1000)"), std::string::npos);
    EXPECT_NE(panel::usageText().find("1 to 65535 (default 8080)"), std::string::npos);
}

TEST(CommandLine, VersionIsTheProjectsOne) {
    EXPECT_EQ(versionText(), std::string("zefo-render ") + ZEFO_VERSION + "\n");
    EXPECT_EQ(cli::versionText("zefo-scope"), std::string("zefo-scope ") + ZEFO_VERSION + "\n");
    int a = -1, b = -1, c = -1;
    char end = 0;
    // The trailing %c catches leftovers: "1.2.3" converts three fields, "1.2.3-rc" would convert
    // four and "1.2" only two, so 3 means three numbers and nothing after them.
    EXPECT_EQ(std::sscanf(ZEFO_VERSION, "%d.%d.%d%c", &a, &b, &c, &end), 3) << ZEFO_VERSION;
}

TEST(CommandLine, WholeNumbersAreDigitsInRange) {
    const struct {
        const char* text;
        bool ok;
        long value;
    } rows[] = {
        {"16", true, 16},   {"4096", true, 4096}, {"0016", true, 16}, {"15", false, 0},
        {"4097", false, 0}, {"", false, 0},       {"+16", false, 0},  {"-16", false, 0},
        {" 16", false, 0},  {"16 ", false, 0},    {"16px", false, 0}, {"1e2", false, 0},
        {"0x20", false, 0}, {"99999999999999999999", false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        long v = -1;
        // The limits 16 and 4096 are themselves accepted and 15 and 4097 refused. "0016" must read
        // as decimal 16, not octal 14, and the twenty-digit row must be refused rather than
        // wrapped into range.
        EXPECT_EQ(cli::parseWhole(r.text, 16, 4096, v), r.ok);
        if (r.ok) {
            EXPECT_EQ(v, r.value);
        }
    }
}

// "50Hz" and "1.5.5" start with a good number, so a parser that stops at the first odd character
// and ignores the rest would fail here.
TEST(CommandLine, FloatsAreAWholeArgument) {
    const struct {
        const char* text;
        bool ok;
        float value;
    } rows[] = {
        {"0.1", true, 0.1f}, {"-0.4", true, -0.4f}, {"1e-3", true, 1e-3f}, {"inf", true, INFINITY},
        {"", false, 0},      {" 1", false, 0},      {"1 ", false, 0},      {"1.5.5", false, 0},
        {"50Hz", false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        float f = -1;
        double d = -1;
        EXPECT_EQ(cli::parseFloat(r.text, f), r.ok);
        EXPECT_EQ(cli::parseDouble(r.text, d), r.ok);
        if (r.ok) {
            EXPECT_EQ(f, r.value);
            // Narrowed before comparing, because 0.1 read as a double is not equal to 0.1f.
            EXPECT_EQ(static_cast<float>(d), r.value);
        }
    }
    float f = 0;
    // NaN is kept out of the table since it compares unequal even to itself; isnan has to judge
    // it.
    EXPECT_TRUE(cli::parseFloat("nan", f));
    EXPECT_TRUE(std::isnan(f));
}
