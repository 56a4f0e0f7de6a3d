/*
 * Turns interleaved stereo samples into ILDA bytes appended to a vector, block by block.
 * makeIldaEncoding fixes the totals from the sample count, encodeIldaSamples takes the blocks in
 * order and finishIlda closes the stream; ildaBytes does all three at once. Between blocks
 * IldaEncoding keeps the next point's sample position, the last sample taken and where the current
 * frame ends. putPoint writes a header when a point opens a frame, and that header states its
 * record count before the records exist, so the totals must be right from the start.
 */
#include "ilda.h"

#include "beam.h"
#include "figure.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

std::uint8_t channelByte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); }

// Names end at the first zero byte or after 8.
constexpr char kName[8] = {'z', 'e', 'f', 'o', 0, 0, 0, 0};

// High byte first. Bits above the low 16 are dropped, so a count of 65536 would go out as 0.
void put16(std::vector<std::uint8_t>& out, std::int64_t v) {
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
}

void putHeader(const IldaEncoding& e, std::int64_t records, std::int64_t number, std::vector<std::uint8_t>& out) {
    const std::uint8_t fixed[8] = {'I', 'L', 'D', 'A', 0, 0, 0, static_cast<std::uint8_t>(e.settings.format)};
    out.insert(out.end(), fixed, fixed + 8);
    out.insert(out.end(), kName, kName + 8);  // the frame's name
    out.insert(out.end(), kName, kName + 8);  // the company's
    put16(out, records);
    put16(out, number);
    put16(out, e.frames);
    out.push_back(0);  // projector
    out.push_back(0);
}

// The minimum cuts the last frame short at the end of the show, so its header doesn't count points
// that never come.
std::int64_t frameEndOf(const IldaEncoding& e) {
    return std::min(ildaFrameStart(e.frame + 1, e.settings.fps, e.settings.pps), e.points);
}

void putPoint(IldaEncoding& e, double x, double y, std::vector<std::uint8_t>& out) {
    // Point 0 opens frame 0 without counting up. After it the test for equality relies on each
    // frame holding a point, which fps no greater than pps ensures.
    if (e.point == e.frameEnd || e.point == 0) {
        if (e.point != 0) ++e.frame;
        const std::int64_t start = e.point;
        e.frameEnd = frameEndOf(e);
        putHeader(e, e.frameEnd - start, e.frame, out);
    }
    // Off the screen, or not a number, the beam is dark, as in the picture; and it starts dark,
    // so nothing is drawn on its way to the first point.
    std::uint8_t status = std::abs(x) <= 1.0 && std::abs(y) <= 1.0 && e.point != 0 ? 0 : ILDA_BLANKED;
    if (e.point + 1 == e.frameEnd) status |= ILDA_LAST_POINT;
    put16(out, static_cast<std::uint16_t>(ildaCoordinate(x)));
    put16(out, static_cast<std::uint16_t>(ildaCoordinate(y)));
    out.push_back(status);
    if (e.settings.format == ILDA_FORMAT_INDEXED) {
        out.push_back(e.colourByte);
    } else {
        const IldaColour& c = e.settings.colour;
        // True colour is stored blue, green, red, the reverse of IldaColour.
        out.insert(out.end(), {c[2], c[1], c[0]});
    }
    ++e.point;
}

} // namespace

const IldaColour DEFAULT_ILDA_COLOUR = {channelByte(BEAM_GREEN[0]), channelByte(BEAM_GREEN[1]), channelByte(BEAM_GREEN[2])};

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

int ildaRecordBytes(int format) { return format == ILDA_FORMAT_INDEXED ? 6 : 8; }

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

// The last sample sits at position samples - 1, and the + 1 counts point 0. With 48000 samples at
// 48000 a second and 30000 pps, 47999 x 30000 / 48000 rounds down to 29999, so there are 30000
// points.
std::int64_t ildaPointCount(std::int64_t samples, int pps) {
    return samples < 1 ? 0 : (samples - 1) * pps / SAMPLE_RATE + 1;
}

std::int64_t ildaFrameCount(std::int64_t samples, int fps, int pps) {
    const std::int64_t points = ildaPointCount(samples, pps);
    return points < 1 ? 0 : (points - 1) * fps / pps + 1;
}

std::int64_t ildaFrameStart(std::int64_t k, int fps, int pps) { return (k * pps + fps - 1) / fps; }

std::int16_t ildaCoordinate(double value) {
    // Written as a negated test so that NaN, which fails `<=`, is caught too; lround has no useful
    // result for it.
    if (!(std::abs(value) <= 1.0)) value = std::isnan(value) ? 0.0 : std::copysign(1.0, value);
    return static_cast<std::int16_t>(std::lround(value * ILDA_FULL_SCALE));
}

IldaEncoding makeIldaEncoding(const IldaSettings& settings, std::int64_t samples) {
    IldaEncoding e;
    e.settings = settings;
    e.points = ildaPointCount(samples, settings.pps);
    e.frames = ildaFrameCount(samples, settings.fps, settings.pps);
    e.colourByte = static_cast<std::uint8_t>(ildaPaletteIndex(settings.colour));
    return e;
}

void encodeIldaSamples(IldaEncoding& e, const float* samples, std::int64_t count, std::vector<std::uint8_t>& out) {
    if (count <= 0) return;
    const std::int64_t first = e.taken, end = first + count;
    const int pps = e.settings.pps;
    // Splitting the step into whole samples and a remainder over pps keeps positions exact, with
    // no rounding to pile up over a long show. At 48000 samples a second and 30000 pps the step is
    // 1 + 18000 / 30000, so points 0, 1 and 2 lie at 0, 1.6 and 3.2.
    const std::int64_t whole = SAMPLE_RATE / pps, part = SAMPLE_RATE % pps;
    out.reserve(out.size() + static_cast<std::size_t>(count * pps / SAMPLE_RATE + 2) * 8 + 2 * ILDA_HEADER_BYTES);
    // Below `first` only the sample just before this block is ever asked for, as the previous call
    // stopped at the first point that needed a sample past its end.
    auto at = [&](std::int64_t i) { return i < first ? e.held : samples + (i - first) * OUTPUT_CHANNELS; };
    // A point right on a sample needs that sample alone; one in between needs the next sample as
    // well, and waits for the next block if it isn't here yet.
    while (e.point < e.points && e.below + (e.over != 0) < end) {
        const float* a = at(e.below);
        if (e.over == 0) {
            putPoint(e, a[0], a[1], out);
        } else {
            // On the straight line between the samples around it, as the picture draws the path.
            const float* b = at(e.below + 1);
            const double t = static_cast<double>(e.over) / pps;
            putPoint(e, a[0] + (static_cast<double>(b[0]) - a[0]) * t, a[1] + (static_cast<double>(b[1]) - a[1]) * t, out);
        }
        e.below += whole;
        e.over += part;
        if (e.over >= pps) {
            e.over -= pps;
            ++e.below;
        }
    }
    // After the loop, which still reads the previous block's last sample from held.
    std::memcpy(e.held, samples + (count - 1) * OUTPUT_CHANNELS, sizeof e.held);
    e.taken = end;
}

void finishIlda(const IldaEncoding& e, std::vector<std::uint8_t>& out) { putHeader(e, 0, 0, out); }

// With a count of 0 the result is the end header alone.
std::vector<std::uint8_t> ildaBytes(const IldaSettings& settings, const float* samples, std::int64_t count) {
    IldaEncoding e = makeIldaEncoding(settings, count);
    std::vector<std::uint8_t> out;
    encodeIldaSamples(e, samples, count, out);
    finishIlda(e, out);
    return out;
}
