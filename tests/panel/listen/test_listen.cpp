// The band levels, the followers' envelope and share, their fields from outside, and the queue
// that hands the levels on.
#include "panel/listen/bands.h"
#include "panel/listen/follow.h"
#include "panel/listen/follow_json.h"
#include "panel/listen/level_queue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

using hearing::Band;
using hearing::BLOCK_FRAMES;
using hearing::Levels;
using hearing::RATE;

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Stereo frames, both channels alike, of f(frame).
std::vector<float> stereo(unsigned frames, const std::function<float(unsigned)>& f) {
    std::vector<float> out(2 * static_cast<std::size_t>(frames));
    for (unsigned i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = f(i);
    return out;
}

std::vector<float> sine(double hz, unsigned frames, double amplitude = 1) {
    return stereo(frames, [=](unsigned i) { return static_cast<float>(amplitude * std::sin(2 * PI * hz * i / RATE)); });
}

std::vector<Levels> meter(hearing::BandMeter& m, const std::vector<float>& samples) {
    std::vector<Levels> blocks;
    hearing::meterFeed(m, samples.data(), static_cast<unsigned>(samples.size() / 2), 2,
                      [&](const Levels& l) { blocks.push_back(l); });
    return blocks;
}

// Each band's mean power over the blocks after the first `skip`, in dB: a low tone's blocks hold
// less than a cycle each, so one block says little and many say it all.
Levels meanDb(const std::vector<Levels>& blocks, std::size_t skip) {
    Levels out{};
    for (std::size_t b = 0; b < hearing::BAND_COUNT; ++b) {
        double power = 0;
        for (std::size_t i = skip; i < blocks.size(); ++i) power += std::pow(10.0, blocks[i][b] / 10);
        out[b] = static_cast<float>(10 * std::log10(power / static_cast<double>(blocks.size() - skip)));
    }
    return out;
}

} // namespace

TEST(Bands, EachToneIsHeardInItsBandAndHalvedOnACrossover) {
    // A full-scale sine is -3.01 dB RMS. Each band is a fourth-order Linkwitz-Riley band: at its
    // crossover a side takes half the amplitude (-6 dB), and off it 1 / (1 + r^4) on the low side,
    // r^4 / (1 + r^4) on the high, r the ratio of the frequencies as the bilinear transform warps them.
    constexpr double FULL = -3.0103;
    const auto warped = [](double hz) { return std::tan(PI * hz / RATE); };
    const auto lowSide = [&](double hz, double at) { return 1 / (1 + std::pow(warped(hz) / warped(at), 4)); };
    const auto highSide = [&](double hz, double at) { return 1 - lowSide(hz, at); };
    for (const double hz : {50.0, 90.0, hearing::LOW_MID_HZ, 400.0, 1000.0, 2000.0, hearing::MID_HIGH_HZ, 10000.0, 15000.0}) {
        SCOPED_TRACE(std::to_string(hz) + " Hz");
        auto m = hearing::makeBandMeter();
        // A quarter second to settle, half a second heard.
        const Levels db = meanDb(meter(m, sine(hz, RATE * 3 / 4)), RATE / 4 / BLOCK_FRAMES);
        const double gains[] = {1, lowSide(hz, hearing::LOW_MID_HZ),
                                highSide(hz, hearing::LOW_MID_HZ) * lowSide(hz, hearing::MID_HIGH_HZ),
                                highSide(hz, hearing::MID_HIGH_HZ)};
        for (std::size_t b = 0; b < hearing::BAND_COUNT; ++b) {
            SCOPED_TRACE(hearing::bandName(static_cast<Band>(b)));
            const double want = FULL + 20 * std::log10(gains[b]);
            if (want > -60) EXPECT_NEAR(db[b], want, 0.1);
            else EXPECT_LT(db[b], -55);
        }
    }
    // The bands a performer knows: a kick's 60 Hz is low, a voice's 1 kHz mid, a hat's 10 kHz high,
    // each within 1.1 dB of the whole and at least 20 dB above the other bands.
    for (const auto& [hz, band] : {std::pair{60.0, 1}, std::pair{1000.0, 2}, std::pair{10000.0, 3}}) {
        auto m = hearing::makeBandMeter();
        const Levels db = meanDb(meter(m, sine(hz, RATE / 2)), RATE / 4 / BLOCK_FRAMES);
        for (std::size_t b = 1; b < hearing::BAND_COUNT; ++b)
            if (static_cast<int>(b) == band) EXPECT_GT(db[b], db[0] - 1.1) << hz;
            else EXPECT_LT(db[b], db[0] - 20) << hz << " in " << hearing::bandName(static_cast<Band>(b));
    }
}

