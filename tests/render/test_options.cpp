/*
 * Checks how a command line becomes a ParsedCommand: its action, the options filled in and, for a
 * bad line, the error text. Most cases write the line as one string, split it with words() and
 * hand the result to parseCommand; a few pass the argument list directly. The action is checked
 * first where options are read afterwards, since they matter only once the line was accepted. The
 * limits are tested from both sides, with the last accepted value in one test and the first
 * refused one in the table of usage errors. Two helpers that work on plain values, frameCount and
 * videoContainerOf, are checked here too.
 */
#include "render/render_options.h"
#include "render/score/render.h"
#include "render/video/videofile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace {

// Splits at whitespace only and knows no quotes, so no argument made here can be empty or hold a
// space. Trailing spaces vanish: "--carrier= " ends as the single word "--carrier=", an option
// with an empty value.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

} // namespace

TEST(RenderCommand, Defaults) {
    // An output has to be named even to see the defaults, because a line with nothing to write is
    // a usage error.
    const ParsedCommand c = parseCommand({"--wav", "a.wav"});
    ASSERT_EQ(c.action, Action::Render) << c.error;
    EXPECT_EQ(c.options.carrierHz, ZEFO50_CARRIER_HZ);
    EXPECT_EQ(c.options.seconds, 1.0);
    EXPECT_EQ(c.options.param1, DEFAULT_PARAM1);
    EXPECT_EQ(c.options.param2, DEFAULT_PARAM2);
    EXPECT_EQ(c.options.param3, DEFAULT_PARAM3);
    EXPECT_EQ(c.options.param4, DEFAULT_PARAM4);
    EXPECT_EQ(c.options.size, 1024);
    EXPECT_FALSE(c.options.graticule);
    EXPECT_EQ(c.options.wavPath, "a.wav");
    EXPECT_EQ(c.options.pngPath, "");
    EXPECT_EQ(c.options.scorePath, "");
}

TEST(RenderCommand, EveryOptionInBothForms) {
    // In the first form the value is a word of its own, so "-0.3" after --param2 must be taken as
    // its value and not as an unknown option. --graticule takes no value and is the same in both.
    for (const char* line :
         {"--carrier 1000 --seconds 2.5 --param1 0.6 --param2 -0.3 --param3 2 --param4 1e-3 --score s.txt --wav a.wav "
          "--png b.png --size 300 --graticule",
          "--carrier=1000 --seconds=2.5 --param1=0.6 --param2=-0.3 --param3=2 --param4=1e-3 --score=s.txt --wav=a.wav "
          "--png=b.png --size=300 --graticule"}) {
        SCOPED_TRACE(line);
        const ParsedCommand c = parseCommand(words(line));
        ASSERT_EQ(c.action, Action::Render) << c.error;
        const RenderOptions& o = c.options;
        EXPECT_EQ(o.carrierHz, 1000.f);
        EXPECT_EQ(o.seconds, 2.5);
        // Compared exactly: the parser has to reach the very float the compiler makes of the
        // literal.
        EXPECT_EQ(o.param1, 0.6f);
        EXPECT_EQ(o.param2, -0.3f);
        EXPECT_EQ(o.param3, 2.f);
        EXPECT_EQ(o.param4, 1e-3f);
        EXPECT_EQ(o.scorePath, "s.txt");
        EXPECT_EQ(o.wavPath, "a.wav");
        EXPECT_EQ(o.pngPath, "b.png");
        EXPECT_EQ(o.size, 300);
        EXPECT_TRUE(o.graticule);
    }
}

TEST(RenderCommand, ParametersTakeAnyFloatTheLiveProgramDoes) {
    const float inf = std::numeric_limits<float>::infinity();
    // Infinities are accepted here, unlike for --carrier and --seconds, which refuse what is not
    // finite.
    const struct {
        const char* value;
        float expect;
    } rows[] = {{"-7", -7.f}, {"0", 0.f}, {"0.01", 0.01f}, {"1e30", 1e30f}, {"inf", inf}, {"-inf", -inf}};
    for (const auto& r : rows) {
        const ParsedCommand c = parseCommand({"--png", "a.png", "--param1", r.value});
        ASSERT_EQ(c.action, Action::Render) << r.value;
        EXPECT_EQ(c.options.param1, r.expect);
    }
    // NaN equals nothing, itself included, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(parseCommand({"--png", "a.png", "--param4", "nan"}).options.param4));
}

