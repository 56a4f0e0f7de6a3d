// How the stream keeps a DAC fed: every constant of the laser's timing and its safety rules, and
// the plain decisions made from them, apart from the sockets so that they can be tested alone.
#pragma once

#include <cstdint>

// Points queued (in the DAC and waiting to go) after the stream skips to catch up with the sound.
constexpr double LASER_AHEAD_SECONDS = 0.025;
// More than this queued behind the sound, and the oldest points waiting are skipped down to
// LASER_AHEAD_SECONDS: the laser follows the sound closely rather than running late for good.
constexpr double LASER_MOST_BEHIND_SECONDS = 0.055;
// Where the least queued over LASER_TRIM_SECONDS stayed above LASER_TRIM_ABOVE_SECONDS (blanked
// points sent in a late stretch of sound, then the sound catching up), the oldest points waiting
// are skipped down to LASER_TRIM_TO_SECONDS: the laser stays as close to the sound as the sound
// card's pace allows.
constexpr double LASER_TRIM_SECONDS = 0.5;
constexpr double LASER_TRIM_ABOVE_SECONDS = 0.016;
constexpr double LASER_TRIM_TO_SECONDS = 0.012;
// A DAC with less than this left and no points waiting gets blanked points up to it, so that a
// late sound card never lets it run dry.
constexpr double LASER_LOW_SECONDS = 0.010;
// A path that stays within a square of this side for longer than LASER_STILL_SECONDS is a still
// beam, which would burn where it stands: its points go out blanked until it moves again.
constexpr int LASER_STILL_SQUARE = 2 * 32767 / 50;
constexpr double LASER_STILL_SECONDS = 0.050;
// A DAC not reached, lost or busy is tried again this often.
constexpr double LASER_RETRY_SECONDS = 1.0;
// How long an answer may take before the DAC is taken for lost.
constexpr int LASER_ANSWER_MS = 1000;
// How long the stream waits for a named DAC's announcement, which gives its buffer and top rate,
// before it takes the published Ether Dream 1's.
constexpr double LASER_HEAR_SECONDS = 1.5;
constexpr int LASER_DEFAULT_CAPACITY = 1800;
constexpr int LASER_DEFAULT_TOP_RATE = 100000;
// Blanked points sent before the stream stops, and how long it waits for them to be played.
constexpr double LASER_STOP_BLANK_SECONDS = 0.010;
constexpr double LASER_STOP_WAIT_SECONDS = 0.2;
// The stream's own pace: it looks for new samples and the DAC's room this often.
constexpr int LASER_STEP_MS = 2;
// The stream's thread's real-time priority (round robin), where the system allows it: low, below
// any sound server's.
constexpr int LASER_THREAD_PRIORITY = 5;

// Points that are not the path's, in a point's u1: blanked points sent while no sound came (at
// a start, in a gap, at the end), and the first point after points of the path were skipped.
// The path's other points carry 0 there.
constexpr std::uint16_t LASER_MARK_FILL = 1;
constexpr std::uint16_t LASER_MARK_SKIPPED = 2;

// What one step sends: `skip` of the oldest points waiting are dropped, then `send` of the rest
// go, then `fill` blanked points.
struct LaserPlan {
    std::int64_t skip = 0, send = 0, fill = 0;
};

// `buffered`: points in the DAC now; `waiting`: points made and not sent; `capacity`: what the
// DAC's buffer holds; `playing`: the DAC plays (before it does, nothing is filled).
LaserPlan planLaserSend(std::int64_t buffered, std::int64_t waiting, std::int64_t capacity, int pps, bool playing);

// The least queued over each LASER_TRIM_SECONDS, and what to skip when it stayed too high.
class BacklogTrim {
public:
    explicit BacklogTrim(int pps);
    // `queued`: points in the DAC and waiting, `seconds`: the stream's clock. Returns how many of
    // the oldest points waiting to skip (at most `waiting`), once a window ends.
    std::int64_t excess(std::int64_t queued, std::int64_t waiting, double seconds);

private:
    std::int64_t above_, to_;
    double start_ = -1.0;
    std::int64_t least_ = 0;
};

// Whether each point of the path is lit: the still-beam rule, point by point.
class StillGate {
public:
    explicit StillGate(int pps);
    // True when the point is to go out blanked.
    bool dark(std::int16_t x, std::int16_t y);
    bool still() const { return run_ > limit_; }

private:
    std::int64_t limit_;
    std::int64_t run_ = 0;  // points within the square so far
    int minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;
};
