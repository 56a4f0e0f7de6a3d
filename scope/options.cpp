#include "options.h"

#include "cli.h"

namespace {

constexpr int kMinSize = 16, kMaxSize = 4096;

bool parseWhole(const std::string& text, int lo, int hi, int& out) {
    long v = 0;
    if (!cli::parseWhole(text, lo, hi, v)) return false;
    out = static_cast<int>(v);
    return true;
}

struct NumberOption {
    const char* name;
    int ScopeOptions::*field;
    int lo, hi;
    const char* what;
};

const NumberOption kNumbers[] = {
    {"--device", &ScopeOptions::device, 0, 1 << 20, "a device number from --list"},
    {"--size", &ScopeOptions::size, kMinSize, kMaxSize, "a whole number of pixels from 16 to 4096"},
    {"--persistence", &ScopeOptions::persistenceMs, MIN_PERSISTENCE_MS, MAX_PERSISTENCE_MS,
     "a whole number of milliseconds from 1 to 60000"},
};

} // namespace

std::string scopeUsage() {
    const ScopeOptions defaults;
    return cli::helpText(
        {"zefo-scope", "[OPTION]...",
         "Shows any stereo input live, as an XY oscilloscope would: left is X, right is Y.",
         {{"--device N", "capture from input device N of --list, 0 up (default: the default input)"},
          {"--list", "print the input devices and exit"},
          {"--size PX", "window side in pixels, " + std::to_string(kMinSize) + " to " + std::to_string(kMaxSize) +
                            " (default " + std::to_string(defaults.size) + ")"},
          {"--persistence MS", "time for an unplayed trace to fade out, " + std::to_string(MIN_PERSISTENCE_MS) + " to " + std::to_string(MAX_PERSISTENCE_MS) +
                                   " ms (default " + std::to_string(defaults.persistenceMs) + ")"},
          {"--graticule", "draw a grid (default off)"}},
         "Escape, or closing the window, quits.\n"
         "Exit status: 0 done, 1 no display or nothing to capture, 2 bad usage.\n"});
}

ScopeOptionsResult parseScopeOptions(const std::vector<std::string>& args) {
    ScopeOptionsResult r;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool hasValue = false;
        const auto eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        const cli::Asked asked = cli::asked(name);
        if (name == "--list" || name == "--graticule" || asked != cli::Asked::Nothing) {
            if (hasValue) {
                r.error = name + " takes no value";
                return r;
            }
            if (name == "--list") r.options.list = true;
            else if (name == "--graticule") r.options.graticule = true;
            else {
                (asked == cli::Asked::Help ? r.options.help : r.options.version) = true;
                return r;
            }
            continue;
        }
        const NumberOption* opt = nullptr;
        for (const auto& n : kNumbers)
            if (name == n.name) opt = &n;
        if (!opt) {
            r.error = cli::unknownArgument(name);
            return r;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                r.error = name + " needs " + opt->what;
                return r;
            }
            value = args[++i];
        }
        if (!parseWhole(value, opt->lo, opt->hi, r.options.*(opt->field))) {
            r.error = name + " needs " + opt->what + ", not '" + value + "'";
            return r;
        }
    }
    return r;
}
