/*
 * Turns the argument list into a RenderOptions or a single usage error, and builds the help and
 * version texts. parseCommand makes one pass over the arguments, checking each value as it is
 * stored, and only then checks the options against one another, so their order on the command line
 * does not matter to those checks. The first problem found ends the parse. Nothing here opens a
 * file: outputs are compared through the function given to sameOutputs, which parseCommand calls
 * with the names as typed.
 */
#include "render/render_options.h"

#include "cli/cli.h"
#include "cli/excerpt.h"
#include "cli/look/look_options.h"
#include "render/ilda_options.h"
#include "render/video/video.h"
#include "render/video/videofile.h"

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

bool parseFloatText(const std::string& s, float& value) { return cli::parseFloat(s, value); }
bool parseDoubleText(const std::string& s, double& value) { return cli::parseDouble(s, value); }
// Takes 0 and up; the tighter range is the caller's, so "--fps 0" parses here and is refused there
// with a message that states the limits.
bool parseIntText(const std::string& s, long& value) {
    return cli::parseWhole(s, 0, std::numeric_limits<long>::max(), value);
}

std::string bad(const std::string& option, const std::string& value, const std::string& why) {
    return option + " " + quotedExcerpt(value) + ": " + why;
}

} // namespace

// With Action::Usage the options hold whatever was stored before the error, a refused value
// included, so they are not for use. Render is the action ParsedCommand starts with and stands
// unless something below changes it.
ParsedCommand parseCommand(const std::vector<std::string>& args) {
    ParsedCommand out;
    RenderOptions& o = out.options;
    // Serves twice: to refuse an option given again, and after the loop to tell an option that was
    // given from one left at its default. "--fps 60" equals the default but still needs --video.
    std::set<std::string> seen;
    // The length as typed, for messages written after the loop; it starts as "1" to match the
    // default of RenderOptions::seconds.
    std::string secondsText = "1";
    // Marks the result as a usage error and returns a copy of it, so every check can end the parse
    // in one statement.
    auto usage = [&out](const std::string& error) {
        out.action = Action::Usage;
        out.error = error;
        return out;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Asked before the argument is examined further, so help wins over mistakes after it but
        // not before it: "--help --fps 0" shows the help, "--fps 0 --help" is a usage error. In
        // "--wav --help" the second word is taken as the file name and never gets here.
        if (const cli::Asked asked = cli::asked(arg); asked != cli::Asked::Nothing) {
            out.action = asked == cli::Asked::Help ? Action::Help : Action::Version;
            // The help shows the beam for the size given, before or after it.
            long size = 0;
            // A size that does not parse or is out of range is passed over without an error, and
            // the help uses the size already in the options.
            if (cli::parseWhole(cli::lastValue(args, "--size"), 1, MAX_PICTURE_SIZE, size)) o.size = static_cast<int>(size);
            return out;
        }
        // rfind from position 0 can only match at the start, so this tests the prefix. There are
        // no positional arguments, and a bare "--" is refused too.
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) return usage(cli::unknownArgument(arg));

        std::string name = arg, value;
        bool hasValue = false;
        // Only the first '=' splits: "--wav=a=b.wav" gives the value "a=b.wav". "--wav=" counts as
        // having a value, an empty one, so the next argument is not taken in its place.
        if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        // Each name here needs its own branch in the chain below: one that matches no branch falls
        // into the file names at the end and is stored as the video path.
        static const std::set<std::string> kWithValue = {"--carrier", "--seconds", "--param1", "--param2",
                                                         "--param3",  "--param4",  "--score",  "--wav",
                                                         "--png",     "--size",    "--video",  "--fps",
                                                         "--persistence", "--beam", "--glow", "--ilda",
                                                         "--ilda-format", "--ilda-fps", "--ilda-pps", "--ilda-colour"};
        // Reached by the "--help=x" form only, as the bare option has returned already.
        if (cli::asked(name) != cli::Asked::Nothing) return usage(name + " takes no value");
        const bool takesValue = kWithValue.count(name) != 0;
        if (!takesValue && name != "--graticule") return usage(cli::unknownArgument(name));
        // Comes after the unknown names are refused, so the set holds known names only; insert
        // reports false when the name was there before.
        if (!seen.insert(name).second) return usage(name + " is given twice");
        if (!takesValue) {
            if (hasValue) return usage(name + " takes no value");
            o.graticule = true;
            continue;
        }
        // The next argument is taken whatever it looks like, which lets "--param1 -0.5" through;
        // it also means "--wav --png" names a file "--png".
        if (!hasValue) {
            if (i + 1 == args.size()) return usage(name + " needs a value");
            value = args[++i];
        }

        if (name == "--carrier") {
            // Infinity is refused here, before the upper limit is looked at, so it gets the
            // message about finite numbers.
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
            // The last character picks the target: "--param3" gives '3' - '1' = 2, the third
            // pointer. The index stays within the array because kWithValue admits only --param1 to
            // --param4.
            float* target[] = {&o.param1, &o.param2, &o.param3, &o.param4};
            if (!parseFloatText(value, *target[name.back() - '1'])) return usage(bad(name, value, "a number expected"));
        } else if (name == "--size") {
            long size = 0;
            // The range is tested while the number is still a long, so the cast to int below
            // cannot cut it. The other whole-number options follow the same order.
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
        } else if (name == "--beam" || name == "--glow") {
            // An empty string means the option was accepted; otherwise the text is already a
            // complete usage error and is passed on unchanged.
            if (std::string error = parseLookOption(name, value, o.look); !error.empty()) return usage(error);
        } else if (name.rfind("--ilda-", 0) == 0) {
            // The trailing dash in the prefix matters: plain "--ilda" names a file and must fall
            // through to the last branch.
            if (std::string error = parseIldaOption(name, value, o.ilda); !error.empty()) return usage(error);
        } else {
            // What remains are the file options. The video's ending is checked at once, and the
            // conditional expression below yields a reference to one of the path members, so the
            // assignment writes straight into the options.
            if (value.empty()) return usage(name + " needs a file name");
            if (name == "--video" && videoContainerOf(value) == VideoContainer::None)
                return usage(bad(name, value, "a file name ending in .mp4 or .mkv expected"));
            (name == "--score" ? o.scorePath : name == "--wav" ? o.wavPath : name == "--png" ? o.pngPath
             : name == "--ilda" ? o.ildaPath : o.videoPath) = value;
        }
    }

    if (o.wavPath.empty() && o.pngPath.empty() && o.videoPath.empty() && o.ildaPath.empty())
        return usage("nothing to write: give --wav FILE, --png FILE, --video FILE, --ilda FILE or more than one");
    // An option that would have no effect is refused, not ignored. When several were given, the
    // message names the first in this list, not the first typed.
    if (o.pngPath.empty() && o.videoPath.empty())
        for (const char* picture : {"--size", "--graticule", "--beam", "--glow"})
            if (seen.count(picture))
                return usage(std::string(picture) + " is for the picture or the video, but neither --png nor --video is given");
    if (o.videoPath.empty() && (seen.count("--fps") || seen.count("--persistence")))
        return usage(std::string(seen.count("--fps") ? "--fps" : "--persistence") + " is for the video, but no --video is given");
    // The default of 1024 passes this check and the next, so the size complained about is one that
    // was typed. A picture alone may be odd and up to MAX_PICTURE_SIZE.
    if (!o.videoPath.empty() && o.size % 2 != 0)
        return usage(bad("--size", std::to_string(o.size), "the video needs an even size"));
    if (!o.videoPath.empty() && o.size > MAX_VIDEO_SIZE)
        return usage(bad("--size", std::to_string(o.size), "a video is at most " + std::to_string(MAX_VIDEO_SIZE) + " pixels a side"));
    // Quotes the length as typed, since a number formatted again could look different from what
    // the user wrote.
    if (!o.videoPath.empty() && videoFrameCount(o.seconds, o.fps) < 1)
        return usage(bad("--seconds", secondsText, "shorter than half a frame at " + std::to_string(o.fps) + " fps"));
    if (o.ildaPath.empty())
        for (const char* ilda : {"--ilda-format", "--ilda-fps", "--ilda-pps", "--ilda-colour"})
            if (seen.count(ilda)) return usage(std::string(ilda) + " is for the ILDA file, but no --ilda is given");
    if (!o.ildaPath.empty())
        if (std::string error = ildaLengthError(o.ilda, o.seconds, secondsText); !error.empty()) return usage(error);
    // Compares the names as text, so "a.mkv" and "./a.mkv" pass here; catching those takes a place
    // function that resolves paths.
    if (std::string same = sameOutputs(o, [](const std::string& path) { return path; }); !same.empty())
        return usage(same);
    return out;
}

