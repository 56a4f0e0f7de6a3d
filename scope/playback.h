// A sound file played on the default output and shown as it is heard. A reader thread keeps a
// lock-free queue filled from libsndfile; the audio callback only copies from it to the output
// and to the picture's ring. The arithmetic is free functions so it can be tested without a
// sound card.
#pragma once

#include "scope/capture.h"
#include "kit/sound/ofSoundDevice.h"
#include "scope/ring.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

struct SoundFileInfo {
    int rate = 0;
    int channels = 0;
    std::int64_t frames = 0;
};

// Opens `path` with libsndfile; false with the reason when it cannot be read as sound.
struct SoundFile;
std::unique_ptr<SoundFile, void (*)(SoundFile*)> openSoundFile(const std::string& path, SoundFileInfo& info,
                                                               std::string& error);
// Reads up to `frames` frames as stereo: mono on both channels, the first two of more. `scratch`
// holds frames x channels floats. Returns the frames read; 0 at the end.
std::int64_t readStereo(SoundFile& file, int channels, float* scratch, float* stereo, std::int64_t frames);
bool seekSoundFile(SoundFile& file, std::int64_t frame);
// A file --loop can go back to the start of: a pipe (a FIFO, <(...)) cannot.
bool canPlayAgain(const std::string& path);

// Seconds of seek per Left or Right key.
constexpr double kSeekSeconds = 5.0;
// Where a seek from `position` by `seconds` lands: inside the file, wrapping around when it loops;
// past the end without --loop it is the end.
std::int64_t seekTarget(std::int64_t position, double seconds, int rate, std::int64_t length, bool loop);
// The window title: "zefo-scope - NAME 0:07 / 1:30", with "(paused)" after it while paused.
std::string playbackTitle(const std::string& path, std::int64_t position, std::int64_t length, int rate,
                          bool paused);

class Player {
public:
    Player();
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Opens the file and the default output at the file's rate and starts playing, the played
    // frames going to `shown`. On failure false with one line in `error`; nothing left open.
    bool start(const std::string& path, bool loop, SampleRing& shown, std::string& error);
    // The file alone: opened and read ahead, played only by calls to play.
    bool load(const std::string& path, bool loop, SampleRing& shown, std::string& error);
    // Audio thread: the next `frames` frames of stereo into `out`, silence where none wait.
    void play(float* out, unsigned frames);
    // Stops the output (what is queued in the device still plays) and the reader.
    void close();

    void setPaused(bool paused);
    bool paused() const;
    void seekBy(double seconds);
    // Frames into the file of what was last handed to the output.
    std::int64_t position() const;
    const SoundFileInfo& info() const { return info_; }
    // The end was played and --loop was not given.
    bool finished() const;
    // Main thread, every frame: an output that failed for good (the sound server went away) is
    // closed and said lost, the file waiting where it was; then it is opened again about once a
    // second until it plays.
    CaptureChange watch(std::chrono::steady_clock::time_point now);

    struct Shared;  // what the reader, the callback and the main thread share

private:
    void readAhead();

    SoundFileInfo info_;
    bool loop_ = false;
    std::unique_ptr<Shared> shared_;
    ofSoundDevice output_;
    std::thread reader_;
};
