/*
 * Encodes short runs of stereo samples as ILDA frames and reads the bytes back with a small
 * independent parser, so a mistake in the encoder can't hide behind the same mistake in the
 * reader. Most tests go from circle() or hand-made samples through ildaBytes to readIlda, and then
 * check the sections and their points. The parser reports malformed bytes as test failures and
 * returns what it has, so callers check the number of sections before they index them. The
 * remaining tests cover encoding in pieces, the carrier warning and writing to a full device.
 */
#include "render/ilda/ilda.h"
#include "render/ilda/ildafile.h"
#include "tests/render/ilda/ilda_settings.h"

#include "core/figure.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The tests' own reader, by the format's byte layout: sections of a 32-byte header and records.
struct Point {
    // x and y are signed 16-bit values. status holds the last-point and blanking bits together, so
    // tests for one of them have to mask out the other.
    int x, y, status;
    IldaColour colour;  // format 5's, or the palette index in colour[0] for format 1
};

// format and projector start at -1, which no byte of a header can give, so a field that was not
// read can't pass for a real 0.
struct Section {
    int format = -1, records = 0, number = 0, total = 0, projector = -1;
    std::string name, company;
    std::vector<Point> points;
};

int be16(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }
// The step through 16 bits brings back the sign: the bytes 0x80 0x01 are 32769 as a plain number
// and -32767 as a coordinate.
int signed16(const std::uint8_t* p) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(be16(p))); }

// Names are 8 bytes filled up with zeros. One that uses all 8 has no zero to find, and substr then
// keeps the whole field.
std::string field(const std::uint8_t* p) {
    const std::string s(reinterpret_cast<const char*>(p), 8);
    return s.substr(0, s.find('\0'));
}

// Every section up to and including the end header; fails the test on anything malformed.
std::vector<Section> readIlda(const std::vector<std::uint8_t>& bytes) {
    std::vector<Section> out;
    std::size_t pos = 0;
    while (true) {
        // Checked before any byte of the header is read. Running out here means that no section
        // with zero records came, since that is the only proper way out of the loop.
        if (pos + 32 > bytes.size()) {
            ADD_FAILURE() << "no end header";
            return out;
        }
        const std::uint8_t* h = bytes.data() + pos;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 4), "ILDA") << "at " << pos;
        // The four bytes are joined with OR, so one comparison fails if any of them is not zero.
        EXPECT_EQ(h[4] | h[5] | h[6] | h[31], 0) << "reserved bytes at " << pos;
        Section s;
        s.format = h[7];
        s.name = field(h + 8);
        s.company = field(h + 16);
        s.records = be16(h + 24);
        s.number = be16(h + 26);
        s.total = be16(h + 28);
        s.projector = h[30];
        pos += 32;
        // Both formats begin with x, y and the status in 5 bytes. Format 1 adds one palette index,
        // format 5 three colour bytes.
        const std::size_t size = s.format == 1 ? 6 : 8;
        if (s.format != 1 && s.format != 5) {
            ADD_FAILURE() << "format " << s.format;
            return out;
        }
        // The record count comes from the bytes themselves, so it is held against what is left
        // before the loop trusts it to move the pointer.
        if (pos + size * s.records > bytes.size()) {
            ADD_FAILURE() << "records past the end";
            return out;
        }
        for (int i = 0; i < s.records; ++i, pos += size) {
            const std::uint8_t* r = bytes.data() + pos;
            Point p{signed16(r), signed16(r + 2), r[4], {}};
            // Format 5 stores blue, green, red; reading the bytes backwards gives the red, green,
            // blue order of IldaColour.
            p.colour = s.format == 1 ? IldaColour{r[5], 0, 0} : IldaColour{r[7], r[6], r[5]};
            s.points.push_back(p);
        }
        out.push_back(s);
        // The end header is a section like the others but without records. It is already in `out`
        // here, so a file of n frames comes back as n + 1 sections.
        if (s.records == 0) break;
    }
    EXPECT_EQ(pos, bytes.size()) << "bytes after the end header";
    return out;
}