std::string sameOutputs(const RenderOptions& o, const std::function<std::string(const std::string&)>& place) {
    // Every pair of the four outputs, then the score against each of them. A new output needs a
    // row against each existing one and one against the score. The references point into the
    // options passed in, so nothing is copied.
    const struct {
        const char *option, *other;
        const std::string &path, &otherPath;
    } pairs[] = {{"--wav", "--png", o.wavPath, o.pngPath},
                 {"--wav", "--video", o.wavPath, o.videoPath},
                 {"--png", "--video", o.pngPath, o.videoPath},
                 {"--wav", "--ilda", o.wavPath, o.ildaPath},
                 {"--png", "--ilda", o.pngPath, o.ildaPath},
                 {"--video", "--ilda", o.videoPath, o.ildaPath},
                 // An output written over the score would lose what it was made from.
                 {"--score", "--wav", o.scorePath, o.wavPath},
                 {"--score", "--png", o.scorePath, o.pngPath},
                 {"--score", "--video", o.scorePath, o.videoPath},
                 {"--score", "--ilda", o.scorePath, o.ildaPath}};
    // Paths not given are empty and skipped before place is called, so two absent outputs never
    // count as the same file. The first pair that matches is reported, with the path as typed and
    // not its resolved form.
    for (const auto& p : pairs)
        if (!p.path.empty() && !p.otherPath.empty() && place(p.path) == place(p.otherPath))
            return std::string(p.option) + " and " + p.other + " name the same file " + quotedExcerpt(p.path);
    return {};
}

