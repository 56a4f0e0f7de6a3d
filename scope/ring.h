// The samples on their way from the audio callback to the drawing thread: one producer, one
// consumer, lock-free, on Boost.Lockfree's spsc_queue.
//
// A full queue cannot give up its oldest samples from the producer's side, so the consumer does
// it: each take drains everything that waits, keeps only the newest `maxFrames` and drops the
// rest. The queue is sized far above what one frame needs, so the producer only finds it full
// when drawing has stopped altogether; then what does not fit is dropped instead of blocking.
#pragma once

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>

class SampleRing {
public:
    // Allocates room for `capacityFrames` stereo frames; nothing allocates after this.
    explicit SampleRing(std::size_t capacityFrames);

    // Producer: copies `frames` interleaved stereo frames; returns how many went in. The tee, if
    // any, is given them too.
    std::size_t push(const float* interleaved, std::size_t frames) noexcept;
    // Before the producer starts: a second ring that gets every frame this one does, for a
    // second consumer (the laser) that must not miss the ones the picture skips.
    void tee(SampleRing* also) noexcept { tee_ = also; }

    // Consumer: writes at most `maxFrames` frames, the newest waiting, to `out` (interleaved
    // stereo, room for maxFrames frames) and returns how many. Older waiting frames are dropped.
    std::size_t take(float* out, std::size_t maxFrames) noexcept;

    // Consumer: drops every frame waiting without counting it, for samples captured before
    // there was anything to show them on.
    void discardWaiting() noexcept;

    // Frames dropped on either side since the start, apart from discarded ones.
    std::uint64_t dropped() const noexcept;

    std::size_t capacityFrames() const noexcept { return capacity_; }

private:
    std::size_t capacity_;
    SampleRing* tee_ = nullptr;
    boost::lockfree::spsc_queue<float> queue_;  // interleaved, always whole frames
    std::atomic<std::uint64_t> droppedFull_{0};    // written by the producer only
    std::atomic<std::uint64_t> droppedBehind_{0};  // written by the consumer only
};
