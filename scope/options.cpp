/*
 * Turns the command line into ScopeOptions in one pass over the arguments: flags first, then FILE,
 * then options that take a number, which are looked up in a table. The first bad argument ends the
 * pass with an error, so the options mean something only when the error is empty. Rules between
 * options are checked after the pass, so their order does not matter.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>

namespace {

constexpr int kMinSize = 16, kMaxSize = 4096;
constexpr int kMaxPersistenceMs = 60000;

// Accepts a decimal number only if it fills the whole text and lies from lo to hi; otherwise out
// is left untouched.
bool parseWhole(const std::string& text, int lo, int hi, int& out) {
    // strtol itself would let a sign or a leading space through.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    // strtol reports overflow through errno but never resets it, so an older error would reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The end pointer catches trailing text: "640px" stops at 'p' and is refused.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// The pointer to member lets one parsing path store into whichever option the table row names.
struct NumberOption {
    const char* name;
    int ScopeOptions::*field;
    int lo, hi;
    const char* what;
};

const NumberOption kNumbers[] = {
    {"--device", &ScopeOptions::device, 0, 1 << 20, "a device number from --list"},
    {"--size", &ScopeOptions::size, kMinSize, kMaxSize, "a whole number of pixels from 16 to 4096"},
    {"--persistence", &ScopeOptions::persistenceMs, 1, kMaxPersistenceMs,
     "a whole number of milliseconds from 1 to 60000"},
};

} // namespace

const char* scopeUsage() {
    return "usage: zefo-scope [--monitor | --device N | FILE] [--loop] [--list] [--size PX] [--persistence MS]\n"
           "                  [--graticule] [--help]\n"
           "  --monitor         show what the default output plays (needs PulseAudio or PipeWire)\n"
           "  --device N        capture from input device N (see --list); default: the default input\n"
           "  FILE              play a sound file on the default output and show it\n"
           "  --loop            play FILE again and again\n"
           "  --list            print the input devices and exit\n"
           "  --size PX         window side in pixels (default 640)\n"
           "  --persistence MS  time for an unplayed trace to fade out (default 1000)\n"
           "  --graticule       draw a grid\n"
           "  --help            print this and exit\n"
           "keys: space pause, Left/Right seek 5 s in FILE, s save a PNG, Escape quit\n";
}

ScopeOptionsResult parseScopeOptions(const std::vector<std::string>& args) {
    ScopeOptionsResult r;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool hasValue = false;
        const auto eq = name.find('=');
        // Only arguments starting with "--" are split, so a file called a=b.wav keeps its whole
        // name.
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        if (name == "--list" || name == "--graticule" || name == "--help" || name == "--monitor" ||
            name == "--loop") {
            if (hasValue) {
                r.error = name + " takes no value";
                return r;
            }
            if (name == "--list") r.options.list = true;
            else if (name == "--graticule") r.options.graticule = true;
            else if (name == "--monitor") r.options.monitor = true;
            else if (name == "--loop") r.options.loop = true;
            else r.options.help = true;
            continue;
        }
        // A lone "-" or an empty argument is not taken as FILE; it falls through to the unknown
        // argument error.
        if (!args[i].empty() && args[i][0] != '-') {
            if (!r.options.file.empty()) {
                r.error = "one FILE at a time, not '" + args[i] + "' too";
                return r;
            }
            r.options.file = args[i];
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
            // Moving i on keeps the value from being read as an argument itself. It is taken
            // whatever it looks like: "--size --loop" fails as a bad size.
            value = args[++i];
        }
        if (!parseWhole(value, opt->lo, opt->hi, r.options.*(opt->field))) {
            r.error = name + " needs " + opt->what + ", not '" + value + "'";
            return r;
        }
    }
    // A device counts as chosen from 0 up, so a negative one means that none was asked for.
    const int sources = int(r.options.monitor) + int(r.options.device >= 0) + int(!r.options.file.empty());
    if (sources > 1) r.error = "--monitor, --device and FILE are three different sources; give one";
    else if (r.options.loop && r.options.file.empty()) r.error = "--loop needs a FILE";
    return r;
}
