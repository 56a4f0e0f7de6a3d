/*
 * Tests reading sound files, playing them, and the helpers for keys, titles and picture names,
 * using real files, FIFOs and pipes rather than mocks. The samples written are known beforehand,
 * so what is read or played can be compared frame by frame. In the player tests the test itself
 * acts as the sound device: it calls play() block by block, the Player passes the frames to a
 * SampleRing, and the test takes them out to count them. The Player's queue is filled by a reader
 * on its own time, so these tests wait on position() or finished() and never count on one call
 * giving a full block.
 */
#include "scope/keys.h"
#include "scope/playback.h"

#include "kit/window/ofKeys.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// A sound file written here with libsndfile, removed with the fixture.
class SoundFixture {
public:
    // mkstemp replaces the X's inside `name`, so the path is copied only after that call. SF_TRUE
    // hands the descriptor over to libsndfile, and sf_close closes it. The count written is in
    // frames, not samples: 1500 floats in three channels are 500 frames. A failed open shows only
    // through ok().
    SoundFixture(int format, int rate, int channels, const std::vector<float>& interleaved) {
        char name[] = "/tmp/zefo-scope-test-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* f = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
        ok_ = f != nullptr;
        if (f) {
            sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
            sf_close(f);
        }
    }
    ~SoundFixture() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }
    bool ok() const { return ok_; }

private:
    std::string path_;
    bool ok_ = false;
};

// Each sample differs from its neighbours, so a shifted or swapped one is noticed. 1500 samples
// with a step of 0.0007 run from -0.5 to about 0.549, which fits a 16-bit format without clipping.
std::vector<float> ramp(std::size_t n, float step) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = -0.5f + step * static_cast<float>(i);
    return v;
}

// Reads 64 frames at a time, so longer files also test the joins between blocks: 1000 frames are
// 15 full blocks and one of 40. Only the 2 * got samples just filled are appended, as the rest of
// `stereo` is left from the block before. `scratch` needs room for a block in the file's own
// channel count.
std::vector<float> readAll(const std::string& path, SoundFileInfo& info) {
    std::string error;
    auto f = openSoundFile(path, info, error);
    EXPECT_TRUE(f) << error;
    if (!f) return {};
    std::vector<float> scratch(static_cast<std::size_t>(64 * info.channels)), stereo(128), all;
    while (const std::int64_t got = readStereo(*f, info.channels, scratch.data(), stereo.data(), 64))
        all.insert(all.end(), stereo.begin(), stereo.begin() + 2 * got);
    return all;
}

