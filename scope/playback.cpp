/*
 * Plays a sound file across two threads: readAhead decodes blocks, makes them stereo and queues
 * them, and play, on the audio thread, hands them to the output and to the ring they are drawn
 * from. Pause and seek are atomics in Shared, set by the main thread and seen by the others on
 * their next turn. A seek goes from the main thread to the reader, then to the callback and back,
 * so that the queue is emptied from its consuming end. load makes Shared before the reader or the
 * output starts, and close ends both before freeing it.
 */
#include "scope/playback.h"

#include <boost/lockfree/spsc_queue.hpp>
#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

struct SoundFile {
    SNDFILE* sf = nullptr;
};

namespace {

// After a failed open sf is still null, and only the struct is freed.
void closeSoundFile(SoundFile* f) {
    if (f && f->sf) sf_close(f->sf);
    delete f;
}

// Half a second of stereo read ahead: far more than a callback takes, little to wait for on a seek.
constexpr double kAheadSeconds = 0.5;
constexpr std::int64_t kReadBlock = 4096;  // frames per read
constexpr unsigned kOutputFrames = 512;
constexpr unsigned kOutputBuffers = 8;
constexpr auto kReaderNap = std::chrono::milliseconds(5);

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whole seconds, rounded down: 3969000 frames at 44100 are 90 s, "1:30". A rate of 0 gives "0:00"
// instead of a division by zero.
std::string clock(std::int64_t frames, int rate) {
    const std::int64_t s = rate > 0 ? frames / rate : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return text;
}

} // namespace

std::unique_ptr<SoundFile, void (*)(SoundFile*)> openSoundFile(const std::string& path, SoundFileInfo& info,
                                                               std::string& error) {
    std::unique_ptr<SoundFile, void (*)(SoundFile*)> file(new SoundFile, closeSoundFile);
    // Zeroed because libsndfile reads the format field before it opens a file for reading.
    SF_INFO sfi{};
    if (::access(path.c_str(), R_OK) != 0) {
        error = std::strerror(errno);
        file.reset();
        return file;
    }
    file->sf = sf_open(path.c_str(), SFM_READ, &sfi);
    if (!file->sf) {
        // A failed open leaves no handle to ask, so the reason comes from libsndfile's global
        // error, read with null.
        error = sf_strerror(nullptr);
        file.reset();
        return file;
    }
    info.rate = sfi.samplerate;
    info.channels = sfi.channels;
    info.frames = sfi.frames;
    // The rate sizes the queue and the channel count sizes the reader's scratch buffer, so neither
    // may be zero.
    if (info.rate <= 0 || info.channels <= 0) {
        error = "no sound in it";
        file.reset();
    }
    return file;
}

// Frame i starts at scratch[i * channels]: with six channels, frame 2 takes samples 12 and 13;
// with one, it takes sample 2 twice. A negative count copies nothing and is returned as it is.
std::int64_t readStereo(SoundFile& file, int channels, float* scratch, float* stereo, std::int64_t frames) {
    const sf_count_t got = sf_readf_float(file.sf, scratch, frames);
    const std::size_t ch = static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max<sf_count_t>(got, 0)); ++i) {
        stereo[2 * i] = scratch[i * ch];
        stereo[2 * i + 1] = scratch[i * ch + (ch > 1 ? 1 : 0)];
    }
    return got;
}

bool seekSoundFile(SoundFile& file, std::int64_t frame) { return sf_seek(file.sf, frame, SEEK_SET) >= 0; }

