// zefo-scope: any stereo input shown as an XY oscilloscope would, left as X and right as Y.
#include "scope/capture.h"
#include "cli/cli.h"
#include "scope/scope_options.h"
#include "scope/picture.h"
#include "scope/playback.h"
#include "scope/ring.h"
#include "scope/window.h"
#include "laser/stream.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* kProgram = "zefo-scope";

// A second and a third of samples: far above what one frame takes, so only a drawing thread
// that has stopped lets it fill.
constexpr std::size_t kRingFrames = 1 << 16;
constexpr double kLaserListSeconds = 2.0;

// The laser's samples, and how many the ring had dropped when it last took them.
struct LaserFeed {
    explicit LaserFeed(std::size_t frames) : ring(frames) {}
    SampleRing ring;
    std::uint64_t dropped = 0;
};

std::size_t takeForLaser(void* feed, float* out, std::size_t maxFrames, bool& lost) {
    LaserFeed& f = *static_cast<LaserFeed*>(feed);
    const std::size_t got = f.ring.take(out, maxFrames);
    const std::uint64_t dropped = f.ring.dropped();
    lost = dropped != f.dropped;
    f.dropped = dropped;
    return got;
}

std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const ScopeOptionsResult parsed = parseScopeOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) return cli::usageError(kProgram, parsed.error);
    const ScopeOptions& o = parsed.options;
    if (o.help || o.version) {
        std::cout << (o.help ? scopeUsage(o.size) : cli::versionText(kProgram));
        return 0;
    }
    if (o.loop && !canPlayAgain(o.file))
        return cli::usageError(kProgram, "--loop cannot go back to the start of " + o.file + " (a pipe); play it without --loop");
    if (o.laserList) {
        std::string error;
        if (!listLaserDacs(kLaserListSeconds, std::cout, error)) {
            std::cerr << "zefo-scope: cannot listen for laser DACs: " << oneLine(error) << '\n';
            return 1;
        }
        return 0;
    }
    if (o.list) {
        std::string error;
        if (!listInputDevices(std::cout, error)) {
            std::cerr << "zefo-scope: cannot list devices: " << oneLine(error) << '\n';
            return 1;
        }
        return 0;
    }

    // A laser that cannot be named is bad usage, said before anything else is tried.
    if (o.laser && !o.laserTarget.host.empty()) {
        in_addr address{};
        std::string error;
        if (!resolveLaserHost(o.laserTarget.host, address, error))
            return cli::usageError(kProgram, "--laser: " + oneLine(error));
    }

    // freeglut would exit with a line of its own.
    if (!displayReachable()) {
        const char* name = std::getenv("DISPLAY");
        const std::string at = name && *name ? std::string(" at ") + name : "";
        std::cerr << kProgram << ": cannot open a window: no display" << at
                  << "; start it from a desktop session, or over SSH with ssh -X\n";
        return cli::STATUS_FAILED;
    }

    // The sound first: when there is nothing to show, no window ever appears.
    // The laser gets every sample the sound brings, not only those a frame has time to draw. It
    // goes last, after the sound that feeds it and the stream that reads it.
    LaserFeed laserFeed(o.laser ? kRingFrames : 1);
    SampleRing ring(kRingFrames);
    Capture capture;
    Player player;
    ScopeSource source;
    std::string error;
    LaserStream laser;
    if (o.laser) ring.tee(&laserFeed.ring);
    if (!o.file.empty()) {
        if (!player.start(o.file, o.loop, ring, error)) {
            std::cerr << "zefo-scope: cannot play " << o.file << ": " << oneLine(error) << '\n';
            return 1;
        }
        source.player = &player;
        source.file = o.file;
    } else {
        if (o.monitor && !monitorDefaultOutput(error)) {
            std::cerr << "zefo-scope: --monitor: " << oneLine(error) << '\n';
            return 1;
        }
        if (!capture.start(o.device, ring, error)) {
            std::cerr << "zefo-scope: cannot capture: " << oneLine(error) << '\n';
            return 1;
        }
        source.capture = &capture;
    }
    // The host was resolved at the start; what comes before the stream's thread waits in its ring.
    if (o.laser) {
        LaserSettings settings;
        settings.target = o.laserTarget;
        settings.pps = o.laserPps;
        settings.colour = o.laserColour;
        settings.size = o.laserSize;
        settings.armed = o.laserArmed;
        settings.sampleRate = source.player ? player.info().rate : static_cast<int>(kCaptureRate);
        if (!laser.start(settings, takeForLaser, &laserFeed, error))
            return cli::usageError(kProgram, "--laser: " + oneLine(error));
        source.laser = &laser;
    }
    ScopePicture picture = makeScopePicture(
        o.size, makePersistence(static_cast<float>(o.persistenceMs) / 1000.f, 1.f, o.look.glow), o.graticule, o.look);
    const int status = runScopeWindow(o.size, picture, ring, source);
    // For the benchmark: the stream's own figures, once it has stopped.
    if (o.laser && std::getenv("ZEFO_LASER_FIGURES")) {
        const LaserFigures& f = laser.figures();
        std::cout << "zefo-scope: laser figures: latency median " << f.latencyMedianMs << " ms, 99th percentile "
                  << f.latencyP99Ms << " ms; thread " << 100.0 * f.cpuSeconds / std::max(f.wallSeconds, 1e-9)
                  << " % of a core; " << f.pathPoints << " path points, " << f.filled << " filled, " << f.skipped
                  << " skipped; " << f.dacUnderruns << " underruns seen\n";
    }
    if (ring.dropped() > 0 || capture.deviceOverflows() > 0)
        std::cout << "zefo-scope: " << ring.dropped() << " frames dropped while drawing fell behind, "
                  << capture.deviceOverflows() << " device overflows\n";
    return status;
}
