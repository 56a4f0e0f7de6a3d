/*
 * Turns the command line into a ParsedCommand and does the sample and frame arithmetic that the
 * render shares. parseCommand reads the arguments left to right, checking each value by itself,
 * and looks at combinations only after the loop, since options may come in any order. The first
 * problem ends parsing with Action::Usage and one line of error; help and version end it as soon
 * as they are met. The three number parsers take the whole text or refuse it, and leave ranges to
 * the caller.
 */
#include "options.h"

#include "excerpt.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

namespace {

// The live figure wraps its float phase by steps of 2 pi between calls: far above this the wrap
// crawls, and from about 2e9 Hz it never ends. 1 MHz is already far past the Nyquist frequency.
constexpr float kMaxCarrierHz = 1e6f;
// Frames are counted in 64 bits; far beyond any render anyone would wait for.
constexpr double kMaxSeconds = 1e12;

// strtof would skip leading space and would leave end on the terminator for an empty text, so both
// are refused first. "5x" fails because end stops at the x. "inf" and "nan" do parse, so a caller
// that needs a finite number must check.
bool parseFloatText(const std::string& s, float& value) {
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
    char* end = nullptr;
    value = std::strtof(s.c_str(), &end);  // straight to float: no double rounding
    return *end == '\0';
}

bool parseDoubleText(const std::string& s, double& value) {
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
    char* end = nullptr;
    value = std::strtod(s.c_str(), &end);
    return *end == '\0';
}

// strtol clamps a number too large for long and reports it only through errno, which a success
// does not reset; hence the clearing first. The result stays a long so that callers can check the
// range before narrowing to int.
bool parseIntText(const std::string& s, long& value) {
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtol(s.c_str(), &end, 10);
    return *end == '\0' && errno != ERANGE;
}

std::string bad(const std::string& option, const std::string& value, const std::string& why) {
    return option + " " + quotedExcerpt(value) + ": " + why;
}

} // namespace

// Rounds to the nearest sample, so a tiny positive length gives 0. At the 1e12 second limit, 48000
// Hz gives 4.8e16, well within 64 bits.
std::int64_t frameCount(double seconds) { return std::llround(seconds * SAMPLE_RATE); }

// Also rounds to nearest: at 60 fps 0.008 s is 0.48 frames and gives 0, while 0.009 s is 0.54 and
// gives 1.
std::int64_t videoFrameCount(double seconds, int fps) { return std::llround(seconds * fps); }

// The number of samples before time (k+1)/fps, rounded up because a sample just before a
// fractional boundary belongs to frame k. At 48000 Hz and 7 fps, frame 0 ends at 48000/7 =
// 6857.14, so samples 0 to 6857 count and the result is 6858; at 60 fps it is exactly 800.
std::int64_t videoFrameEnd(std::int64_t k, int fps) {
    const std::int64_t t = (k + 1) * SAMPLE_RATE;
    return t / fps + (t % fps != 0 ? 1 : 0);
}

VideoContainer videoContainerOf(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: "out.mp4/clip" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return VideoContainer::None;
    std::string ext = path.substr(dot + 1);
    // tolower needs an unsigned char value; a negative char would be undefined.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "mp4") return VideoContainer::Mp4;
    if (ext == "mkv") return VideoContainer::Mkv;
    return VideoContainer::None;
}

