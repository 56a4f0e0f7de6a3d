/*
 * Turns the command line into ScopeOptions, or into one line saying what is wrong with it, and
 * writes the help text. parseScopeOptions goes through the arguments once, trying flags first,
 * then FILE, then the options with parsers of their own, and last the table of whole numbers,
 * where an unknown name ends up. It stops at the first error; rules that span several options are
 * checked after the loop, once all are known. The help takes most defaults from a fresh
 * ScopeOptions, so they follow the struct.
 */
#include "scope/scope_options.h"

#include "cli/cli.h"
#include "cli/look/look_options.h"

namespace {

// The message for --size in kNumbers spells these limits out, so it has to change with them.
constexpr int kMinSize = 16, kMaxSize = 4096;

// Leaves out untouched when the text is refused, which lets the help path ignore the result and
// keep the default size.
bool parseWhole(const std::string& text, int lo, int hi, int& out) {
    long v = 0;
    if (!cli::parseWhole(text, lo, hi, v)) return false;
    out = static_cast<int>(v);
    return true;
}

// One option that stores a whole number from lo to hi in the int member field points to. what
// finishes the sentence "NAME needs ..." in both error messages.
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
    {"--laser-pps", &ScopeOptions::laserPps, MIN_PATH_PPS, MAX_PATH_PPS, "a whole number of points a second from 1000 to 100000"},
};

// Reads the value options of the laser; an empty string when it took the value.
std::string parseLaserValue(const std::string& name, const std::string& value, ScopeOptions& o) {
    if (name == "--laser") {
        std::string error;
        if (!parseLaserTarget(value, o.laserTarget, error)) return "--laser: " + error;
        if (o.laserTarget.protocol == LaserProtocol::idn)
            return "--laser " + value + ": the ILDA Digital Network is not in this build; etherdream or etherdream:HOST";
        // Set only once the target has been parsed and its protocol accepted, so laser being true
        // means laserTarget can be used.
        o.laser = true;
        return "";
    }
    if (name == "--laser-colour") {
        if (!parseLaserColour(value, o.laserColour))
            return "--laser-colour needs six hex digits RRGGBB, as " + laserColourText(defaultLaserColour()) + ", not '" +
                   value + "'";
        return "";
    }
    // The caller passes only the three laser names, so what is left here is --laser-size.
    double size = 0;
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
    if (!cli::parseDouble(value, size) || !(size >= 0.0 && size <= 1.0))
        return "--laser-size needs a number from 0 to 1, not '" + value + "'";
    o.laserSize = size;
    return "";
}

} // namespace

std::string scopeUsage(int size) {
    // Gives the defaults shown, that of --size included; the size passed in only shapes the text
    // for --beam.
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
          {"--glow F", glowOptionMeaning()},
          {"--laser TARGET", "stream to a laser DAC too: etherdream or etherdream:HOST (default none)"},
          {"--laser-list", "listen 2 s for laser DACs on the network, print each and exit"},
          {"--laser-pps N", "the laser's points a second, " + std::to_string(MIN_PATH_PPS) + " to " +
                                std::to_string(MAX_PATH_PPS) + ", at most the DAC's (default " +
                                std::to_string(defaults.laserPps) + ")"},
          {"--laser-colour HEX", "the laser's colour as RRGGBB (default " + laserColourText(defaults.laserColour) +
                                     ", the scope's green)"},
          {"--laser-size F", "the laser's figure from 0 to 1 of full scale, about the centre (default 1)"},
          {"--laser-armed", "start lit; otherwise the laser starts blacked out until b (default off)"}},
         "Keys: space pauses and resumes, Left and Right seek 5 s in FILE, s saves the picture as\n"
         "zefo-scope-<date>-<time>.png here, b blacks the laser out and in again, Escape (or closing\n"
         "the window) quits. A beam that stands still for 50 ms goes out blanked to the laser.\n"
         "Exit status: 0 done, 1 no display or nothing to capture or play, 2 bad usage.\n"});
}

