// The ILDA Image Data Transfer Format (revision 011) from the render's samples: frames of points
// at a point rate, each point the path at its time, linearly between the two samples around it,
// as the picture joins them. Plain bytes, big-endian; no file here, so it is tested as bytes.
#pragma once

#include "laser/points/colour.h"
#include "laser/points/path_points.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr int ILDA_HEADER_BYTES = 32;
constexpr int ILDA_FORMAT_INDEXED = 1;    // 2D, a colour from the standard 64-colour palette
constexpr int ILDA_FORMAT_TRUE = 5;       // 2D, red, green and blue
constexpr std::uint8_t ILDA_LAST_POINT = 0x80;
constexpr std::uint8_t ILDA_BLANKED = 0x40;
constexpr int ILDA_MAX_RECORDS = 65535;   // points a frame, and frames a file: 16-bit fields
constexpr int ILDA_FULL_SCALE = PATH_FULL_SCALE;
constexpr int DEFAULT_ILDA_FPS = 30;
constexpr int MAX_ILDA_FPS = 1000;
constexpr int DEFAULT_ILDA_PPS = DEFAULT_PATH_PPS;
constexpr int MIN_ILDA_PPS = MIN_PATH_PPS;
constexpr int MAX_ILDA_PPS = MAX_PATH_PPS;

using IldaColour = LaserColour;
// The scope's trace at full light.
extern const IldaColour DEFAULT_ILDA_COLOUR;

struct IldaSettings {
    int format = ILDA_FORMAT_TRUE;
    int fps = DEFAULT_ILDA_FPS;
    int pps = DEFAULT_ILDA_PPS;
    IldaColour colour = DEFAULT_ILDA_COLOUR;
};

// Bytes a point takes in `format` (1 or 5).
int ildaRecordBytes(int format);
// "52ff61"
std::string ildaColourText(const IldaColour& colour);
// The standard palette's entry nearest to `colour`.
int ildaPaletteIndex(const IldaColour& colour);
extern const IldaColour ILDA_PALETTE[64];

// Point j is the path at time j / pps, sample position j x 48000 / pps = below + over / pps:
// sample `below` plus over x (1 / pps) of the step to the next, in doubles. A show of `samples`
// samples holds every point up to the last sample's time, and every frame that holds a point.
std::int64_t ildaPointCount(std::int64_t samples, int pps);
std::int64_t ildaFrameCount(std::int64_t samples, int fps, int pps);
// Frame k holds the points of times from k / fps up to (k + 1) / fps: its first one.
std::int64_t ildaFrameStart(std::int64_t k, int fps, int pps);

// Sample values to a coordinate: full scale to +-32767, Y up as the scope draws it; beyond full
// scale at the edge, not a number at the centre (both drawn dark).
std::int16_t ildaCoordinate(double value);

struct IldaEncoding {
    IldaSettings settings;
    std::int64_t points = 0, frames = 0;  // in all
    PathCursor path;                      // the next point to encode, and its samples
    std::int64_t frame = 0;               // the frame the next point is in
    std::int64_t frameEnd = 0;            // the first point after that frame
    std::uint8_t colourByte = 0;          // format 1's palette index
};

IldaEncoding makeIldaEncoding(const IldaSettings& settings, std::int64_t samples);
// Takes the next `count` interleaved stereo samples and appends the bytes they complete.
void encodeIldaSamples(IldaEncoding& e, const float* samples, std::int64_t count, std::vector<std::uint8_t>& out);
// After the last sample: the end header.
void finishIlda(const IldaEncoding& e, std::vector<std::uint8_t>& out);

// The whole file from all the samples at once.
std::vector<std::uint8_t> ildaBytes(const IldaSettings& settings, const float* samples, std::int64_t count);
