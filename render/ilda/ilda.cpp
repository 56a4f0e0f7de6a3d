/*
 * Writes a path of stereo samples as ILDA frames through a raw pointer into a vector grown
 * beforehand and trimmed afterwards. makeIldaEncoding sets the totals, encodeIldaSamples takes
 * consecutive blocks and finishIlda appends the closing header. For each block, encodeIldaSamples
 * works out how many points can be completed, then alternates between putHeader at a frame's start
 * and putRun for the points up to the frame's end or the block's. The path cursor in IldaEncoding
 * carries the position from block to block, so a frame may span several calls.
 */
#include "render/ilda/ilda.h"

#include "core/figure.h"
#include "laser/points/colour.h"
#include "laser/points/path_points.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Names end at the first zero byte or after 8.
constexpr char kName[8] = {'z', 'e', 'f', 'o', 0, 0, 0, 0};

std::uint8_t* put16(std::uint8_t* p, std::int64_t v) {
    p[0] = static_cast<std::uint8_t>((v >> 8) & 0xff);
    p[1] = static_cast<std::uint8_t>(v & 0xff);
    return p + 2;
}

// `p` needs ILDA_HEADER_BYTES of room, and the pointer returned is just past them. The innermost
// put16 runs first, so records, number and frames land in that order.
std::uint8_t* putHeader(const IldaEncoding& e, std::int64_t records, std::int64_t number, std::uint8_t* p) {
    const std::uint8_t fixed[8] = {'I', 'L', 'D', 'A', 0, 0, 0, static_cast<std::uint8_t>(e.settings.format)};
    std::memcpy(p, fixed, 8);
    std::memcpy(p + 8, kName, 8);   // the frame's name
    std::memcpy(p + 16, kName, 8);  // the company's
    p = put16(put16(put16(p + 24, records), number), e.frames);
    p[0] = 0;  // projector
    p[1] = 0;
    return p + 2;
}

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The colour's bytes as they follow the status byte.
struct RecordTail {
    std::uint8_t bytes[3];
};

template <int kFormat>
std::uint8_t* putRecord(double x, double y, std::uint8_t status, RecordTail tail, std::uint8_t* p) {
    // Off the screen, or not a number, the beam is dark, as in the picture.
    if (!pathOnScreen(x, y)) status |= ILDA_BLANKED;
    // x takes the high half and y the low one, so a single swap puts both big-endian. The unsigned
    // 16-bit cast stops a negative y from spreading its sign bits over x: x = 1, y = -1 gives
    // 7fff8001.
    const std::uint32_t xy = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(pathCoordinate(x))) << 16) |
                             static_cast<std::uint16_t>(pathCoordinate(y));
    const std::uint32_t bigEndian = kLittleEndian ? __builtin_bswap32(xy) : xy;
    std::memcpy(p, &bigEndian, 4);
    p[4] = status;
    p[5] = tail.bytes[0];
    if constexpr (kFormat == ILDA_FORMAT_INDEXED) return p + 6;
    p[6] = tail.bytes[1];
    p[7] = tail.bytes[2];
    return p + 8;
}

// The points up to `until`, all in the current frame, with their samples at hand: `samples` from
// sample `first` on. What the loop reads is copied first: the bytes it writes could otherwise be
// any of it.
template <int kFormat>
std::uint8_t* putRun(IldaEncoding& e, const float* samples, std::int64_t first, std::int64_t until, std::uint8_t* p) {
    const std::int64_t frameEnd = e.frameEnd;
    const IldaColour& c = e.settings.colour;
    // Either the palette index, whose two zeros are never written, or the colour as blue, green,
    // red.
    const RecordTail tail = kFormat == ILDA_FORMAT_INDEXED ? RecordTail{{e.colourByte, 0, 0}} : RecordTail{{c[2], c[1], c[0]}};
    forEachPathPoint(e.path, samples, first, until, [&](std::int64_t j, double x, double y) {
        // The show starts dark, so nothing is drawn on the way to its first point.
        const std::uint8_t status = (j + 1 == frameEnd ? ILDA_LAST_POINT : 0) | (j == 0 ? ILDA_BLANKED : 0);
        p = putRecord<kFormat>(x, y, status, tail, p);
    });
    return p;
}

} // namespace

const IldaColour DEFAULT_ILDA_COLOUR = defaultLaserColour();

// From red through yellow, green, cyan, blue and magenta to white and back towards red.
const IldaColour ILDA_PALETTE[64] = {
    {255, 0, 0},     {255, 16, 0},    {255, 32, 0},    {255, 48, 0},    {255, 64, 0},    {255, 80, 0},
    {255, 96, 0},    {255, 112, 0},   {255, 128, 0},   {255, 144, 0},   {255, 160, 0},   {255, 176, 0},
    {255, 192, 0},   {255, 208, 0},   {255, 224, 0},   {255, 240, 0},   {255, 255, 0},   {224, 255, 0},
    {192, 255, 0},   {160, 255, 0},   {128, 255, 0},   {96, 255, 0},    {64, 255, 0},    {32, 255, 0},
    {0, 255, 0},     {0, 255, 36},    {0, 255, 73},    {0, 255, 109},   {0, 255, 146},   {0, 255, 182},
    {0, 255, 219},   {0, 255, 255},   {0, 227, 255},   {0, 198, 255},   {0, 170, 255},   {0, 142, 255},
    {0, 113, 255},   {0, 85, 255},    {0, 56, 255},    {0, 28, 255},    {0, 0, 255},     {32, 0, 255},
    {64, 0, 255},    {96, 0, 255},    {128, 0, 255},   {160, 0, 255},   {192, 0, 255},   {224, 0, 255},
    {255, 0, 255},   {255, 32, 255},  {255, 64, 255},  {255, 96, 255},  {255, 128, 255}, {255, 160, 255},
    {255, 192, 255}, {255, 224, 255}, {255, 255, 255}, {255, 224, 224}, {255, 192, 192}, {255, 160, 160},
    {255, 128, 128}, {255, 96, 96},   {255, 64, 64},   {255, 32, 32},
};

