// Band levels on their way from the capture thread to the io_context thread, a block at a time
// and in order, so every follower hears every block however late the reader comes. One writer,
// one reader; no lock, no allocation and no system call on either side. Full (the reader stalled
// for over a second), the newest blocks are counted and dropped.
#pragma once

#include "panel/listen/bands.h"

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <cstdint>

namespace hearing {

class LevelQueue {
public:
    // rate: the sound's; a block lasts BLOCK_FRAMES of it.
    explicit LevelQueue(double rate = RATE) : meter(makeBandMeter(rate)), seconds(BLOCK_FRAMES / rate) {}
    double blockSeconds() const { return seconds; }

    // On the capture thread: interleaved frames, metered and the blocks they complete queued.
    void feed(const float* samples, unsigned frames, unsigned channels) {
        meterFeed(meter, samples, frames, channels, [this](const Levels& levels) {
            if (!queue.push(levels)) dropped.fetch_add(1, std::memory_order_relaxed);
        });
    }

    // On the reader's thread: every block queued so far, oldest first.
    template <class Deliver>
    std::size_t drain(Deliver&& deliver) {
        return queue.consume_all([&](const Levels& levels) { deliver(levels); });
    }

    std::uint64_t droppedBlocks() const { return dropped.load(std::memory_order_relaxed); }

private:
    BandMeter meter;  // the writer's alone
    const double seconds;
    boost::lockfree::spsc_queue<Levels, boost::lockfree::capacity<LEVEL_QUEUE_BLOCKS>> queue;
    std::atomic<std::uint64_t> dropped{0};
};

} // namespace hearing