bool canPlayAgain(const std::string& path) {
    struct stat st {};
    // What cannot be looked at is left for the player to report.
    if (::stat(path.c_str(), &st) != 0) return true;
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

// At rate 100 and length 1000, five seconds back from 200 is -300: that clamps to 0, or wraps to
// 700 when looping. C++ keeps the sign in %, hence the added length and the second %. An unknown
// or zero length gives 0, which also keeps it out of the division.
std::int64_t seekTarget(std::int64_t position, double seconds, int rate, std::int64_t length, bool loop) {
    if (length <= 0) return 0;
    const std::int64_t target = position + std::llround(seconds * rate);
    if (loop) return ((target % length) + length) % length;
    return std::clamp<std::int64_t>(target, 0, length);
}

std::string playbackTitle(const std::string& path, std::int64_t position, std::int64_t length, int rate,
                          bool paused) {
    return "zefo-scope - " + baseName(path) + " " + clock(position, rate) + " / " + clock(length, rate) +
           (paused ? " (paused)" : "");
}

// Made anew by each load, so eof, finished and the counters start fresh for every file. Only the
// reader pushes to the queue and only the callback takes from it, as spsc_queue demands.
struct Player::Shared {
    explicit Shared(std::size_t floats) : queue(floats) {}
    boost::lockfree::spsc_queue<float> queue;  // interleaved stereo, reader to callback
    SampleRing* shown = nullptr;
    std::unique_ptr<SoundFile, void (*)(SoundFile*)> file{nullptr, closeSoundFile};
    std::atomic<bool> stop{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> eof{false};       // the reader has queued the last frame
    std::atomic<bool> finished{false};  // and the callback has played it
    std::atomic<std::int64_t> played{0};   // frames handed to the output, from the file's start
    std::atomic<std::int64_t> seekTo{-1};  // main thread to reader; -1: none
    // A seek empties the queue: the reader asks, the callback drops what waits and answers.
    std::atomic<std::int64_t> flushTarget{0};
    // Numbers rather than flags: a flush is pending while the two differ, and the callback answers
    // by copying the number asked.
    std::atomic<unsigned> flushAsked{0}, flushDone{0};
    unsigned underrunRun = 0;  // the callback's alone
    std::atomic<bool> failed{false};
};

Player::Player() = default;

Player::~Player() { close(); }

void Player::play(float* out, unsigned frames) {
    Shared* s = shared_.get();
    // Acquire pairs with the reader's release, so flushTarget is the one that belongs to this
    // request. This comes before the pause test, so a seek moves the position while paused too.
    const unsigned asked = s->flushAsked.load(std::memory_order_acquire);
    if (asked != s->flushDone.load(std::memory_order_relaxed)) {
        s->queue.consume_all([](float) {});
        s->played.store(s->flushTarget.load(std::memory_order_relaxed), std::memory_order_relaxed);
        // Last, and with release: the reader queues frames from the new place once it sees this,
        // and the drain above must be over by then or it would swallow them.
        s->flushDone.store(asked, std::memory_order_release);
    }
    std::size_t got = 0;
    if (!s->paused.load(std::memory_order_relaxed)) {
        // A seek on its way clears the end before it empties the queue: looked at in this order,
        // an empty queue after the last frame is the end only when no seek comes.
        const bool seeking = s->seekTo.load() >= 0;
        // Once eof is seen, every frame up to the end is already in the queue, so finding it empty
        // after the pop proves that all were taken.
        const bool last = s->eof.load();
        got = s->queue.pop(out, 2 * static_cast<std::size_t>(frames)) / 2;
        if (got > 0) {
            // Only real frames reach the picture; the silence of a pause or a late reader does
            // not.
            s->shown->push(out, got);
            s->played.store(s->played.load(std::memory_order_relaxed) + static_cast<std::int64_t>(got),
                            std::memory_order_relaxed);
        }
        if (last && !seeking && s->queue.read_available() == 0) s->finished.store(true, std::memory_order_release);
    }
    // With 512 frames asked and 200 had, the last 312 are zeroed; while paused got stays 0 and the
    // whole block is silence.
    std::memset(out + 2 * got, 0, sizeof(float) * 2 * (frames - got));
}

bool Player::load(const std::string& path, bool loop, SampleRing& shown, std::string& error) {
    close();
    loop_ = loop;
    auto file = openSoundFile(path, info_, error);
    if (!file) return false;
    // Counted in floats, two a frame: at 48000 Hz half a second is 24000 frames, so 48000 floats.
    // Below 16384 Hz the floor of two read blocks takes over, so that the reader, which waits for
    // a whole block of room, can refill while another block still plays.
    shared_ = std::make_unique<Shared>(
        2 * static_cast<std::size_t>(std::max<double>(kAheadSeconds * info_.rate, 2.0 * kReadBlock)));
    shared_->shown = &shown;
    shared_->file = std::move(file);
    reader_ = std::thread([this] { readAhead(); });
    return true;
}

bool Player::start(const std::string& path, bool loop, SampleRing& shown, std::string& error) {
    // First, because the output is opened at the file's rate, and the callback uses shared_
    // without checking it.
    if (!load(path, loop, shown, error)) return false;
    ofSoundDeviceSettings settings;
    settings.channels = 2;
    settings.rate = static_cast<unsigned>(info_.rate);
    settings.frames = kOutputFrames;
    settings.buffers = kOutputBuffers;
    settings.name = "zefo-scope";
    settings.drain = true;
    ofSoundError e;
    // Captures nothing, so it can serve as a plain function pointer; the player comes back as the
    // first argument.
    const auto onPlay = [](void* player, float* out, unsigned frames) { static_cast<Player*>(player)->play(out, frames); };
    if (output_.open(settings, onPlay, this, e)) return true;
    error = e.fault == ofSoundFault::noDevice ? "no output device" : e.message;
    close();
    return false;
}

CaptureChange Player::watch(std::chrono::steady_clock::time_point now) {
    return shared_ ? output_.watch(now) : CaptureChange::none;
}

void Player::close() {
    // The output goes first, since its callback uses shared_. The reader is joined next, and only
    // then can the state both used be freed.
    output_.close();
    if (reader_.joinable()) {
        shared_->stop.store(true);
        reader_.join();
    }
    shared_.reset();
}

void Player::readAhead() {
    Shared& s = *shared_;
    const int channels = info_.channels;
    std::vector<float> scratch(static_cast<std::size_t>(kReadBlock * channels));
    std::vector<float> stereo(static_cast<std::size_t>(2 * kReadBlock));
    while (!s.stop.load()) {
        if (s.seekTo.load() >= 0) {
            // Cleared first: the callback takes an empty queue with the end still marked for the end.
            s.eof.store(false);
            const std::int64_t target = s.seekTo.exchange(-1);
            // Stored before flushAsked, whose release makes it visible to the callback along with
            // the new number.
            s.flushTarget.store(target, std::memory_order_relaxed);
            const unsigned asked = s.flushAsked.load(std::memory_order_relaxed) + 1;
            s.flushAsked.store(asked, std::memory_order_release);
            // Nothing is queued until the callback has answered, or new frames would be thrown out
            // with the old. With no callback running, stop is what ends the wait, so that close
            // can join.
            while (!s.stop.load() && s.flushDone.load(std::memory_order_acquire) != asked)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            seekSoundFile(*s.file, target);
            continue;
        }
        // At the end the thread naps on instead of returning, because a seek back must still find
        // a reader.
        if (s.eof.load(std::memory_order_relaxed) ||
            s.queue.write_available() < static_cast<std::size_t>(2 * kReadBlock)) {
            std::this_thread::sleep_for(kReaderNap);
            continue;
        }
        const std::int64_t got = readStereo(*s.file, channels, scratch.data(), stereo.data(), kReadBlock);
        if (got > 0) {
            // Room for a full block was checked above and only this thread fills the queue, so the
            // push always fits.
            s.queue.push(stereo.data(), static_cast<std::size_t>(2 * got));
        } else if (loop_ && info_.frames > 0 && seekSoundFile(*s.file, 0)) {
            // No gap: the queue still holds what plays meanwhile.
        } else {
            // Reached at the end without looping, on a failed rewind, or with a length of zero,
            // which would otherwise rewind for ever.
            s.eof.store(true, std::memory_order_release);
        }
    }
}

void Player::setPaused(bool paused) {
    if (shared_) shared_->paused.store(paused, std::memory_order_relaxed);
}

bool Player::paused() const { return shared_ && shared_->paused.load(std::memory_order_relaxed); }

void Player::seekBy(double seconds) {
    if (!shared_) return;
    // The reader takes the target with an exchange, so a newer seek replaces one not yet taken.
    shared_->seekTo.store(seekTarget(position(), seconds, info_.rate, info_.frames, loop_));
}

std::int64_t Player::position() const {
    if (!shared_) return 0;
    const std::int64_t played = shared_->played.load(std::memory_order_relaxed);
    if (info_.frames <= 0) return 0;
    // played is not reset when a loop rewinds: 2300 frames played of a 1000-frame file are
    // position 300.
    return loop_ ? played % info_.frames : std::min(played, info_.frames);
}

bool Player::finished() const { return shared_ && shared_->finished.load(std::memory_order_acquire); }