ParsedCommand parseCommand(const std::vector<std::string>& args) {
    ParsedCommand out;
    RenderOptions& o = out.options;
    std::set<std::string> seen;
    // Kept as typed, so the error line can quote the user's own text instead of a reformatted
    // number.
    std::string secondsText = "1";
    // Returns a copy of out, so each check can report and leave in one statement.
    auto usage = [&out](const std::string& error) {
        out.action = Action::Usage;
        out.error = error;
        return out;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out.action = Action::Help;
            return out;
        }
        if (arg == "--version") {
            out.action = Action::Version;
            return out;
        }
        // A lone "--" is refused too; file names are taken only as option values.
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) return usage("unexpected argument '" + arg + "'");

        std::string name = arg, value;
        bool hasValue = false;
        // Splits at the first '=', so --wav=a=b names the file a=b. hasValue tells --wav= with an
        // empty value from --wav with the value in the next argument.
        if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        static const std::set<std::string> kWithValue = {"--carrier", "--seconds", "--param1", "--param2",
                                                         "--param3",  "--param4",  "--score",  "--wav",
                                                         "--png",     "--size",    "--video",  "--fps",
                                                         "--persistence"};
        const bool takesValue = kWithValue.count(name) != 0;
        if (!takesValue && name != "--graticule") return usage("unknown option '" + name + "'");
        // seen also serves the checks after the loop, which need to know what was given, not what
        // the value is: --fps 60 equals the default but still needs a video.
        if (!seen.insert(name).second) return usage(name + " is given twice");
        if (!takesValue) {
            if (hasValue) return usage(name + " takes no value");
            o.graticule = true;
            continue;
        }
        if (!hasValue) {
            if (i + 1 == args.size()) return usage(name + " needs a value");
            // Taken whatever it looks like, so --param1 -0.5 works.
            value = args[++i];
        }

        if (name == "--carrier") {
            if (!parseFloatText(value, o.carrierHz) || !std::isfinite(o.carrierHz) || !(o.carrierHz > 0.f))
                return usage(bad(name, value, "a finite number of hertz above 0 expected"));
            if (o.carrierHz > kMaxCarrierHz)
                return usage(bad(name, value, "above the highest carrier the figure can turn at, 1000000 Hz"));
        } else if (name == "--seconds") {
            if (!parseDoubleText(value, o.seconds) || !std::isfinite(o.seconds) || !(o.seconds > 0.0))
                return usage(bad(name, value, "a finite number of seconds above 0 expected"));
            if (o.seconds > kMaxSeconds) return usage(bad(name, value, "longer than 1e12 seconds"));
            secondsText = value;
        } else if (name.rfind("--param", 0) == 0) {
            // kWithValue lets only --param1 to --param4 through, so the last character gives an
            // index from 0 to 3.
            float* target[] = {&o.param1, &o.param2, &o.param3, &o.param4};
            if (!parseFloatText(value, *target[name.back() - '1'])) return usage(bad(name, value, "a number expected"));
        } else if (name == "--size") {
            long size = 0;
            if (!parseIntText(value, size) || size < 1 || size > MAX_PICTURE_SIZE)
                return usage(bad(name, value, "a whole number of pixels from 1 to " + std::to_string(MAX_PICTURE_SIZE) + " expected"));
            o.size = static_cast<int>(size);
        } else if (name == "--fps") {
            long fps = 0;
            if (!parseIntText(value, fps) || fps < 1 || fps > MAX_FPS)
                return usage(bad(name, value, "a whole number of frames a second from 1 to " + std::to_string(MAX_FPS) + " expected"));
            o.fps = static_cast<int>(fps);
        } else if (name == "--persistence") {
            long ms = 0;
            if (!parseIntText(value, ms) || ms < MIN_PERSISTENCE_MS || ms > MAX_PERSISTENCE_MS)
                return usage(bad(name, value, "a whole number of milliseconds from " + std::to_string(MIN_PERSISTENCE_MS) +
                                                  " to " + std::to_string(MAX_PERSISTENCE_MS) + " expected"));
            o.persistenceMs = static_cast<int>(ms);
        } else {
            // What remains are the four file options; an empty name is refused because an empty
            // path later means the file was not asked for.
            if (value.empty()) return usage(name + " needs a file name");
            if (name == "--video" && videoContainerOf(value) == VideoContainer::None)
                return usage(bad(name, value, "a file name ending in .mp4 or .mkv expected"));
            (name == "--score" ? o.scorePath : name == "--wav" ? o.wavPath : name == "--png" ? o.pngPath : o.videoPath) = value;
        }
    }

    if (o.wavPath.empty() && o.pngPath.empty() && o.videoPath.empty())
        return usage("nothing to write: give --wav FILE, --png FILE, --video FILE or more than one");
    if (o.pngPath.empty() && o.videoPath.empty() && (seen.count("--size") || seen.count("--graticule")))
        return usage(std::string(seen.count("--size") ? "--size" : "--graticule") +
                     " is for the picture or the video, but neither --png nor --video is given");
    if (o.videoPath.empty() && (seen.count("--fps") || seen.count("--persistence")))
        return usage(std::string(seen.count("--fps") ? "--fps" : "--persistence") + " is for the video, but no --video is given");
    // Checked here and not under --size, as the rule holds only with a video, which may be named
    // later on the line.
    if (!o.videoPath.empty() && o.size % 2 != 0)
        return usage(bad("--size", std::to_string(o.size), "the video needs an even size"));
    if (!o.videoPath.empty() && o.size > MAX_VIDEO_SIZE)
        return usage(bad("--size", std::to_string(o.size), "a video is at most " + std::to_string(MAX_VIDEO_SIZE) + " pixels a side"));
    if (!o.videoPath.empty() && videoFrameCount(o.seconds, o.fps) < 1)
        return usage(bad("--seconds", secondsText, "shorter than half a frame at " + std::to_string(o.fps) + " fps"));
    // Equal text only; runRender compares the places on the file system. The table holds
    // references into o, and the first equal pair is reported.
    const struct {
        const char *option, *other;
        const std::string &path, &otherPath;
    } pairs[] = {{"--wav", "--png", o.wavPath, o.pngPath},
                 {"--wav", "--video", o.wavPath, o.videoPath},
                 {"--png", "--video", o.pngPath, o.videoPath}};
    for (const auto& p : pairs)
        if (!p.path.empty() && p.path == p.otherPath)
            return usage(std::string(p.option) + " and " + p.other + " name the same file " + quotedExcerpt(p.path));
    return out;
}

