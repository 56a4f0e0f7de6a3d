// The live stream to a laser DAC: a thread of its own takes the samples the scope shows, turns
// them into the path's points at the point rate and keeps the DAC's small buffer fed, following
// the safety rules (pacing.h). The scope goes on drawing whatever the laser does.
#pragma once

#include "laser/points/colour.h"
#include "laser/target.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct LaserSettings {
    LaserTarget target;
    int pps = 30000;
    LaserColour colour = defaultLaserColour();
    double size = 1.0;    // about the centre, 0 to 1
    bool armed = false;   // lit from the start; otherwise blacked out until asked
    int sampleRate = 48000;
    std::string program = "zefo-scope";  // the lines it says start with it
};

// Where the samples come from: writes at most `maxFrames` interleaved stereo frames to `out` and
// returns how many, `lost` set when frames went missing before them; called from the stream's
// thread only.
using LaserSamples = std::size_t (*)(void* user, float* out, std::size_t maxFrames, bool& lost);

enum class LaserLight : std::uint8_t { none, lit, still, blackout };

// What the window shows.
struct LaserReport {
    bool connected = false;
    int pps = 0;
    int buffered = 0;  // points queued in the DAC
    LaserLight light = LaserLight::none;
};
// "laser etherdream 127.0.0.2 30000 pps 12 ms lit"
std::string laserStatusText(const std::string& target, const LaserReport& report);

// What a benchmark reads after the stop.
struct LaserFigures {
    double latencyMedianMs = 0, latencyP99Ms = 0;  // from a sample's arrival to its point's play
    double cpuSeconds = 0, wallSeconds = 0;        // the stream's thread
    std::int64_t pathPoints = 0, filled = 0, skipped = 0, dacUnderruns = 0;
};

class LaserStream {
public:
    LaserStream() = default;
    ~LaserStream();
    LaserStream(const LaserStream&) = delete;
    LaserStream& operator=(const LaserStream&) = delete;

    // Resolves a named host (false with one line in `error` when it does not resolve) and starts
    // the thread, which finds and keeps the DAC by itself.
    bool start(const LaserSettings& settings, LaserSamples samples, void* user, std::string& error);
    // Blanked points, then the DAC's stop; waits for both. Safe to call twice.
    void stop();

    void setBlackout(bool on) { blackout_.store(on); }
    bool blackout() const { return blackout_.load(); }
    LaserReport report() const;
    // "etherdream 127.0.0.2"; "etherdream" until the first DAC heard, when none was named.
    std::string targetText() const;
    // After stop.
    const LaserFigures& figures() const { return figures_; }

private:
    void run();

    LaserSettings settings_;
    LaserSamples samples_ = nullptr;
    void* user_ = nullptr;
    in_addr address_{};
    mutable std::mutex targetMutex_;
    std::string targetText_;  // the window reads it while the stream's thread may name it
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> blackout_{true};
    std::atomic<bool> connected_{false};
    std::atomic<int> pps_{0}, buffered_{0};
    std::atomic<std::uint8_t> light_{0};
    LaserFigures figures_;
};
