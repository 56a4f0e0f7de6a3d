#include "options.h"

#include <cerrno>
#include <cstdlib>

namespace {

constexpr int kMinSize = 16, kMaxSize = 4096;

bool parseWhole(const std::string& text, int lo, int hi, int& out) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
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

const char* scopeUsage() {
    return "usage: zefo-scope [--device N] [--list] [--size PX] [--persistence MS] [--graticule] [--help]\n"
           "  --device N        capture from input device N (see --list); default: the default input\n"
           "  --list            print the input devices and exit\n"
           "  --size PX         window side in pixels (default 640)\n"
           "  --persistence MS  time for an unplayed trace to fade out (default 1000)\n"
           "  --graticule       draw a grid\n"
           "  --help            print this and exit\n";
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
        if (name == "--list" || name == "--graticule" || name == "--help") {
            if (hasValue) {
                r.error = name + " takes no value";
                return r;
            }
            if (name == "--list") r.options.list = true;
            else if (name == "--graticule") r.options.graticule = true;
            else r.options.help = true;
            continue;
        }
        const NumberOption* opt = nullptr;
        for (const auto& n : kNumbers)
            if (name == n.name) opt = &n;
        if (!opt) {
            r.error = "unknown argument '" + args[i] + "'";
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
