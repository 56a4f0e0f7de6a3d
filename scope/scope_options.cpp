#include "scope/scope_options.h"

#include "cli/cli.h"
#include "cli/look/look_options.h"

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

std::string scopeUsage(int size) {
    const ScopeOptions defaults;
    return cli::helpText(
        {"zefo-scope", "[--monitor | --device N | FILE] [OPTION]...",
         "Shows a stereo signal as an XY oscilloscope would, left is X and right is Y: what an input\n"
         "captures, what the default output plays, or a sound file it plays itself.",
         {{"--monitor", "show what the default output plays (PulseAudio or PipeWire) (default off)"},
          {"--device N", "capture from input device N of --list, 0 up (default: the default input)"},
          {"FILE", "play a sound file on the default output and show it (default none)"},
          {"--loop", "play FILE again and again, without a gap (default off)"},
          {"--list", "print the input devices and exit"},
          {"--size PX", "window side in pixels, " + std::to_string(kMinSize) + " to " + std::to_string(kMaxSize) +
                            " (default " + std::to_string(defaults.size) + ")"},
          {"--persistence MS", "time for an unplayed trace to fade out, " + std::to_string(MIN_PERSISTENCE_MS) +
                                   " to " + std::to_string(MAX_PERSISTENCE_MS) + " ms (default " +
                                   std::to_string(defaults.persistenceMs) + ")"},
          {"--graticule", "draw a grid (default off)"},
          {"--beam PX", beamOptionMeaning(size)},
          {"--glow F", glowOptionMeaning()}},
         "Keys: space pauses and resumes, Left and Right seek 5 s in FILE, s saves the picture as\n"
         "zefo-scope-<date>-<time>.png here, Escape (or closing the window) quits.\n"
         "Exit status: 0 done, 1 no display or nothing to capture or play, 2 bad usage.\n"});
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
        if (name == "--list" || name == "--graticule" || name == "--monitor" || name == "--loop" ||
            asked != cli::Asked::Nothing) {
            if (hasValue) {
                r.error = name + " takes no value";
                return r;
            }
            if (name == "--list") r.options.list = true;
            else if (name == "--graticule") r.options.graticule = true;
            else if (name == "--monitor") r.options.monitor = true;
            else if (name == "--loop") r.options.loop = true;
            else {
                (asked == cli::Asked::Help ? r.options.help : r.options.version) = true;
                // The help shows the beam for the size given, before or after it.
                parseWhole(cli::lastValue(args, "--size"), kMinSize, kMaxSize, r.options.size);
                return r;
            }
            continue;
        }
        if (!args[i].empty() && args[i][0] != '-') {
            if (!r.options.file.empty()) {
                r.error = "one FILE at a time, not '" + args[i] + "' too";
                return r;
            }
            r.options.file = args[i];
            continue;
        }
        if (name == "--beam" || name == "--glow") {
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    r.error = name + " needs a value";
                    return r;
                }
                value = args[++i];
            }
            r.error = parseLookOption(name, value, r.options.look);
            if (!r.error.empty()) return r;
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
    const int sources = int(r.options.monitor) + int(r.options.device >= 0) + int(!r.options.file.empty());
    if (sources > 1) r.error = "--monitor, --device and FILE are three different sources; give one";
    else if (r.options.loop && r.options.file.empty()) r.error = "--loop needs a FILE";
    return r;
}
