// The command-line manner zefo-render, zefo-scope and zefo-panel share.
#pragma once

#include <string>
#include <vector>

namespace cli {

constexpr int STATUS_FAILED = 1;  // the program could not do its job
constexpr int STATUS_USAGE = 2;   // the command line was wrong

// One line of --help: "--size PX" and what it does, with its default and range.
struct OptionHelp {
    std::string option;
    std::string meaning;
};

struct ProgramHelp {
    const char* program;
    const char* synopsis;  // after "Usage: <program> "
    const char* about;     // a line or two on what the program does
    std::vector<OptionHelp> options;
    const char* after;  // notes and the exit statuses, or ""
};

enum class Asked { Nothing, Help, Version };

// -h and --help ask for the help, --version for the version; "--help=x" is a usage error.
Asked asked(const std::string& arg);

std::string helpText(const ProgramHelp& help);
// "<program> x.y.z\n", the project's version.
std::string versionText(const char* program);
// "unknown option '--foo' (see --help)", or for a word that is no option
// "unexpected argument 'foo' (see --help)".
std::string unknownArgument(const std::string& arg);
// "<program>: <what>" on stderr; returns STATUS_USAGE.
int usageError(const char* program, const std::string& what);

// The value given last to `name` ("--name V" or "--name=V") anywhere in args, or empty: for a
// help that shows a default depending on another option, whatever their order.
std::string lastValue(const std::vector<std::string>& args, const std::string& name);

// Numbers as a whole argument: no blank before, nothing after.
// Any float strtof reads, inf and nan included, straight to float (no double rounding).
bool parseFloat(const std::string& text, float& value);
bool parseDouble(const std::string& text, double& value);
// Decimal digits only, no sign, from lo to hi.
bool parseWhole(const std::string& text, long lo, long hi, long& value);

} // namespace cli
