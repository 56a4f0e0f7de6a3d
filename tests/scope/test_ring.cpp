#include "scope/ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Frames k = first .. first+count-1 as (k, -k), so order and pairing can be checked.
std::vector<float> frames(int first, int count) {
    std::vector<float> v;
    for (int k = first; k < first + count; ++k) {
        v.push_back(static_cast<float>(k));
        v.push_back(static_cast<float>(-k));
    }
    return v;
}

std::vector<float> take(SampleRing& ring, std::size_t maxFrames) {
    std::vector<float> out(2 * maxFrames + 2, 12345.f);
    const std::size_t n = ring.take(out.data(), maxFrames);
    EXPECT_EQ(out[2 * n], 12345.f) << "take wrote past the frames it returned";
    out.resize(2 * n);
    return out;
}

TEST(SampleRing, FramesComeOutInOrderAcrossTheWrap) {
    SampleRing ring(8);
    int next = 0;
    // Odd block sizes walk the read and write positions round the ring at every offset.
    for (int round = 0; round < 20; ++round) {
        const int n = 1 + round % 7;
        const auto in = frames(next, n);
        ASSERT_EQ(ring.push(in.data(), static_cast<std::size_t>(n)), static_cast<std::size_t>(n));
        EXPECT_EQ(take(ring, 8), in) << "round " << round;
        next += n;
    }
    EXPECT_EQ(ring.dropped(), 0u);
}

TEST(SampleRing, AFullRingTakesEveryFrame) {
    SampleRing ring(8);
    const auto in = frames(0, 8);
    EXPECT_EQ(ring.push(in.data(), 8), 8u);
    EXPECT_EQ(take(ring, 8), in);
    EXPECT_EQ(ring.dropped(), 0u);
}

TEST(SampleRing, TakeKeepsTheNewestAndDropsTheOldest) {
    SampleRing ring(64);
    const auto in = frames(0, 50);
    ring.push(in.data(), 30);
    ring.push(in.data() + 60, 20);
    EXPECT_EQ(take(ring, 16), frames(34, 16));
    EXPECT_EQ(ring.dropped(), 34u);
    // A backlog larger than the drop's own scratch space goes in several pieces.
    SampleRing big(4096);
    const auto many = frames(0, 3000);
    big.push(many.data(), 3000);
    EXPECT_EQ(take(big, 5), frames(2995, 5));
    EXPECT_EQ(big.dropped(), 2995u);
    EXPECT_TRUE(take(big, 5).empty());
}

TEST(SampleRing, TakingNothingDropsEverythingWaiting) {
    SampleRing ring(16);
    const auto in = frames(0, 10);
    ring.push(in.data(), 10);
    EXPECT_TRUE(take(ring, 0).empty());
    EXPECT_EQ(ring.dropped(), 10u);
    ring.push(in.data(), 3);
    EXPECT_EQ(take(ring, 16), frames(0, 3));
}

TEST(SampleRing, DiscardingEmptiesWithoutCounting) {
    SampleRing ring(4096);
    const auto in = frames(0, 3000);
    ring.push(in.data(), 3000);
    ring.discardWaiting();
    EXPECT_EQ(ring.dropped(), 0u);
    EXPECT_TRUE(take(ring, 8).empty());
    ring.push(in.data(), 2);
    EXPECT_EQ(take(ring, 8), frames(0, 2));
}

TEST(SampleRing, AFullRingRefusesWithoutBlockingAndCounts) {
    SampleRing ring(8);
    const auto in = frames(0, 20);
    EXPECT_EQ(ring.push(in.data(), 5), 5u);
    EXPECT_EQ(ring.push(in.data() + 10, 15), 3u);
    EXPECT_EQ(ring.dropped(), 12u);
    EXPECT_EQ(take(ring, 8), frames(0, 8));
    // Room again once taken.
    EXPECT_EQ(ring.push(in.data(), 8), 8u);
}

// The audio thread pushes a numbered stream in device-sized blocks while the drawing thread takes
// with a small cap: every frame taken is whole and newer than the one before, and every frame
// pushed is either taken or counted as dropped.
TEST(SampleRing, ProducerThreadAgainstConsumerThread) {
    constexpr int kBlock = 256, kTotal = 1600 * kBlock;
    constexpr std::size_t kCap = 300;
    SampleRing ring(1024);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::vector<float> block;
        for (int k = 0; k < kTotal; k += kBlock) {
            block = frames(k, kBlock);
            ring.push(block.data(), kBlock);
            if ((k / kBlock) % 16 == 0) std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });
    std::vector<float> out(2 * kCap);
    std::size_t taken = 0;
    float previous = -1.f;
    bool ordered = true, whole = true;
    for (;;) {
        const bool finished = done.load(std::memory_order_acquire);
        const std::size_t n = ring.take(out.data(), kCap);
        for (std::size_t i = 0; i < n; ++i) {
            whole = whole && out[2 * i + 1] == -out[2 * i];
            ordered = ordered && out[2 * i] > previous;
            previous = out[2 * i];
        }
        taken += n;
        if (finished && n == 0) break;
    }
    producer.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(taken + ring.dropped(), static_cast<std::size_t>(kTotal));
    EXPECT_GT(taken, 0u);
}

} // namespace

namespace {

// The laser's ring gets every frame, those the picture's take drops included, and counts its own
// drops apart.
TEST(SampleRing, TheTeeGetsEveryFrame) {
    SampleRing shown(8), laser(32);
    shown.tee(&laser);
    const auto in = frames(0, 20);
    EXPECT_EQ(shown.push(in.data(), 20), 8u);
    EXPECT_EQ(take(laser, 32), in);
    EXPECT_EQ(laser.dropped(), 0u);
    EXPECT_EQ(shown.dropped(), 12u);
    const auto more = frames(20, 40);
    shown.push(more.data(), 40);
    EXPECT_EQ(take(laser, 32), std::vector<float>(more.begin(), more.begin() + 64));
    EXPECT_EQ(laser.dropped(), 8u);
}

} // namespace