ScopeOptionsResult parseScopeOptions(const std::vector<std::string>& args) {
    ScopeOptionsResult r;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool hasValue = false;
        const auto eq = name.find('=');
        // Splits at the first '=': "--size=800" becomes "--size" and "800". Only names with two
        // dashes are split, so a file called a=b.wav stays whole. hasValue is kept apart from
        // value, so "--beam=" counts as given an empty value and does not take the next argument.
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        const cli::Asked asked = cli::asked(name);
        if (name == "--list" || name == "--graticule" || name == "--monitor" || name == "--loop" ||
            name == "--laser-list" || name == "--laser-armed" || asked != cli::Asked::Nothing) {
            if (hasValue) {
                r.error = name + " takes no value";
                return r;
            }
            if (name == "--list") r.options.list = true;
            else if (name == "--graticule") r.options.graticule = true;
            else if (name == "--monitor") r.options.monitor = true;
            else if (name == "--loop") r.options.loop = true;
            else if (name == "--laser-list") r.options.laserList = true;
            else if (name == "--laser-armed") r.options.laserArmed = true;
            else {
                (asked == cli::Asked::Help ? r.options.help : r.options.version) = true;
                // The help shows the beam for the size given, before or after it.
                parseWhole(cli::lastValue(args, "--size"), kMinSize, kMaxSize, r.options.size);
                // Help and version end the parse: what follows them is not checked, nor are the
                // rules after the loop. An error earlier on the line still comes first.
                return r;
            }
            continue;
        }
        // Anything with a leading dash is taken for an option, so a file named -x.wav has to be
        // given as ./-x.wav.
        if (!args[i].empty() && args[i][0] != '-') {
            if (!r.options.file.empty()) {
                r.error = "one FILE at a time, not '" + args[i] + "' too";
                return r;
            }
            r.options.file = args[i];
            continue;
        }
        const bool laserValue = name == "--laser" || name == "--laser-colour" || name == "--laser-size";
        if (name == "--beam" || name == "--glow" || laserValue) {
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    r.error = name + " needs a value";
                    return r;
                }
                // Takes the next argument whatever it looks like and steps over it, leaving it to
                // the option's own parser to judge.
                value = args[++i];
            }
            r.error = laserValue ? parseLaserValue(name, value, r.options) : parseLookOption(name, value, r.options.look);
            if (!r.error.empty()) return r;
            continue;
        }
        // Stays null when no row has the name, and since every other kind of option was handled
        // above, that means the argument is unknown.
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
        // Writes through the member pointer straight into the options, so when an option is
        // repeated the last value stands.
        if (!parseWhole(value, opt->lo, opt->hi, r.options.*(opt->field))) {
            r.error = name + " needs " + opt->what + ", not '" + value + "'";
            return r;
        }
    }
    // device starts at -1 and --device accepts 0 and up, so 0 or more means it was given:
    // "--device 0 song.wav" counts two sources and is refused.
    const int sources = int(r.options.monitor) + int(r.options.device >= 0) + int(!r.options.file.empty());
    if (sources > 1) r.error = "--monitor, --device and FILE are three different sources; give one";
    else if (r.options.loop && r.options.file.empty()) r.error = "--loop needs a FILE";
    else if (!r.options.laser) {
        // Looks at the arguments rather than the options, because a value equal to the default
        // leaves no trace there. Both "--laser-pps N" and "--laser-pps=N" are matched. When
        // several are present, the error names the one latest in this list. --laser-list is not in
        // it, as it works without --laser.
        for (const char* laserOnly : {"--laser-pps", "--laser-colour", "--laser-size", "--laser-armed"})
            for (const auto& a : args)
                if (a == laserOnly || a.rfind(std::string(laserOnly) + "=", 0) == 0) r.error = std::string(laserOnly) + " needs --laser";
    }
    return r;
}
