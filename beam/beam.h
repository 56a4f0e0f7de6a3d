// The picture an XY beam leaves on a phosphor screen: plain functions from samples to an image,
// shared by the offline renderer and the live scope so both show the same look.
//
// Screen mapping, full scale at the edges with no margin: x = -1 at the left edge, +1 at the
// right; y = +1 at the top, -1 at the bottom. Pixel (col, row) covers [col, col+1) x [row, row+1)
// in screen units, row 0 at the top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// P31 at full light: a yellowish green (red, green, blue, 0 to 1); the hottest parts of the trace
// wash towards white.
constexpr float BEAM_GREEN[3] = {0.32f, 1.f, 0.38f};

struct BeamPoint {
    float x = 0.f;
    float y = 0.f;
};

// The spot: the standard deviation of its Gaussian in pixels of the screen. 0 is the sharp beam,
// about a pixel wide; a spot narrower than MIN_BEAM_SPOT is drawn that wide, as no pixel shows finer.
constexpr float MAX_BEAM_SPOT = 16.f, MIN_BEAM_SPOT = 0.5f;
// The same figure looks alike at any size with this spot: a pixel at 640 a side, zefo-scope's
// usual window.
constexpr float BEAM_SPOT_PER_PIXEL = 1.f / 640.f;
float defaultBeamSpot(int size);

// Light accumulated per pixel, in arbitrary units, row 0 at the top.
struct BeamScreen {
    int size = 0;      // pixels a side
    float spot = 0.f;  // how drawBeam draws on it
    std::vector<float> energy;
};

BeamScreen makeBeamScreen(int size, float spot = 0.f);

// Signal coordinates to screen units (0 to size, not clamped).
inline float beamColumn(float x, int size) { return (x + 1.f) * 0.5f * static_cast<float>(size); }
inline float beamRow(float y, int size) { return (1.f - y) * 0.5f * static_cast<float>(size); }

// Adds the light of the beam moving through `frames` interleaved frames of `channels` floats
// (channel 0 is X, channel 1 is Y). Each segment between consecutive samples spreads one
// sample period's worth of energy (1.0) along its length, so slow parts glow and fast sweeps are
// dim: the screen's Gaussian spot swept along the segment, or with spot 0 a spot about a pixel
// wide (three pixels of support). Light off the screen is lost; samples that are not finite break
// the trace.
// `last`, when given, is the point the beam came from (joined to the first sample) and is left at
// the final sample, so consecutive calls draw one unbroken trace.
void drawBeam(BeamScreen& screen, const float* samples, std::size_t frames, int channels,
              BeamPoint* last);
// The same to the bit, with a spot's steps worked out in bands across `team`; before(first, end)
// and after(first, end), when given, on bands of rows before the light is added and after, in the
// same rounds of the team.
class RowTeam;
void drawBeam(BeamScreen& screen, const float* samples, std::size_t frames, int channels, BeamPoint* last,
              RowTeam& team, const std::function<void(int first, int end)>& before = {},
              const std::function<void(int first, int end)>& after = {});

// Multiplies every pixel's energy by factor (phosphor decay between frames).
void fadeBeam(BeamScreen& screen, float factor);
// The same for `count` pixels of it from `energy`.
void fadeBeam(float* energy, std::size_t count, float factor);

// An exposure for beamToRgb that shows any trace alike, however long or short: the brightest
// hundredth of the lit pixels comes out near full light, brighter spots burn out. 1 for a dark
// screen.
constexpr float BEAM_EXPOSED_SHARE = 0.99f;   // of the lit pixels, dimmest first
constexpr float BEAM_LIGHT_AT_SHARE = 1.2f;   // the light that pixel gets
// `stopped`, when given, is asked every band of rows, so a huge screen cannot hold up a stop; a
// stopped call returns 1 and beamToRgb false, its picture unfinished.
float beamAutoExposure(const BeamScreen& screen, const std::function<bool()>& stopped = {});

// The soft curve from light x to colour: v = (1 - e^-x)^BEAM_DISPLAY_GAMMA of BEAM_GREEN, washing
// towards white by BEAM_CORE_WHITE v^4 where the trace is hottest. Linear light to the screen's
// curve, so the faint sweeps stay visible.
constexpr float BEAM_DISPLAY_GAMMA = 1.f / 2.2f;
constexpr float BEAM_CORE_WHITE = 0.55f;
// 8-bit RGB, 3 bytes a pixel, row by row: black where there is no light, P31 green rising on a
// soft curve. exposure scales energy before the curve; graticule adds a dim grid.
bool beamToRgb(const BeamScreen& screen, float exposure, bool graticule, std::vector<std::uint8_t>& rgb,
               const std::function<bool()>& stopped = {});
// The same from light worked out a row at a time and never stored whole: rows(r) gives row r's
// `size` pixels, valid until the next call. blueFirst puts each pixel's bytes the other way
// round, what a video encoder's converter takes fastest.
using BeamRows = std::function<const float*(int row)>;
void beamRowsToBytes(int size, const BeamRows& rows, float exposure, bool graticule, bool blueFirst,
                     std::vector<std::uint8_t>& out);
// The same light as 4:2:0 video for an encoder, without the grid: BT.709 at limited range, each
// chroma sample the mean of its four pixels. Rows [first, end), both even, into planes Y, Cb, Cr.
void beamRowsToYuv(int size, const BeamRows& rows, float exposure, std::uint8_t* const planes[3], const int strides[3],
                   int first, int end);
// Rows [first, end) (both even) of that video as a dark screen's: to the bit beamRowsToYuv's of rows of 0.
void beamBlackYuv(int size, std::uint8_t* const planes[3], const int strides[3], int first, int end);
// Rows [first, end) alone of a picture `out` already size x size, grid and all.
void beamRowsToBytes(int size, const BeamRows& rows, float exposure, bool graticule, bool blueFirst, std::uint8_t* out,
                     int first, int end);