// The size only changes the text for --beam. Limits and defaults made with to_string follow their
// constants; those typed as text, such as 1000000 for the carrier, 1e12 for the length and the
// parameters' defaults, must be edited along with the code.
std::string helpText(int size) {
    return cli::helpText(
        {"zefo-render", "[OPTION]...",
         "Plays the zefo figure offline, exactly as zefo50 or zefo1000 plays it, into a WAV file,\n"
         "a picture of the beam on a phosphor screen and a video of both.",
         {{"--carrier HZ", "carrier, above 0 up to 1000000; 50 as zefo50, 1000 as zefo1000 (default 50)"},
          {"--seconds S", "length, above 0 up to 1e12 (default 1)"},
          {"--param1 V", "rolling circle size at the start, any number (default 0.1)"},
          {"--param2 V", "pen offset at the start, any number (default 0.2)"},
          {"--param3 V", "left (X) gain at the start, any number (default 0.5)"},
          {"--param4 V", "right (Y) gain at the start, any number (default 0.5)"},
          {"--score FILE", "timed OSC messages, a line each: '0.5 /zefo ff 1.5 0.3' (default none)"},
          {"--wav FILE", "write 32-bit float stereo WAV at 48000 Hz, left is X (default none)"},
          {"--png FILE", "write a square picture of the beam (default none)"},
          {"--size PX", "the picture's and the video's side in pixels, 1 to " + std::to_string(MAX_PICTURE_SIZE) + " (default " +
                            std::to_string(DEFAULT_PICTURE_SIZE) + ")"},
          {"--graticule", "draw a grid on the picture and the video (default off)"},
          {"--beam PX", beamOptionMeaning(size)},
          {"--glow F", glowOptionMeaning()},
          {"--video FILE", "the beam and the sound as .mp4 or .mkv; --size even, up to " +
                               std::to_string(MAX_VIDEO_SIZE) + " (default none)"},
          {"--fps N", "the video's frames a second, 1 to " + std::to_string(MAX_FPS) + " (default " + std::to_string(DEFAULT_FPS) + ")"},
          {"--persistence MS", "the video's trace fades out in this time, " + std::to_string(MIN_PERSISTENCE_MS) + " to " + std::to_string(MAX_PERSISTENCE_MS) + " (default " + std::to_string(DEFAULT_PERSISTENCE_MS) + ")"},
          {"--ilda FILE", "write an ILDA laser show (.ild), X left and Y right (default none)"},
          {"--ilda-format N", "5 true colour, 1 the standard 64-colour palette (default 5)"},
          {"--ilda-fps N", "the show's frames a second, 1 to " + std::to_string(MAX_ILDA_FPS) + " (default " + std::to_string(DEFAULT_ILDA_FPS) + ")"},
          {"--ilda-pps N", "the laser's points a second, " + std::to_string(MIN_ILDA_PPS) + " to " + std::to_string(MAX_ILDA_PPS) + " (default " + std::to_string(DEFAULT_ILDA_PPS) + ")"},
          {"--ilda-colour HEX", "the laser's colour as RRGGBB (default " + ildaColourText(DEFAULT_ILDA_COLOUR) + ", the scope's green)"}},
         "At least one of --wav, --png, --video and --ilda. In a score, blank lines and lines starting\n"
         "with '#' are skipped, times never go back, and a message takes effect before the first\n"
         "512-frame audio call that starts at or after its time. Video frame k shows the beam\n"
         "after every sample before (k+1)/fps; ILDA frame k holds the points of the times from\n"
         "k/fps up to (k+1)/fps, at --ilda-fps and --ilda-pps.\n"
         "Exit status: 0 done, 1 a file could not be read or written, 2 bad usage.\n"});
}

std::string versionText() { return cli::versionText("zefo-render"); }