// A circle of radius r turning `turns` times over `frames` samples.
std::vector<float> circle(std::int64_t frames, double r = 0.5, double turns = 3.0) {
    // Left and right alternate, cosine and sine, so the result holds 2 x frames floats. The
    // default radius of 0.5 stays on the screen, and no point is dark for being outside it.
    std::vector<float> s;
    for (std::int64_t i = 0; i < frames; ++i) {
        const double a = 2 * M_PI * turns * static_cast<double>(i) / static_cast<double>(frames);
        s.push_back(static_cast<float>(r * std::cos(a)));
        s.push_back(static_cast<float>(r * std::sin(a)));
    }
    return s;
}

} // namespace

// The frames and their headers for rates and lengths that divide evenly and that do not.
TEST(Ilda, FramesPointsAndHeaders) {
    const struct {
        int format, fps, pps;
        std::int64_t samples;
        // Points run from the first sample to the last and not beyond: floor((samples - 1) x pps /
        // 48000) + 1 of them. For 1601 samples at 30000 that is 1000 + 1, and the extra point
        // opens a second frame; for 1600 it is 999 + 1, just one full frame.
        std::vector<int> records;  // each frame's, in order
    } rows[] = {
        {5, 30, 30000, 48000, std::vector<int>(30, 1000)},
        {1, 30, 30000, 48000, std::vector<int>(30, 1000)},
        {5, 30, 30000, 1, {1}},                  // one sample, one point
        {5, 30, 30000, 1601, {1000, 1}},         // the next frame's first point at its last sample
        {5, 30, 30000, 1600, {1000}},            // ... and one sample short of it
        {5, 7, 1000, 48000, {143, 143, 143, 143, 143, 143, 142}},  // ceil(k x 1000 / 7)
        {5, 1000, 1000, 480, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {1, 2, 100000, 96000, {50000, 50000, 50000, 49998}},  // the last point at 95999 / 48000 s
        {5, 30, 44100, 4800, {1470, 1470, 1470}},
        {5, 30, 44100, 4801, {1470, 1470, 1470, 1}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "format " << r.format << ", " << r.fps << " fps, " << r.pps << " pps, "
                                        << r.samples << " samples");
        const std::vector<int>& want = r.records;
        const std::vector<float> samples = circle(r.samples);
        const std::vector<Section> file = readIlda(ildaBytes(settingsOf(r.format, r.fps, r.pps), samples.data(), r.samples));
        ASSERT_EQ(file.size(), want.size() + 1);
        // The count worked out beforehand must agree with the frames written, because each header,
        // the first included, carries the total.
        EXPECT_EQ(ildaFrameCount(r.samples, r.fps, r.pps), static_cast<std::int64_t>(want.size()));
        for (std::size_t k = 0; k < file.size(); ++k) {
            const Section& s = file[k];
            const bool end = k == want.size();
            SCOPED_TRACE(end ? std::string("end header") : "frame " + std::to_string(k));
            EXPECT_EQ(s.format, r.format);
            EXPECT_EQ(s.name, "zefo");
            EXPECT_EQ(s.company, "zefo");
            EXPECT_EQ(s.records, end ? 0 : want[k]);
            EXPECT_EQ(s.number, end ? 0 : static_cast<int>(k));
            EXPECT_EQ(s.total, static_cast<int>(want.size()));
            EXPECT_EQ(s.projector, 0);
            // The last point of each frame, and only it, is marked; only the show's first is dark.
            for (std::size_t i = 0; i < s.points.size(); ++i)
                EXPECT_EQ(s.points[i].status,
                          (i + 1 == s.points.size() ? ILDA_LAST_POINT : 0) | (k == 0 && i == 0 ? ILDA_BLANKED : 0))
                    << "point " << i;
        }
    }
}

TEST(Ilda, ColourInEveryPoint) {
    // For format 1 the expected colour is the palette index in the first place and two zeros, as
    // the reader stores it. Format 5 has to give the colour back unchanged.
    const struct {
        int format;
        IldaColour colour, want;
    } rows[] = {
        {5, DEFAULT_ILDA_COLOUR, {82, 255, 97}},  // the scope's green
        {5, {1, 2, 3}, {1, 2, 3}},
        {1, {255, 0, 0}, {0, 0, 0}},
        {1, {0, 255, 0}, {24, 0, 0}},
        {1, {255, 255, 255}, {56, 0, 0}},
        {1, DEFAULT_ILDA_COLOUR, {27, 0, 0}},  // (0, 255, 109), the nearest
    };
    const std::vector<float> samples = circle(4800);
    for (const auto& r : rows) {
        SCOPED_TRACE(ildaColourText(r.colour));
        const std::vector<Section> file = readIlda(ildaBytes(settingsOf(r.format, 30, 30000, r.colour), samples.data(), 4800));
        // 4800 samples are a tenth of a second, which makes three frames at 30 a second, plus the
        // end header.
        ASSERT_EQ(file.size(), 4u);
        for (const Section& s : file)
            for (const Point& p : s.points) ASSERT_EQ(p.colour, r.want);
    }
    // Every entry of the palette picks itself.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(ildaPaletteIndex(ILDA_PALETTE[i]), i);
}

TEST(Ilda, CoordinatesFullScaleAndYUp) {
    // Full scale is 32767 on both sides, so -32768 doesn't occur. Halves round away from zero: 0.5
    // x 32767 = 16383.5 gives 16384. Values past full scale are clamped, and NaN becomes 0.
    const struct {
        double value;
        int want;
    } rows[] = {{0.0, 0}, {1.0, 32767}, {-1.0, -32767}, {0.5, 16384}, {-0.5, -16384}, {1e-5, 0},
                {2.0, 32767}, {-7.0, -32767}, {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 32767}};
    for (const auto& r : rows) EXPECT_EQ(ildaCoordinate(r.value), r.want) << r.value;

    // Up on the scope is up on the laser: the right channel's sign is Y's, the left's X's.
    const float samples[] = {0.f, 0.f, 0.25f, 0.75f, -0.5f, -1.f, 1.5f, 0.f, NAN, 0.f, 0.f, 0.f};
    // One frame a second at 48000 points puts each point exactly on a sample, so the coordinates
    // can be compared without any interpolation.
    const std::vector<Section> file = readIlda(ildaBytes(settingsOf(5, 1, 48000), samples, 6));
    ASSERT_EQ(file.size(), 2u);
    ASSERT_EQ(file[0].points.size(), 6u);
    // 0.25 x 32767 = 8191.75 rounds to 8192. A sample at exactly -1 is still on the screen and
    // lit, while 1.5 is clamped and dark. The first point is dark only because it opens the show.
    const struct {
        int x, y, status;
    } want[] = {{0, 0, ILDA_BLANKED}, {8192, 24575, 0}, {-16384, -32767, 0}, {32767, 0, ILDA_BLANKED},
                {0, 0, ILDA_BLANKED}, {0, 0, 0}};
    for (int k = 0; k < 6; ++k) {
        const Point& p = file[0].points[k];
        EXPECT_EQ(p.x, want[k].x) << k;
        EXPECT_EQ(p.y, want[k].y) << k;
        // Off the screen and not a number are dark, as the picture shows them.
        EXPECT_EQ(p.status & ILDA_BLANKED, want[k].status) << k;
    }
}

// Points between samples lie on the straight line joining them.
TEST(Ilda, PointsBetweenSamplesAreOnTheLine) {
    const int pps = 32000;  // a point every 1.5 samples
    // Left is a straight line and right a parabola. The divisors are powers of two, so the floats
    // hold these values exactly and the results can be compared for equality.
    std::vector<float> samples;
    for (int i = 0; i < 480; ++i) {
        samples.push_back(static_cast<float>(i) / 1024.f);
        samples.push_back(-static_cast<float>(i * i) / 262144.f);
    }
    const std::vector<Section> file = readIlda(ildaBytes(settingsOf(5, 100, pps), samples.data(), 480));
    ASSERT_EQ(file.size(), 2u);
    ASSERT_EQ(file[0].points.size(), 320u);
    for (int j = 0; j < 320; ++j) {
        const double at = j * 1.5;
        // Neighbouring squares n² and (n + 1)² differ by 2n + 1, which gives the line between
        // them. At 1.5 that is 1 + 0.5 x 3 = 2.5, halfway between 1 and 4, where the curve itself
        // would give 2.25.
        const double y = -(std::floor(at) * std::floor(at) + (at - std::floor(at)) * (2 * std::floor(at) + 1)) / 262144.0;
        EXPECT_EQ(file[0].points[j].x, std::lround(at / 1024.0 * 32767)) << j;
        EXPECT_EQ(file[0].points[j].y, std::lround(y * 32767)) << j;
    }
}

// Samples given a buffer at a time, in any sizes, make the same file as all at once.
TEST(Ilda, BufferByBufferIsTheWholeFile) {
    // 9001 is a multiple of none of the buffer sizes below except 1, so the last buffer is a short
    // one.
    const std::int64_t frames = 9001;
    const std::vector<float> samples = circle(frames, 0.9, 17.0);
    // At 1000 a point falls on every 48th sample, so many small buffers yield none; at 100000
    // there are about two points to a sample.
    for (int pps : {1000, 30000, 44100, 100000}) {
        const IldaSettings s = settingsOf(5, 24, pps);
        const std::vector<std::uint8_t> whole = ildaBytes(s, samples.data(), frames);
        for (std::int64_t size : {1, 2, 3, 511, 512, 4000}) {
            // The length has to be known at the start, since the headers give the total number of
            // frames. The encoding then carries its place from buffer to buffer, and points that
            // lie between two buffers come out the same.
            IldaEncoding e = makeIldaEncoding(s, frames);
            std::vector<std::uint8_t> out;
            for (std::int64_t first = 0; first < frames; first += size)
                encodeIldaSamples(e, samples.data() + first * 2, std::min(size, frames - first), out);
            finishIlda(e, out);
            EXPECT_EQ(out, whole) << pps << " pps, " << size << " a buffer";
        }
    }
}

TEST(Ilda, CarrierWarning) {
    EXPECT_EQ(ildaCarrierWarning(30000, ZEFO50_CARRIER_HZ), "");
    // 30000 / 300 is exactly 100 points a turn, the first value that needs no warning.
    EXPECT_EQ(ildaCarrierWarning(30000, 300.f), "");
    EXPECT_EQ(ildaCarrierWarning(30000, ZEFO1000_CARRIER_HZ),
              "warning: at 30000 points a second the 1000 Hz carrier has 30 points a turn: galvanometers will "
              "round the figure (about 100 or more keep it)");
    EXPECT_NE(ildaCarrierWarning(1000, 12345.5f).find("the 12345.5 Hz carrier has 0.081 points a turn"), std::string::npos);
}

TEST(IldaFile, AFullDiskIsAnError) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // This device can be opened like a file, but each write to it fails with ENOSPC.
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::int64_t frames = 64 * BUFFER_SIZE;
    const std::vector<float> samples = circle(frames);
    IldaWriter w;
    w.open(fd, "full.ild", IldaSettings(), frames);
    std::string error;
    bool ok = true;
    for (std::int64_t first = 0; ok && first < frames; first += BUFFER_SIZE)
        ok = w.write(samples.data() + first * 2, BUFFER_SIZE, error);
    // The error may come from a write or, if bytes were still held back, only from close. The test
    // accepts either, and doesn't call close after a failed write, so the first error text is
    // kept.
    if (ok) ok = w.close(error);
    close(fd);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, std::string("full.ild: cannot write: ") + std::strerror(ENOSPC));
}
