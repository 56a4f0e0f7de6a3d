/*
 * Works out in whole points what a laser stream drops, sends and blanks, so that the DAC neither
 * lags the sound nor runs dry. The send plan keeps no state, while the trim and the still-beam
 * gate remember earlier calls and need theirs in stream order.
 */
#include "laser/pacing.h"

#include <algorithm>
#include <cmath>

namespace {

std::int64_t points(double seconds, int pps) { return std::llround(seconds * pps); }

} // namespace

LaserPlan planLaserSend(std::int64_t buffered, std::int64_t waiting, std::int64_t capacity, int pps, bool playing) {
    LaserPlan plan;
    buffered = std::max<std::int64_t>(buffered, 0);
    // At 30000 points a second the limit is 1650 and the target 750: with 600 buffered and 1200
    // waiting, 1050 are skipped and 150 are left to send.
    if (buffered + waiting > points(LASER_MOST_BEHIND_SECONDS, pps))
        plan.skip = std::min(waiting, buffered + waiting - points(LASER_AHEAD_SECONDS, pps));
    const std::int64_t room = std::max<std::int64_t>(capacity - buffered, 0);
    plan.send = std::min(waiting - plan.skip, room);
    const std::int64_t low = std::min(points(LASER_LOW_SECONDS, pps), capacity);
    // Filled only when nothing is left waiting, so blanked points never cut in front of the
    // path's.
    if (playing && plan.send == waiting - plan.skip && buffered + plan.send < low) plan.fill = low - buffered - plan.send;
    return plan;
}

BacklogTrim::BacklogTrim(int pps)
    : above_(points(LASER_TRIM_ABOVE_SECONDS, pps)), to_(points(LASER_TRIM_TO_SECONDS, pps)) {}

std::int64_t BacklogTrim::excess(std::int64_t queued, std::int64_t waiting, double seconds) {
    // A negative start means no window has begun, so the first reading is taken as the least
    // whatever it is.
    if (start_ < 0.0 || queued < least_) least_ = queued;
    if (start_ < 0.0) start_ = seconds;
    if (seconds - start_ < LASER_TRIM_SECONDS) return 0;
    const std::int64_t least = least_;
    start_ = seconds;
    least_ = queued;
    // At 30000 points a second the marks are 480 and 360, so a least of 600 skips 240.
    return least > above_ ? std::min(waiting, least - to_) : 0;
}

StillGate::StillGate(int pps) : limit_(points(LASER_STILL_SECONDS, pps)) {}

bool StillGate::dark(std::int16_t x, std::int16_t y) {
    // The square is tried with the new point included, in int because the span of two 16-bit
    // values can reach 65535.
    const int nx0 = std::min<int>(minX_, x), nx1 = std::max<int>(maxX_, x);
    const int ny0 = std::min<int>(minY_, y), ny1 = std::max<int>(maxY_, y);
    if (run_ > 0 && nx1 - nx0 <= LASER_STILL_SQUARE && ny1 - ny0 <= LASER_STILL_SQUARE) {
        minX_ = nx0, maxX_ = nx1, minY_ = ny0, maxY_ = ny1;
        ++run_;
    } else {
        // It moved: the square starts again where it is now.
        minX_ = maxX_ = x;
        minY_ = maxY_ = y;
        run_ = 1;
    }
    // At 30000 points a second the limit is 1500, so the 1501st point within the square is the
    // first dark one.
    return run_ > limit_;
}
