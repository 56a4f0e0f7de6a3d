#include "ring.h"

#include <algorithm>

SampleRing::SampleRing(std::size_t capacityFrames)
    : capacity_(std::max<std::size_t>(capacityFrames, 1)), queue_(2 * capacity_) {}

std::size_t SampleRing::push(const float* interleaved, std::size_t frames) noexcept {
    // Every push and pop moves whole frames, so the room is always an even count.
    const std::size_t fit = std::min(frames, queue_.write_available() / 2);
    queue_.push(interleaved, 2 * fit);
    if (fit < frames)
        droppedFull_.store(droppedFull_.load(std::memory_order_relaxed) + (frames - fit),
                           std::memory_order_relaxed);
    return fit;
}

std::size_t SampleRing::take(float* out, std::size_t maxFrames) noexcept {
    std::size_t waiting = queue_.read_available() / 2;
    if (waiting > maxFrames) {
        std::size_t excess = waiting - maxFrames;
        droppedBehind_.store(droppedBehind_.load(std::memory_order_relaxed) + excess,
                             std::memory_order_relaxed);
        float sink[512];
        while (excess > 0) {
            const std::size_t chunk = std::min(excess, sizeof sink / sizeof sink[0] / 2);
            queue_.pop(sink, 2 * chunk);
            excess -= chunk;
        }
        waiting = maxFrames;
    }
    return queue_.pop(out, 2 * waiting) / 2;
}

std::uint64_t SampleRing::dropped() const noexcept {
    return droppedFull_.load(std::memory_order_relaxed) + droppedBehind_.load(std::memory_order_relaxed);
}
