// The ILDA file's options on zefo-render's command line, and the file as the job writes it.
#include "render/ilda/ilda.h"
#include "render/ilda/ildafile.h"
#include "render/ilda_options.h"
#include "render/job.h"
#include "tests/render/ilda/ilda_settings.h"

#include "core/figure.h"
#include "tests/render/file_limit.h"
#include "tests/render/temp_dir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads in binary mode so that no byte is translated on the way in. A file that cannot be opened
// gives an empty vector rather than an error, so a missing file shows up as a mismatch in the
// comparison that uses it.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(Ilda, OptionsAndTheirLimits) {
    const struct {
        const char *name, *value, *error;  // error's start, or "" when taken
    } rows[] = {
        {"--ilda-format", "1", ""},
        {"--ilda-format", "5", ""},
        {"--ilda-format", "0", "--ilda-format '0': 1 (the 64-colour palette) or 5 (true colour) expected"},
        {"--ilda-format", "05", "--ilda-format '05'"},
        {"--ilda-fps", "1000", ""},
        {"--ilda-fps", "1001", "--ilda-fps '1001': a whole number of frames a second from 1 to 1000 expected"},
        {"--ilda-pps", "1000", ""},
        {"--ilda-pps", "100001", "--ilda-pps '100001': a whole number of points a second from 1000 to 100000 expected"},
        {"--ilda-pps", "-5", "--ilda-pps '-5'"},
        {"--ilda-colour", "A0b1C2", ""},
        {"--ilda-colour", "#a0b1c2", "--ilda-colour '#a0b1c2': six hex digits RRGGBB expected, as 52ff61"},
        {"--ilda-colour", "a0b1c", "--ilda-colour 'a0b1c'"},
        {"--ilda-colour", "a0b1c2d", "--ilda-colour 'a0b1c2d': six hex digits RRGGBB expected"},
        {"--ilda-colour", "0a0b1c2", "--ilda-colour '0a0b1c2'"},  // the same number, a digit too many
        {"--ilda-colour", "a0b1c2ff", "--ilda-colour 'a0b1c2ff'"},  // with an alpha
        {"--ilda-colour", "a0b1c2 ", "--ilda-colour 'a0b1c2 '"},
    };
    for (const auto& r : rows) {
        IldaSettings s;
        const std::string error = parseIldaOption(r.name, r.value, s);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. An empty prefix matches any text, which is why the next check is needed: it ties
        // an empty error to the rows that expect success.
        EXPECT_EQ(error.rfind(r.error, 0), 0u) << r.name << " " << r.value << ": " << error;
        EXPECT_EQ(error.empty(), *r.error == '\0') << error;
    }
    IldaSettings s;
    ASSERT_EQ(parseIldaOption("--ilda-colour", "A0b1C2", s), "");
    // Both letter cases are read, and the pairs land in the order red, green, blue.
    EXPECT_EQ(s.colour, (IldaColour{0xa0, 0xb1, 0xc2}));

    // The limits worked out: 65535 frames / 30 = 2184.5 s still fits, while 2184.52 s is 65535.6
    // frames and rounds past the top. 1e-5 s is 0.48 of a sample at 48000 a second, so nothing is
    // left to draw. 100000 points a second make 50000 points a frame at 2 fps, but 100000 at 1
    // fps, over 65535.
    const struct {
        int fps, pps;
        double seconds;
        const char* error;
    } lengths[] = {
        {30, 30000, 1, ""},
        {30, 30000, 2184.5, ""},  // 65535 frames
        {30, 30000, 2184.52, "--seconds 'S': an ILDA file holds at most 65535 frames, 2184.5 s at 30 frames a second"},
        {30, 30000, 1e12, "--seconds 'S'"},
        {30, 30000, 1e-5, "--seconds 'S': shorter than a sample: no point for the ILDA file"},
        {2, 100000, 1, ""},
        {1, 100000, 1, "--ilda-fps '1': at 100000 points a second a frame would hold over 65535 points; 2 frames"},
    };
    for (const auto& r : lengths) {
        // The last argument is the length as the user typed it, passed beside the number so that
        // the message can quote it; the "S" turns up in the expected texts.
        const std::string error = ildaLengthError(settingsOf(5, r.fps, r.pps), r.seconds, "S");
        EXPECT_EQ(error.rfind(r.error, 0), 0u) << r.seconds << ": " << error;
        EXPECT_EQ(error.empty(), *r.error == '\0') << error;
    }
}

// The file from the job: the WAV's samples at the point rate, and nothing left when it fails.
TEST(IldaJob, PointsAreTheWavsSamplesAtThePointRate) {
    TempDir dir;
    RenderOptions o;
    o.carrierHz = 1000.f;
    o.param1 = 0.6f;
    o.seconds = 0.25;
    o.wavPath = dir.file("o.wav");
    o.ildaPath = dir.file("o.ild");
    o.ilda = settingsOf(5, 25, 44100);
    std::vector<std::string> notes;
    JobHooks hooks;
    hooks.note = [&](const std::string& line) { notes.push_back(line); };
    std::string error;
    ASSERT_EQ(runRender(o, hooks, error), JobResult::Done) << error;
    // Comparing the whole list demands exactly one note, the carrier warning, and nothing besides.
    EXPECT_EQ(notes, std::vector<std::string>{ildaCarrierWarning(44100, 1000.f)});

    SF_INFO info{};
    SNDFILE* in = sf_open(o.wavPath.c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr);
    // Two floats a frame, since libsndfile's readf calls count in frames, not in single values; a
    // buffer of info.frames floats would be overrun by a stereo file.
    std::vector<float> wav(static_cast<std::size_t>(info.frames) * 2);
    ASSERT_EQ(sf_readf_float(in, wav.data(), info.frames), info.frames);
    sf_close(in);
    // The expected bytes are built from the samples read back out of the WAV, so both outputs of
    // one render are held against each other.
    EXPECT_EQ(fileBytes(o.ildaPath), ildaBytes(o.ilda, wav.data(), info.frames));
}

TEST(IldaJob, AFailedOrStoppedRenderLeavesNothing) {
    // A file size limit stands in for a full disk.
    TempDir dir;
    RenderOptions o;
    o.seconds = 2;
    o.ildaPath = dir.file("o.ild");
    std::string error;
    // Declared outside the block so that it outlives the limit, whose scope must end before the
    // second render below.
    JobResult result = JobResult::Done;
    {
        FileSizeLimit limit(65536);
        ASSERT_TRUE(limit.set);
        result = runRender(o, {}, error);
    }
    EXPECT_EQ(result, JobResult::Failed);
    EXPECT_EQ(error, o.ildaPath + ": cannot write: " + std::strerror(EFBIG));
    // An empty directory rules out a partial file under a temporary name as well as one under the
    // final name.
    EXPECT_TRUE(dir.names().empty());

    // Stopped once every sample is in: the end header is not yet written, nor the file.
    bool rendered = false;
    JobHooks hooks;
    // Turns true only on the report where done equals total, so the stop asked for by the next
    // hook cannot come before the last sample.
    hooks.progress = [&](std::int64_t done, std::int64_t total) { rendered = done == total; };
    hooks.stopped = [&] { return rendered; };
    EXPECT_EQ(runRender(o, hooks, error), JobResult::Stopped);
    EXPECT_TRUE(rendered);
    EXPECT_TRUE(dir.names().empty());
}