TEST(Bands, SilenceSquaresAndABrokenDevice) {
    const float silenceDb = static_cast<float>(hearing::SILENCE_DB);
    const float limitDb = static_cast<float>(20 * std::log10(hearing::SAMPLE_LIMIT));
    struct Case {
        const char* what;
        std::function<float(unsigned)> sample;
        float all;  // the whole signal's level in every block
    };
    const Case cases[] = {
        {"silence", [](unsigned) { return 0.f; }, silenceDb},
        {"a denormal hum", [](unsigned i) { return i % 2 ? 1e-30f : -1e-30f; }, silenceDb},
        {"a full-scale square", [](unsigned i) { return (i / 24) % 2 ? 1.f : -1.f; }, 0},
        {"NaN", [](unsigned) { return NaN; }, silenceDb},
        {"NaN now and then", [](unsigned i) { return i % 7 ? 0.f : NaN; }, silenceDb},
        {"+infinity", [](unsigned) { return INF; }, limitDb},
        {"-infinity", [](unsigned) { return -INF; }, limitDb},
        {"the largest float", [](unsigned) { return std::numeric_limits<float>::max(); }, limitDb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = hearing::makeBandMeter();
        const auto broken = meter(m, stereo(BLOCK_FRAMES * 8, c.sample));
        ASSERT_EQ(broken.size(), 8u);
        for (const Levels& l : broken) {
            EXPECT_NEAR(l[0], c.all, 1e-3);
            for (float db : l) {
                EXPECT_TRUE(std::isfinite(db));
                EXPECT_GE(db, silenceDb);
                EXPECT_LE(db, limitDb + 12);  // a band's filter may ring above its input
            }
        }
        // Whatever came before, a tone afterwards is heard as by a meter that heard only it.
        auto clean = hearing::makeBandMeter();
        const auto tone = sine(1000, RATE / 4);
        const Levels after = meanDb(meter(m, tone), RATE / 8 / BLOCK_FRAMES);
        const Levels fresh = meanDb(meter(clean, tone), RATE / 8 / BLOCK_FRAMES);
        for (std::size_t b = 0; b < hearing::BAND_COUNT; ++b) EXPECT_NEAR(after[b], fresh[b], 0.01) << b;
    }
}

TEST(Bands, AKickIsHeardInItsFirstBlockAndGoneSoonAfter) {
    // A kick-like burst: 60 Hz, decaying over 60 ms, starting a third of the way into a block.
    auto m = hearing::makeBandMeter();
    const unsigned start = BLOCK_FRAMES * 20 + BLOCK_FRAMES / 3;
    const auto blocks = meter(m, stereo(RATE / 2, [&](unsigned i) {
        if (i < start) return 0.f;
        const double t = static_cast<double>(i - start) / RATE;
        return static_cast<float>(std::exp(-t / 0.06) * std::sin(2 * PI * 60 * t));
    }));
    const std::size_t first = start / BLOCK_FRAMES;
    EXPECT_EQ(blocks[first - 1][1], static_cast<float>(hearing::SILENCE_DB));
    EXPECT_GT(blocks[first][1], -30);  // the block it starts in already shows it
    EXPECT_GT(blocks[first + 1][1], -12);
    // Gone with the sound: 0.39 s on, six and a half of its decay times, 56 dB down.
    EXPECT_LT(blocks.back()[1], -50);
}

TEST(Follow, LevelShareFromFloorToCeiling) {
    hearing::Follower f;
    f.floorDb = -40;
    f.ceilingDb = -10;
    hearing::Follower gate = f;
    gate.ceilingDb = -50;
    struct Case {
        const hearing::Follower* f;
        double db, share;
    };
    const Case cases[] = {
        {&f, -120, 0}, {&f, -40, 0}, {&f, -25, 0.5}, {&f, -10, 1}, {&f, 6, 1}, {&f, NAN, 0},
        {&f, -INFINITY, 0}, {&f, INFINITY, 1}, {&gate, -51, 0}, {&gate, -50, 1}, {&gate, -45, 1},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(hearing::levelShare(*c.f, c.db), c.share) << c.db;
}

TEST(Follow, EnvelopeRisesAtTheAttackFallsAtTheReleaseAndSettles) {
    const double e1 = 1 - std::exp(-1.0);
    struct Case {
        double share, target, seconds, attackMs, releaseMs, want;
    };
    const Case cases[] = {
        {0, 1, 0.010, 10, 1000, e1},             // one attack time: 63 %
        {1, 0, 0.100, 1, 100, 1 - e1},           // one release time: 37 % left
        {0, 1, 0.001, 0, 100, 1},                // no attack: at once
        {1, 0, 0.001, 10, 0, 0},                 // no release: at once
        {0.5, 0.5, 1, 10, 10, 0.5},              // there already
        {0.9995, 1, 0.001, 1000, 1000, 1},       // within SETTLED_SHARE: there
        {0.0015, 0, 0.001, 10, 1, 0},            // settles on the way down
        {NAN, 1, 0.01, 10, 10, e1},              // a state that is no number starts from nothing
    };
    for (const Case& c : cases)
        EXPECT_NEAR(hearing::envelopeStep(c.share, c.target, c.seconds, c.attackMs, c.releaseMs), c.want, 1e-9)
            << c.share << " to " << c.target << " over " << c.seconds << " s";
}

TEST(Follow, AStepAndABurstThroughTheBlocks) {
    hearing::Follower f;
    f.band = Band::Low;
    f.floorDb = -60;
    f.ceilingDb = -20;
    f.attackMs = 20;
    f.releaseMs = 100;
    const double block = static_cast<double>(BLOCK_FRAMES) / RATE;
    const Levels quiet{-120, -120, -120, -120}, loud{-20, -20, -120, -120}, loudElsewhere{-20, -120, -20, -20};
    double share = 0;
    // Another band's level moves nothing.
    for (int i = 0; i < 50; ++i) share = hearing::followBlock(f, share, loudElsewhere);
    EXPECT_EQ(share, 0);
    // A step: after n blocks, 1 - e^(-n block / attack).
    for (int n = 1; n <= 4; ++n) {
        share = hearing::followBlock(f, share, loud);
        EXPECT_NEAR(share, 1 - std::exp(-n * block / 0.020), 1e-9) << n;
    }
    for (int i = 0; i < 40; ++i) share = hearing::followBlock(f, share, loud);
    EXPECT_EQ(share, 1);
    // The burst ends: down at the release, and at rest (exactly 0) within 7 release times.
    share = hearing::followBlock(f, share, quiet);
    EXPECT_NEAR(share, std::exp(-block / 0.100), 1e-9);
    int blocks = 1;
    while (share > 0 && blocks < 1000) share = hearing::followBlock(f, share, quiet), ++blocks;
    EXPECT_EQ(share, 0);
    EXPECT_LT(blocks * block, 7 * 0.100);
    // Swing: amount of the range, either way.
    f.amount = -0.5;
    EXPECT_DOUBLE_EQ(hearing::followSwing(f, 1, 0.1, 2.1), -1);
    EXPECT_DOUBLE_EQ(hearing::followSwing(f, 0.5, 0.1, 2.1), -0.5);
}

TEST(Follow, FieldsFromOutsideAreCheckedAndHeldToTheirRanges) {
    struct Case {
        const char* json;
        bool ok;
        const char* said;  // the clipped line, or the error
        double amount, floorDb, ceilingDb, attackMs, releaseMs;
        Band band;
    };
    const hearing::Follower d;
    const Case cases[] = {
        {R"({"band":"high","amount":-0.5})", true, "", -0.5, d.floorDb, d.ceilingDb, d.attackMs, d.releaseMs, Band::High},
        {R"({"amount":3,"floor":-300,"ceiling":12,"attack":-1,"release":1e9})", true,
         "amount 3 held to 1, floor -300 held to -100, ceiling 12 held to 0, attack -1 held to 0, release 1e+09 held to 10000",
         1, -100, 0, 0, 10000, Band::All},
        {R"({"band":"treble"})", false, "a follower band that is none of all, low, mid, high", 0, 0, 0, 0, 0, Band::All},
        {R"({"band":"low","amount":"lots"})", false, "a follower amount that is not a number", 0, 0, 0, 0, 0, Band::All},
        {R"({"attack":null})", false, "a follower attack that is not a number", 0, 0, 0, 0, 0, Band::All},
        {R"([1])", false, "a follower that is not an object", 0, 0, 0, 0, 0, Band::All},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        hearing::Follower f;
        std::string error, clipped;
        ASSERT_EQ(hearing::readFollower(nlohmann::json::parse(c.json), f, error, clipped), c.ok) << error;
        if (!c.ok) {
            EXPECT_EQ(error, c.said);
            EXPECT_EQ(hearing::followJson(f), hearing::followJson(d));  // left alone
            continue;
        }
        EXPECT_EQ(clipped, c.said);
        EXPECT_EQ(f.band, c.band);
        EXPECT_EQ(f.amount, c.amount);
        EXPECT_EQ(f.floorDb, c.floorDb);
        EXPECT_EQ(f.ceilingDb, c.ceilingDb);
        EXPECT_EQ(f.attackMs, c.attackMs);
        EXPECT_EQ(f.releaseMs, c.releaseMs);
        // Written and read back, the same.
        hearing::Follower back;
        ASSERT_TRUE(hearing::readFollower(hearing::followJson(f), back, error, clipped));
        EXPECT_EQ(hearing::followJson(back), hearing::followJson(f));
    }
    hearing::Follower wild{Band::Mid, NAN, INFINITY, -INFINITY, 1e6, NAN};
    EXPECT_TRUE(hearing::clipFollower(wild));
    EXPECT_EQ(hearing::followJson(wild), hearing::followJson(hearing::Follower{Band::Mid, 0, -50, -10, 2000, 250}));
}

TEST(LevelQueue, BlocksCrossDevicePeriodsInOrderAndAFullQueueDropsTheNewest) {
    auto q = std::make_unique<hearing::LevelQueue>();
    // A rising ramp of tones, fed in periods that are no multiple of a block.
    const unsigned total = BLOCK_FRAMES * 40;
    const auto samples = stereo(total, [](unsigned i) {
        return static_cast<float>(1e-3 * (1 + i / BLOCK_FRAMES) * (i % 2 ? 1 : -1));
    });
    for (unsigned at = 0, period = 1; at < total; at += period, period = period * 3 % 997 + 1)
        q->feed(samples.data() + 2 * at, std::min(period, total - at), 2);
    std::vector<float> got;
    EXPECT_EQ(q->drain([&](const Levels& l) { got.push_back(l[0]); }), 40u);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], 20 * std::log10(1e-3 * static_cast<double>(i + 1)), 1e-3) << i;
    EXPECT_EQ(q->drain([](const Levels&) {}), 0u);

    const auto more = sine(1000, BLOCK_FRAMES * (hearing::LEVEL_QUEUE_BLOCKS + 10));
    q->feed(more.data(), static_cast<unsigned>(more.size() / 2), 2);
    EXPECT_EQ(q->droppedBlocks(), 10u);
    EXPECT_EQ(q->drain([](const Levels&) {}), hearing::LEVEL_QUEUE_BLOCKS);
}