TEST(SoundFile, ReadsEachKindAsStereoUnchanged) {
    // Float samples above full scale come through as they are: no gain, no clipping.
    const std::vector<float> mono = ramp(1000, 0.0015f);
    const std::vector<float> stereo = ramp(2 * 700, 0.00071f);
    const std::vector<float> three = ramp(3 * 500, 0.0007f);
    struct Case {
        const char* what;
        int format, rate, channels;
        const std::vector<float>& samples;
    };
    const Case cases[] = {
        {"mono float at 44.1 kHz", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, mono},
        {"stereo float at 48 kHz", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, stereo},
        {"three channels of FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 96000, 3, three},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SoundFixture fixture(c.format, c.rate, c.channels, c.samples);
        ASSERT_TRUE(fixture.ok());
        SoundFileInfo info;
        const std::vector<float> got = readAll(fixture.path(), info);
        const std::size_t frames = c.samples.size() / static_cast<std::size_t>(c.channels);
        EXPECT_EQ(info.rate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.frames, static_cast<std::int64_t>(frames));
        ASSERT_EQ(got.size(), 2 * frames);
        // Float samples must come back bit for bit; 16-bit ones have been rounded on writing, so
        // they may be off by up to two steps of 1/32768.
        const bool exact = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
        for (std::size_t i = 0; i < frames; ++i) {
            const std::size_t ch = static_cast<std::size_t>(c.channels);
            // Mono is expected on both sides. With more channels the first two are left and right
            // and the others are left out: in the three-channel file, frame 2 is samples 6 and 7.
            const float left = c.samples[i * ch], right = c.samples[i * ch + (ch > 1 ? 1 : 0)];
            if (exact) {
                ASSERT_EQ(got[2 * i], left) << i;
                ASSERT_EQ(got[2 * i + 1], right) << i;
            } else {
                ASSERT_NEAR(got[2 * i], left, 2.0 / 32768) << i;
                ASSERT_NEAR(got[2 * i + 1], right, 2.0 / 32768) << i;
            }
        }
    }
}

TEST(SoundFile, WhatCannotBeReadSaysWhy) {
    SoundFileInfo info;
    std::string error;
    EXPECT_FALSE(openSoundFile("/nonexistent/zefo.wav", info, error));
    EXPECT_EQ(error, "No such file or directory");
    char name[] = "/tmp/zefo-scope-test-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_EQ(write(fd, "not a sound\n", 12), 12);
    close(fd);
    // Emptied first, or the text of the earlier failure would satisfy the check that this one
    // gives a reason too.
    error.clear();
    EXPECT_FALSE(openSoundFile(name, info, error));
    EXPECT_FALSE(error.empty());
    unlink(name);
}

TEST(SoundFile, SeekLandsOnTheFrame) {
    const std::vector<float> mono = ramp(1000, 0.001f);
    SoundFixture fixture(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, mono);
    SoundFileInfo info;
    std::string error;
    auto f = openSoundFile(fixture.path(), info, error);
    ASSERT_TRUE(f);
    float scratch[4], stereo[8];
    // Four frames from 700 end with 703, so stereo[0] is the left of the first and stereo[7] the
    // right of the last.
    ASSERT_TRUE(seekSoundFile(*f, 700));
    ASSERT_EQ(readStereo(*f, 1, scratch, stereo, 4), 4);
    EXPECT_EQ(stereo[0], mono[700]);
    EXPECT_EQ(stereo[7], mono[703]);
    // Frame 1000 is one past the last. Seeking there succeeds, and the read that follows gives 0
    // frames, the same sign of the end that readAll stops on.
    ASSERT_TRUE(seekSoundFile(*f, 1000));
    EXPECT_EQ(readStereo(*f, 1, scratch, stereo, 4), 0);
}

TEST(Playback, SeekArithmetic) {
    const int rate = 48000;
    const std::int64_t length = 12 * rate;  // 12 s
    struct Case {
        std::int64_t position;
        double seconds;
        bool loop;
        std::int64_t want;
    };
    // In seconds, with a length of 12: looping, 3 - 5 = -2 wraps to 10, and 9 + 5 = 14 wraps to 2.
    // The odd 17 frames must survive the wrap, so positions cannot be rounded to whole seconds.
    const Case cases[] = {
        {3 * rate, 5, false, 8 * rate},
        {3 * rate, -5, false, 0},                  // not before the start
        {9 * rate, 5, false, length},              // past the end is the end
        {3 * rate + 17, -5, true, 10 * rate + 17},  // looping: round to the end
        {9 * rate, 5, true, 2 * rate},
        {0, 5, false, 5 * rate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " by " << c.seconds << (c.loop ? " looping" : ""));
        EXPECT_EQ(seekTarget(c.position, c.seconds, rate, length, c.loop), c.want);
    }
    EXPECT_EQ(seekTarget(0, 5, 44100, 44100 * 10, false), 5 * 44100);
    EXPECT_EQ(seekTarget(0, 5, rate, 0, true), 0);  // an empty file has nowhere to go
}

TEST(Playback, TitleShowsTheNameAndThePosition) {
    EXPECT_EQ(playbackTitle("/music/zefo50.wav", 0, 48000 * 90, 48000, false),
              "zefo-scope - zefo50.wav 0:00 / 1:30");
    // One frame short of 68 s still shows 1:07, as seconds are cut off and not rounded. Minutes
    // run on past 59 instead of turning into hours.
    EXPECT_EQ(playbackTitle("show.flac", 44100 * 67 + 44099, 44100 * 3600, 44100, true),
              "zefo-scope - show.flac 1:07 / 60:00 (paused)");
}

TEST(Keys, EachKeyItsAction) {
    struct Case {
        int key;
        ScopeAction want;
    };
    const Case cases[] = {
        {' ', ScopeAction::pause},
        {'s', ScopeAction::save},
        {'b', ScopeAction::blackout},
        {27, ScopeAction::quit},
        {OF_KEY_LEFT, ScopeAction::seekBack},
        {OF_KEY_RIGHT, ScopeAction::seekForward},
        // A key without a character is not the character its code is moved from.
        {'d', ScopeAction::none},  // GLUT's left arrow is 100, 'd'
        {'f', ScopeAction::none},  // GLUT's right arrow is 102, 'f'
        {OF_KEY_SPECIAL + ' ', ScopeAction::none},
        {'S', ScopeAction::none},
        {OF_KEY_UP, ScopeAction::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key);
        EXPECT_EQ(scopeAction(c.key), c.want);
    }
}

TEST(Keys, PictureNameHasTheDateAndTime) {
    // tm counts years from 1900 and months from 0, so month 11 is written as 12. The one-digit
    // day, hour, minute and second are padded to two digits, which keeps names in time order when
    // sorted.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 7;
    t.tm_sec = 3;
    EXPECT_EQ(pictureName(t), "zefo-scope-20261205-090703.png");
}

// A burst of pictures in one second takes the numbered names in turn; with every name taken,
// the failure names the last file it tried, which exists.
TEST(Keys, PicturesOfOneSecondTakeEveryNumberedName) {
    char dir[] = "/tmp/zefo-scope-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string first = std::string(dir) + "/zefo-scope-20261205-090703.png";
    // The first picture has the plain name and the second ends in -2; no name ends in -1. The
    // plain name counts towards kPicturesPerSecond, so the last number equals that limit.
    const auto numbered = [&](int k) {
        return std::string(dir) + "/zefo-scope-20261205-090703-" + std::to_string(k) + ".png";
    };
    std::vector<std::string> made;
    for (int k = 1; k <= kPicturesPerSecond; ++k) {
        std::string name;
        const int fd = createPictureFile(first, name);
        ASSERT_GE(fd, 0) << "picture " << k << ": " << name;
        ::close(fd);
        EXPECT_EQ(name, k == 1 ? first : numbered(k));
        made.push_back(name);
    }
    std::string name;
    // Cleared so that EEXIST below can only come from the call under test.
    errno = 0;
    EXPECT_EQ(createPictureFile(first, name), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(name, numbered(kPicturesPerSecond));
    EXPECT_EQ(::access(name.c_str(), F_OK), 0);
    // rmdir removes only an empty directory, so every picture made has to go first.
    for (const auto& m : made) ::unlink(m.c_str());
    ::rmdir(dir);
}

// A file of frames that each say where they are: left is the frame's number over 2^17.
std::vector<float> numberedFrames(std::size_t frames) {
    std::vector<float> v(2 * frames);
    // Dividing by a power of two is exact in a float for these small frame numbers, so tests can
    // compare with == and tell neighbouring frames apart. The longest file here, 80000 frames,
    // stays below 1.0.
    for (std::size_t i = 0; i < frames; ++i) v[2 * i] = v[2 * i + 1] = static_cast<float>(i) / 131072.f;
    return v;
}

// Plays as the device would, `frames` a call, until `done`; a call the reader has not yet filled
// is silence, so it waits a little before the next. No frames: only what a call does first.
template <class Done>
void playUntil(Player& player, unsigned frames, Done done) {
    // The buffer holds 512 stereo frames, so `frames` must not exceed 512. After 60 s the loop
    // gives up without reporting it, which keeps a stuck player from hanging the run; callers must
    // check the outcome themselves.
    std::vector<float> out(2 * 512);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        const std::int64_t before = player.position();
        player.play(out.data(), frames);
        if (player.position() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(Playback, ASeekEndsTheFileOnlyPastItsEnd) {
    constexpr int rate = 8000;  // the read-ahead is 8192 frames: a second holds less
    struct Case {
        const char* what;
        double fileSeconds, playSeconds, seekSeconds;
        bool loop, ends;
    };
    const Case cases[] = {
        {"Left in the last half second", 10, 9.7, -kSeekSeconds, false, false},
        {"Left in a clip shorter than the read-ahead", 0.5, 0.3, -kSeekSeconds, false, false},
        {"Right past the end of a clip shorter than the read-ahead", 0.5, 0.1, kSeekSeconds, false, true},
        {"Right past the end", 10, 7, kSeekSeconds, false, true},
        {"Right in a looping clip shorter than the read-ahead", 0.3, 0.1, kSeekSeconds, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto length = static_cast<std::int64_t>(c.fileSeconds * rate);
        SoundFixture file(SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 2, numberedFrames(static_cast<std::size_t>(length)));
        ASSERT_TRUE(file.ok());
        // Room for 262144 frames, more than the 80000 of the longest file, so what is played
        // before the seek fits although nobody takes it.
        SampleRing shown(1 << 18);
        Player player;
        std::string error;
        ASSERT_TRUE(player.load(file.path(), c.loop, shown, error)) << error;
        const auto seekFrom = static_cast<std::int64_t>(c.playSeconds * rate);
        playUntil(player, 512, [&] { return player.position() >= seekFrom; });
        // Time for the reader to queue the last frame, as it has long done when a device plays in
        // real time; a busy machine only makes the test less sharp.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Worked out from where the player really is: it moves in blocks, so it can stop beyond
        // seekFrom. The two must differ, because the wait below takes position() == target as the
        // sign that the seek has happened.
        const std::int64_t target = seekTarget(player.position(), c.seekSeconds, rate, length, c.loop);
        ASSERT_NE(player.position(), target);
        player.seekBy(c.seekSeconds);
        // Until the queue is emptied for the seek; the sound before it is the old place's.
        playUntil(player, 0, [&] { return player.finished() || player.position() == target; });
        shown.discardWaiting();
        // Twice round a looping file, to its end otherwise.
        std::vector<float> heard(2 * static_cast<std::size_t>(2 * length));
        std::size_t got = 0;
        // `done` runs before each play(), so the frames of the last block are taken before
        // finished() ends the loop. `got` counts frames, hence the factor 2 for the offset in
        // floats. A looping file never finishes and stops when `heard` is full: 4800 frames for
        // the 0.3 s clip.
        playUntil(player, 512, [&] {
            got += shown.take(heard.data() + 2 * got, heard.size() / 2 - got);
            return player.finished() || got * 2 == heard.size();
        });
        EXPECT_EQ(player.finished(), !c.loop);
        if (c.ends) {
            EXPECT_EQ(got, 0u) << "played on past the end";
            EXPECT_EQ(player.position(), length);
            continue;
        }
        if (!c.loop) {
            EXPECT_EQ(static_cast<std::int64_t>(got), length - target) << "not all from the seek to the end";
        }
        EXPECT_GT(got, 0u);
        // `heard` starts as zeros, which would pass for frame 0 if nothing had been taken.
        if (got > 0) {
            EXPECT_EQ(heard[0], static_cast<float>(target) / 131072.f) << "the sound after the seek is not from its target";
        }
    }
}

TEST(Playback, OnlyAFileCanPlayAgain) {
    SoundFixture file(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 2, numberedFrames(100));
    EXPECT_TRUE(canPlayAgain(file.path()));
    char dir[] = "/tmp/zefo-scope-fifo-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // No one has this FIFO open for writing, so an ordinary blocking open for reading would hang
    // here.
    EXPECT_FALSE(canPlayAgain(fifo));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The /dev/fd name exists only while the descriptor is open, so both ends are closed after the
    // check.
    EXPECT_FALSE(canPlayAgain("/dev/fd/" + std::to_string(ends[0]))) << "as <(...) names it";
    close(ends[0]);
    close(ends[1]);
    unlink(fifo.c_str());
    rmdir(dir);
}

TEST(Playback, ALoopedPipePlaysOnceInsteadOfSpinning) {
    constexpr std::int64_t frames = 3000;
    SoundFixture file(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 2, numberedFrames(frames));
    char dir[] = "/tmp/zefo-scope-fifo-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO blocks until the other end is opened too, so the writing side needs its own
    // thread while load() opens the reading side. Closing `out` is what lets the reader see the
    // end.
    std::thread writer([&] {
        FILE* in = std::fopen(file.path().c_str(), "rb");
        FILE* out = std::fopen(fifo.c_str(), "wb");
        char bytes[4096];
        while (in && out) {
            const std::size_t n = std::fread(bytes, 1, sizeof bytes, in);
            if (n == 0 || std::fwrite(bytes, 1, n, out) != n) break;
        }
        if (in) std::fclose(in);
        if (out) std::fclose(out);
    });
    SampleRing shown(1 << 16);
    Player player;
    std::string error;
    const bool loaded = player.load(fifo, true, shown, error);
    // Joined before any ASSERT can return, since destroying a joinable std::thread ends the
    // program.
    writer.join();
    unlink(fifo.c_str());
    rmdir(dir);
    ASSERT_TRUE(loaded) << error;
    playUntil(player, 512, [&] { return player.finished(); });
    EXPECT_TRUE(player.finished()) << "a pipe cannot start again; it plays once";
    // Ring and buffer both hold 65536 frames, so a second pass would show as more than 3000.
    EXPECT_EQ(shown.take(std::vector<float>(2 << 16).data(), 1 << 16), static_cast<std::size_t>(frames));
}

} // namespace