std::string ildaColourText(const IldaColour& colour) { return laserColourText(colour); }

int ildaRecordBytes(int format) { return format == ILDA_FORMAT_INDEXED ? 6 : 8; }

// The smallest squared distance over the three channels wins. The strict < keeps the earlier entry
// on a tie: black is 65025 away from entries 0, 24 and 40 and gets 0.
int ildaPaletteIndex(const IldaColour& colour) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 64; ++i) {
        long d = 0;
        for (int c = 0; c < 3; ++c) {
            const long step = static_cast<long>(colour[c]) - ILDA_PALETTE[i][c];
            d += step * step;
        }
        if (bestDistance < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

std::int64_t ildaPointCount(std::int64_t samples, int pps) {
    return pathPointsReady(samples, pps, SAMPLE_RATE);
}

// The last point's frame number plus one: 30000 points at 30000 pps and 30 fps give 29999 x 30 /
// 30000 = 29, so 30 frames.
std::int64_t ildaFrameCount(std::int64_t samples, int fps, int pps) {
    const std::int64_t points = ildaPointCount(samples, pps);
    return points < 1 ? 0 : (points - 1) * fps / pps + 1;
}

// k x pps / fps rounded up: at 1000 pps and 7 fps frame 1 starts at point 143, since point 142
// still comes before 1/7 s.
std::int64_t ildaFrameStart(std::int64_t k, int fps, int pps) { return (k * pps + fps - 1) / fps; }

std::int16_t ildaCoordinate(double value) { return pathCoordinate(value); }

// `samples` is the count for the whole show: with fewer delivered, the last frame's header would
// announce points that don't follow, and points beyond it are not written.
IldaEncoding makeIldaEncoding(const IldaSettings& settings, std::int64_t samples) {
    IldaEncoding e;
    e.settings = settings;
    e.path = makePathCursor(settings.pps, SAMPLE_RATE);
    e.points = ildaPointCount(samples, settings.pps);
    e.frames = ildaFrameCount(samples, settings.fps, settings.pps);
    e.colourByte = static_cast<std::uint8_t>(ildaPaletteIndex(settings.colour));
    return e;
}

void encodeIldaSamples(IldaEncoding& e, const float* samples, std::int64_t count, std::vector<std::uint8_t>& out) {
    if (count <= 0) return;
    const std::int64_t first = e.path.taken, end = first + count;
    const int pps = e.settings.pps;
    // Every point up to the last sample's time has both samples around it.
    const std::int64_t ready = std::min(e.points, pathPointsReady(end, pps, SAMPLE_RATE));
    // Room for those points, and a header for each frame they start.
    const std::int64_t most = std::max<std::int64_t>(ready - e.path.point, 0);
    // An upper bound, trimmed below: 1600 samples from the start at 30000 pps complete 1000
    // points, so true colour takes 8000 bytes, and 30 fps adds 1000 x 30 / 30000 + 2 = 3 headers.
    const std::size_t size = out.size();
    out.resize(size + static_cast<std::size_t>(most * ildaRecordBytes(e.settings.format) +
                                               (most * e.settings.fps / pps + 2) * ILDA_HEADER_BYTES));
    std::uint8_t* p = out.data() + size;
    while (e.path.point < ready) {
        // A block that resumes in the middle of a frame matches neither test, so that frame's
        // header isn't repeated.
        if (e.path.point == e.frameEnd || e.path.point == 0) {
            if (e.path.point != 0) ++e.frame;
            const std::int64_t start = e.path.point;
            e.frameEnd = std::min(ildaFrameStart(e.frame + 1, e.settings.fps, pps), e.points);
            p = putHeader(e, e.frameEnd - start, e.frame, p);
        }
        const std::int64_t until = std::min(ready, e.frameEnd);
        p = e.settings.format == ILDA_FORMAT_INDEXED ? putRun<ILDA_FORMAT_INDEXED>(e, samples, first, until, p)
                                                     : putRun<ILDA_FORMAT_TRUE>(e, samples, first, until, p);
    }
    // Without this the unused part of the estimate would stay in the output as zero bytes.
    out.resize(static_cast<std::size_t>(p - out.data()));
    // Comes last because the runs above need the cursor as the previous block left it: a point can
    // lie between that block's last sample and this one's first.
    takePathSamples(e.path, samples, count);
}

void finishIlda(const IldaEncoding& e, std::vector<std::uint8_t>& out) {
    const std::size_t size = out.size();
    out.resize(size + ILDA_HEADER_BYTES);
    putHeader(e, 0, 0, out.data() + size);
}

std::vector<std::uint8_t> ildaBytes(const IldaSettings& settings, const float* samples, std::int64_t count) {
    IldaEncoding e = makeIldaEncoding(settings, count);
    std::vector<std::uint8_t> out;
    encodeIldaSamples(e, samples, count, out);
    finishIlda(e, out);
    return out;
}
