/*
 * Builds the help, version and error texts and turns argument strings into numbers under strict
 * rules. The parsers report failure by returning false and print nothing; only usageError writes,
 * to stderr, and it hands back the exit status for its caller to return.
 */
#include "cli/cli.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>

namespace cli {

namespace {

bool startsClean(const std::string& text) {
    // strtof and strtod skip leading blanks, and on empty text stop at its end as if all was read,
    // so both cases are refused here. The cast matters because isspace is undefined for negative
    // chars.
    return !text.empty() && !std::isspace(static_cast<unsigned char>(text[0]));
}

} // namespace

Asked asked(const std::string& arg) {
    if (arg == "-h" || arg == "--help") return Asked::Help;
    if (arg == "--version") return Asked::Version;
    return Asked::Nothing;
}

std::string helpText(const ProgramHelp& help) {
    std::vector<OptionHelp> options = help.options;
    options.push_back({"-h, --help", "show this help and exit"});
    options.push_back({"--version", "show the version and exit"});
    std::size_t width = 0;
    for (const OptionHelp& o : options) width = std::max(width, o.option.size());
    std::string text =
        std::string("Usage: ") + help.program + " " + help.synopsis + "\n" + help.about + "\n\nOptions:\n";
    for (const OptionHelp& o : options)
        text += "  " + o.option + std::string(width + 2 - o.option.size(), ' ') + o.meaning + "\n";
    if (*help.after) text += std::string("\n") + help.after;
    return text;
}

std::string versionText(const char* program) { return std::string(program) + " " + ZEFO_VERSION + "\n"; }

std::string unknownArgument(const std::string& arg) {
    // A lone "-" counts as a word, not an option.
    const bool option = arg.size() > 1 && arg[0] == '-';
    return (option ? "unknown option '" : "unexpected argument '") + arg + "' (see --help)";
}

int usageError(const char* program, const std::string& what) {
    std::cerr << program << ": " << what << std::endl;
    return STATUS_USAGE;
}

std::string lastValue(const std::vector<std::string>& args, const std::string& name) {
    std::string value;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Stepping over the value keeps it from being read as an option itself. A name that ends
        // the args has no value and changes nothing.
        if (args[i] == name && i + 1 < args.size()) value = args[++i];
        else if (args[i].rfind(name + "=", 0) == 0) value = args[i].substr(name.size() + 1);
    }
    return value;
}

bool parseFloat(const std::string& text, float& value) {
    if (!startsClean(text)) return false;
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    // value is written even on failure: "1.5x" leaves 1.5 there and returns false.
    return *end == '\0';
}

bool parseDouble(const std::string& text, double& value) {
    if (!startsClean(text)) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0';
}

bool parseWhole(const std::string& text, long lo, long hi, long& value) {
    // Checked before strtol, which would accept blanks and a sign.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < lo || v > hi) return false;
    value = v;
    return true;
}

} // namespace cli