TEST(RenderCommand, HelpAndVersionWinOverEverything) {
    // Help and version need no output file, unlike a render.
    EXPECT_EQ(parseCommand({"--help"}).action, Action::Help);
    EXPECT_EQ(parseCommand({"--carrier", "-1", "--help"}).action, Action::Usage);  // in order: the bad one first
    EXPECT_EQ(parseCommand({"--wav", "a.wav", "--help"}).action, Action::Help);
    EXPECT_EQ(parseCommand({"--version"}).action, Action::Version);
    EXPECT_NE(helpText().find("--graticule"), std::string::npos);
}

// The spot follows the size unless given; the help shows the default for the size given,
// before --help or after it.
TEST(RenderCommand, TheBeamsSpotFollowsTheSizeUnlessGiven) {
    const ParsedCommand byDefault = parseCommand(words("--png a.png --size 2048"));
    EXPECT_EQ(lookSpot(byDefault.options.look, byDefault.options.size), defaultBeamSpot(2048));
    EXPECT_EQ(byDefault.options.look.glow, DEFAULT_BEAM_GLOW);
    // A spot of 0 is a value in its own right, so it must not be mistaken for "not given" and
    // replaced by the default for the size.
    const ParsedCommand given = parseCommand(words("--video a.mkv --size 2048 --beam 0 --glow=0.75"));
    ASSERT_EQ(given.action, Action::Render) << given.error;
    EXPECT_EQ(lookSpot(given.options.look, given.options.size), 0.f);
    EXPECT_EQ(given.options.look.glow, 0.75f);
    // The parser has to read on after --help, or a size that follows it would be lost. These lines
    // name no picture either, yet --size and --beam draw no complaint once help is asked for.
    for (const char* line : {"--size 2048 --help", "--help --size=2048", "--help --size 2048 --beam 1"}) {
        const ParsedCommand help = parseCommand(words(line));
        ASSERT_EQ(help.action, Action::Help) << line;
        // The default spot grows in step with the size: 1.60 pixels at 1024 become 3.20 at 2048.
        EXPECT_NE(helpText(help.options.size).find("default 3.20 at 2048 pixels"), std::string::npos) << line;
    }
    EXPECT_NE(helpText().find("default 1.60 at 1024 pixels"), std::string::npos);
    EXPECT_EQ(versionText().rfind("zefo-render ", 0), 0u);
}

