/*
 * Carries whole stereo frames through a queue of single floats, so counts are doubled on the way
 * in and halved on the way out. push loses the newest frames when there is no room, take the
 * oldest when too many wait.
 */
#include "scope/ring.h"

#include <algorithm>

// capacity_ is declared before queue_, so it is set when the queue is sized from it.
SampleRing::SampleRing(std::size_t capacityFrames)
    : capacity_(std::max<std::size_t>(capacityFrames, 1)), queue_(2 * capacity_) {}

std::size_t SampleRing::push(const float* interleaved, std::size_t frames) noexcept {
    if (tee_) tee_->push(interleaved, frames);
    // Every push and pop moves whole frames, so the room is always an even count.
    const std::size_t fit = std::min(frames, queue_.write_available() / 2);
    queue_.push(interleaved, 2 * fit);
    // Each counter has one writing thread, so a load and a store are enough.
    if (fit < frames)
        droppedFull_.store(droppedFull_.load(std::memory_order_relaxed) + (frames - fit),
                           std::memory_order_relaxed);
    return fit;
}

namespace {

template <typename Queue>
void popFrames(Queue& queue, std::size_t frames) noexcept {
    // Holds 256 frames: 600 go in steps of 256, 256 and 88.
    float sink[512];
    while (frames > 0) {
        const std::size_t chunk = std::min(frames, sizeof sink / sizeof sink[0] / 2);
        queue.pop(sink, 2 * chunk);
        frames -= chunk;
    }
}

} // namespace

std::size_t SampleRing::take(float* out, std::size_t maxFrames) noexcept {
    std::size_t waiting = queue_.read_available() / 2;
    if (waiting > maxFrames) {
        // With 5000 waiting and room for 2048, the oldest 2952 go.
        const std::size_t excess = waiting - maxFrames;
        droppedBehind_.store(droppedBehind_.load(std::memory_order_relaxed) + excess,
                             std::memory_order_relaxed);
        popFrames(queue_, excess);
        waiting = maxFrames;
    }
    return queue_.pop(out, 2 * waiting) / 2;
}

void SampleRing::discardWaiting() noexcept { popFrames(queue_, queue_.read_available() / 2); }

std::uint64_t SampleRing::dropped() const noexcept {
    return droppedFull_.load(std::memory_order_relaxed) + droppedBehind_.load(std::memory_order_relaxed);
}
