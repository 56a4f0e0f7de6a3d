#include "playback.h"

#include <RtAudio.h>
#include <alsa/asoundlib.h>
#include <boost/lockfree/spsc_queue.hpp>
#include <sndfile.h>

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

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
    SF_INFO sfi{};
    if (::access(path.c_str(), R_OK) != 0) {
        error = std::strerror(errno);
        file.reset();
        return file;
    }
    file->sf = sf_open(path.c_str(), SFM_READ, &sfi);
    if (!file->sf) {
        error = sf_strerror(nullptr);
        file.reset();
        return file;
    }
    info.rate = sfi.samplerate;
    info.channels = sfi.channels;
    info.frames = sfi.frames;
    if (info.rate <= 0 || info.channels <= 0) {
        error = "no sound in it";
        file.reset();
    }
    return file;
}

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
    std::atomic<unsigned> flushAsked{0}, flushDone{0};
    unsigned underrunRun = 0;  // the callback's alone
    std::atomic<bool> failed{false};
};

namespace {

int onPlay(void* output, void*, unsigned int frames, double, RtAudioStreamStatus status, void* user) {
    auto* s = static_cast<Player::Shared*>(user);
    auto* out = static_cast<float*>(output);
    if (s->failed.load(std::memory_order_relaxed)) return 0;
    if (!status) {
        s->underrunRun = 0;
    } else if (++s->underrunRun == kFailedRun) {
        s->failed.store(true, std::memory_order_release);
        return 0;
    }
    const unsigned asked = s->flushAsked.load(std::memory_order_acquire);
    if (asked != s->flushDone.load(std::memory_order_relaxed)) {
        s->queue.consume_all([](float) {});
        s->played.store(s->flushTarget.load(std::memory_order_relaxed), std::memory_order_relaxed);
        s->flushDone.store(asked, std::memory_order_release);
    }
    std::size_t got = 0;
    if (!s->paused.load(std::memory_order_relaxed)) {
        const bool last = s->eof.load(std::memory_order_acquire);
        got = s->queue.pop(out, 2 * static_cast<std::size_t>(frames)) / 2;
        if (got > 0) {
            s->shown->push(out, got);
            s->played.store(s->played.load(std::memory_order_relaxed) + static_cast<std::int64_t>(got),
                            std::memory_order_relaxed);
        }
        if (last && s->queue.read_available() == 0) s->finished.store(true, std::memory_order_release);
    }
    std::memset(out + 2 * got, 0, sizeof(float) * 2 * (frames - got));
    return 0;
}

} // namespace

Player::Player() = default;

Player::~Player() { close(); }

bool Player::start(const std::string& path, bool loop, SampleRing& shown, std::string& error) {
    close();
    loop_ = loop;
    auto file = openSoundFile(path, info_, error);
    if (!file) return false;
    shared_ = std::make_unique<Shared>(
        2 * static_cast<std::size_t>(std::max<double>(kAheadSeconds * info_.rate, 2.0 * kReadBlock)));
    shared_->shown = &shown;
    shared_->file = std::move(file);
    reader_ = std::thread([this] { readAhead(); });
    if (openOutput(error)) return true;
    close();
    return false;
}

bool Player::openOutput(std::string& error) {
    shared_->underrunRun = 0;
    shared_->failed.store(false, std::memory_order_relaxed);
    try {
        snd_lib_error_set_handler(quietAlsa);
        audio_ = std::make_unique<RtAudio>(RtAudio::LINUX_ALSA);
        audio_->showWarnings(false);
        if (audio_->getDeviceCount() == 0) throw RtAudioError("no output device", RtAudioError::NO_DEVICES_FOUND);
        RtAudio::StreamParameters out;
        out.deviceId = audio_->getDefaultOutputDevice();
        out.nChannels = 2;
        RtAudio::StreamOptions options;
        options.numberOfBuffers = kOutputBuffers;
        options.streamName = "zefo-scope";
        unsigned frames = kOutputFrames;
        audio_->openStream(&out, nullptr, RTAUDIO_FLOAT32, static_cast<unsigned>(info_.rate), &frames, &onPlay,
                           shared_.get(), &options);
        audio_->startStream();
        return true;
    } catch (const RtAudioError& e) {
        error = e.getMessage();
        closeOutput();
        return false;
    }
}

void Player::closeOutput() {
    if (!audio_) return;
    try {
        // Stopping lets the device play out what it holds, so the file's end is heard.
        if (audio_->isStreamRunning() && !shared_->failed.load()) audio_->stopStream();
        if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (const RtAudioError&) {
        // Best effort; the stream goes with the object either way.
    }
    audio_.reset();
}

CaptureChange Player::watch(std::chrono::steady_clock::time_point now) {
    if (!shared_) return CaptureChange::none;
    return watchStream(
        audio_ != nullptr, shared_->failed.load(std::memory_order_acquire), now, nextTry_, [this] { closeOutput(); },
        [this] {
            std::string error;
            return openOutput(error);
        });
}

void Player::close() {
    closeOutput();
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
        const std::int64_t target = s.seekTo.exchange(-1);
        if (target >= 0) {
            s.flushTarget.store(target, std::memory_order_relaxed);
            const unsigned asked = s.flushAsked.load(std::memory_order_relaxed) + 1;
            s.flushAsked.store(asked, std::memory_order_release);
            while (!s.stop.load() && s.flushDone.load(std::memory_order_acquire) != asked)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            seekSoundFile(*s.file, target);
            s.eof.store(false, std::memory_order_relaxed);
            continue;
        }
        if (s.eof.load(std::memory_order_relaxed) ||
            s.queue.write_available() < static_cast<std::size_t>(2 * kReadBlock)) {
            std::this_thread::sleep_for(kReaderNap);
            continue;
        }
        const std::int64_t got = readStereo(*s.file, channels, scratch.data(), stereo.data(), kReadBlock);
        if (got > 0) {
            s.queue.push(stereo.data(), static_cast<std::size_t>(2 * got));
        } else if (loop_ && info_.frames > 0) {
            seekSoundFile(*s.file, 0);  // no gap: the queue still holds what plays meanwhile
        } else {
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
    shared_->seekTo.store(seekTarget(position(), seconds, info_.rate, info_.frames, loop_));
}

std::int64_t Player::position() const {
    if (!shared_) return 0;
    const std::int64_t played = shared_->played.load(std::memory_order_relaxed);
    if (info_.frames <= 0) return 0;
    return loop_ ? played % info_.frames : std::min(played, info_.frames);
}

bool Player::finished() const { return shared_ && shared_->finished.load(std::memory_order_acquire); }