// Limits and defaults are spelled out as text here, so changing a constant or a default means
// changing these lines by hand.
std::string helpText() {
    return "Usage: zefo-render [OPTION]...\n"
           "Plays the zefo figure offline, exactly as zefo50 or zefo1000 plays it, into a WAV file,\n"
           "a picture of the beam on a phosphor screen and a video of both.\n"
           "\n"
           "  --carrier HZ    carrier: 50 as zefo50 (default), 1000 as zefo1000; above 0\n"
           "  --seconds S     length, above 0 (default 1)\n"
           "  --param1 V      rolling circle size at the start (default 0.1)\n"
           "  --param2 V      pen offset at the start (default 0.2)\n"
           "  --param3 V      left (X) gain at the start (default 0.5)\n"
           "  --param4 V      right (Y) gain at the start (default 0.5)\n"
           "  --score FILE    timed OSC messages, one a line: '0.5 /zefo/in/zefo_param1 f 0.6'\n"
           "  --wav FILE      write 32-bit float stereo WAV at 48000 Hz (left is X)\n"
           "  --png FILE      write a square picture of the beam\n"
           "  --size PX       the picture's and the video's side in pixels (default 1024)\n"
           "  --graticule     draw a grid on the picture and the video\n"
           "  --video FILE    write a video of the beam with the sound: .mp4 (H.264, AAC) or\n"
           "                  .mkv (H.264, the WAV's float samples); --size even, up to 4096\n"
           "  --fps N         the video's frames a second, 1 to 240 (default 60)\n"
           "  --persistence MS\n"
           "                  time for an unplayed trace to fade out in the video, 1 to\n"
           "                  60000 (default 1000), as zefo-scope's\n"
           "  --help          show this and exit\n"
           "  --version       show the version and exit\n"
           "\n"
           "At least one of --wav, --png and --video. In a score, blank lines and lines\n"
           "starting with '#' are skipped, times never go back, and a message takes effect\n"
           "before the first 512-frame audio call that starts at or after its time. Video\n"
           "frame k shows the beam after every sample before (k+1)/fps.\n"
           "Exit status: 0 done, 1 a file could not be read or written, 2 bad usage.\n";
}

std::string versionText() { return "zefo-render 1.0\n"; }