TEST(RenderCommand, UsageErrorsNameTheOptionAndValue) {
    // Some rows turn on rounding. 1e39 is over the largest float, about 3.4e38, and becomes
    // infinite. 0.008 s at 60 fps is 0.48 of a frame, which would round to no frames at all. Other
    // rows need two options to go wrong, such as an odd size, refused only when there is a video.
    const struct {
        const char* line;
        const char* error;
    } rows[] = {
        {"", "nothing to write"},
        {"--seconds 2", "nothing to write"},
        {"--wav a.wav --carrier 0", "--carrier '0'"},
        {"--wav a.wav --carrier -50", "--carrier '-50'"},
        {"--wav a.wav --carrier inf", "--carrier 'inf'"},
        {"--wav a.wav --carrier nan", "--carrier 'nan'"},
        {"--wav a.wav --carrier 1e39", "--carrier '1e39'"},  // beyond float: infinite
        {"--wav a.wav --carrier 50Hz", "--carrier '50Hz'"},
        {"--wav a.wav --carrier 2e6", "--carrier '2e6'"},
        {"--wav a.wav --carrier 1000000.06", "--carrier '1000000.06'"},  // the next float after the top
        {"--wav a.wav --carrier= ", "--carrier ''"},
        {"--wav a.wav --seconds 0", "--seconds '0'"},
        {"--wav a.wav --seconds -1", "--seconds '-1'"},
        {"--wav a.wav --seconds nan", "--seconds 'nan'"},
        {"--wav a.wav --seconds 1e400", "--seconds '1e400'"},
        {"--wav a.wav --seconds 1e13", "--seconds '1e13'"},
        {"--wav a.wav --seconds one", "--seconds 'one'"},
        {"--wav a.wav --param2 x", "--param2 'x'"},
        {"--wav a.wav --param3 0.5.5", "--param3 '0.5.5'"},
        {"--png a.png --size 0", "--size '0'"},
        {"--png a.png --size 100.5", "--size '100.5'"},
        {"--png a.png --size 99999999999999999999", "--size '99999999999999999999'"},
        {"--png a.png --size 8193", "--size '8193'"},
        {"--wav a.wav --size 100", "--size is for the picture"},
        {"--wav a.wav --graticule", "--graticule is for the picture"},
        {"--wav a.wav --beam 2", "--beam is for the picture"},
        {"--wav a.wav --glow 0", "--glow is for the picture"},
        {"--png a.png --beam 16.5", "--beam '16.5': a number of pixels from 0 to 16 expected"},
        {"--png a.png --beam -1", "--beam '-1'"},
        {"--png a.png --beam nan", "--beam 'nan'"},
        {"--png a.png --glow 1.01", "--glow '1.01': a share of the light from 0 to 1 expected"},
        {"--png a.png --glow inf", "--glow 'inf'"},
        {"--png a.png --graticule=yes", "--graticule takes no value"},
        {"--wav a.wav --wav b.wav", "--wav is given twice"},
        {"--wav a.wav --seconds 1 --seconds=2", "--seconds is given twice"},
        {"--wav same --png same", "--wav and --png name the same file 'same'"},
        {"--wav a.wav --frobnicate", "unknown option '--frobnicate' (see --help)"},
        {"--wav a.wav extra", "unexpected argument 'extra'"},
        {"--wav a.wav -x", "unknown option '-x' (see --help)"},
        {"--wav a.wav --", "unknown option '--' (see --help)"},
        {"--wav", "--wav needs a value"},
        {"--wav a.wav --score=", "--score needs a file name"},
        {"--video a.avi", "--video 'a.avi': a file name ending in .mp4 or .mkv expected"},
        {"--video mp4", "--video 'mp4'"},
        {"--video a.mp4/b", "--video 'a.mp4/b'"},
        {"--video a.mp4 --size 97", "--size '97': the video needs an even size"},
        {"--video a.mp4 --png a.png --size 1023", "--size '1023'"},
        {"--video a.mp4 --size 4098", "--size '4098': a video is at most 4096 pixels a side"},
        {"--video a.mp4 --fps 0", "--fps '0'"},
        {"--video a.mp4 --fps 241", "--fps '241'"},
        {"--video a.mp4 --fps 29.97", "--fps '29.97'"},
        {"--video a.mp4 --persistence 0", "--persistence '0'"},
        {"--video a.mp4 --persistence 60001", "--persistence '60001'"},
        {"--wav a.wav --fps 30", "--fps is for the video, but no --video is given"},
        {"--wav a.wav --persistence 500", "--persistence is for the video"},
        {"--video a.mp4 --seconds 0.008", "--seconds '0.008': shorter than half a frame at 60 fps"},
        {"--video a.mkv --wav a.mkv", "--wav and --video name the same file 'a.mkv'"},
        {"--video a.mp4 --png a.mp4", "--png and --video name the same file 'a.mp4'"},
        {"--score s.txt --ilda s.txt", "--score and --ilda name the same file 's.txt'"},
        {"--ilda o.ild --ilda-colour 52ff610", "--ilda-colour '52ff610': six hex digits RRGGBB expected"},
        {"--wav s.txt --score s.txt", "--score and --wav name the same file 's.txt'"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        const ParsedCommand c = parseCommand(words(r.line));
        EXPECT_EQ(c.action, Action::Usage);
        // Looks for the text anywhere in the message, not just at its start, so a row may give
        // only the part that matters to it.
        EXPECT_NE(c.error.find(r.error), std::string::npos) << c.error;
        // A message must stay on one line.
        EXPECT_EQ(c.error.find('\n'), std::string::npos);
    }
}

TEST(RenderCommand, FramesAreTheRoundedLength) {
    // Lengths are rounded to the nearest sample at 48000 a second: 1e-5 s is 0.48 samples and
    // gives 0, 3e-5 s is 1.44 and gives 1, 3.2e-5 s is 1.536 and gives 2. The hour checks that a
    // large count stays exact.
    const struct {
        double seconds;
        std::int64_t frames;
    } rows[] = {{1, 48000}, {0.5, 24000}, {0.1, 4800}, {1e-5, 0}, {3e-5, 1}, {3.2e-5, 2}, {3600, 172800000}};
    for (const auto& r : rows) EXPECT_EQ(frameCount(r.seconds), r.frames) << r.seconds;
}

TEST(RenderCommand, TheHighestCarrierIsTheOneTheHelpNames) {
    const ParsedCommand c = parseCommand(words("--wav a.wav --carrier 1000000"));
    EXPECT_EQ(c.action, Action::Render) << c.error;
    EXPECT_EQ(c.options.carrierHz, 1e6f);
    EXPECT_NE(parseCommand(words("--wav a.wav --carrier 1000000.06")).error.find("1000000 Hz"), std::string::npos);
    // The value after it, as the parser reads it, is the next float up.
    EXPECT_EQ(std::strtof("1000000.06", nullptr), std::nextafter(1e6f, 2e6f));
}

TEST(RenderCommand, ABadValueIsQuotedShortAndPrintable) {
    // A value of over a million digits with a control character near its end. The error must still
    // open with the option and the first digits, but stay under 200 characters, so the value has
    // to be cut.
    const ParsedCommand c = parseCommand({"--wav", "a.wav", "--seconds", std::string(1 << 20, '9') + "\x01x"});
    EXPECT_EQ(c.action, Action::Usage);
    EXPECT_EQ(c.error.rfind("--seconds '99999", 0), 0u) << c.error;
    EXPECT_LT(c.error.size(), 200u);
}

TEST(RenderCommand, VideoOptions) {
    // The ending is matched whatever its letter case.
    const ParsedCommand d = parseCommand(words("--video a.MP4"));
    ASSERT_EQ(d.action, Action::Render) << d.error;
    EXPECT_EQ(d.options.fps, 60);
    EXPECT_EQ(d.options.persistenceMs, 1000);
    EXPECT_EQ(d.options.size, 1024);
    // 240 fps, 60000 ms and 2 pixels are accepted; 241 and 60001 are refused in the table of usage
    // errors. The video shares its size and graticule with the picture, so both may be asked for
    // on one line.
    const ParsedCommand c =
        parseCommand(words("--video=x/b.mkv --fps 240 --persistence=60000 --size 2 --graticule --wav b.wav --png b.png"));
    ASSERT_EQ(c.action, Action::Render) << c.error;
    EXPECT_EQ(c.options.videoPath, "x/b.mkv");
    EXPECT_EQ(c.options.fps, 240);
    EXPECT_EQ(c.options.persistenceMs, 60000);
    EXPECT_EQ(c.options.size, 2);
    EXPECT_TRUE(c.options.graticule);
    // The lower ends, 1 fps and 1 ms, where 0 is refused for both.
    EXPECT_EQ(parseCommand(words("--video a.mp4 --fps 1 --persistence 1")).action, Action::Render);
    // Only the end of the whole path decides: a dot in a directory's name does no harm, and a
    // directory ending in .mkv does not make its file a video. A bare ".mp4" counts, with nothing
    // before the dot.
    const struct {
        const char* path;
        VideoContainer container;
    } rows[] = {{"a.mp4", VideoContainer::Mp4}, {"dir.x/A.Mkv", VideoContainer::Mkv}, {".mp4", VideoContainer::Mp4},
                {"a.mp4.part", VideoContainer::None}, {"a.mov", VideoContainer::None}, {"x.mkv/a", VideoContainer::None}};
    for (const auto& r : rows) EXPECT_EQ(videoContainerOf(r.path), r.container) << r.path;
}
