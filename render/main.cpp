// zefo-render: the figure offline, to a WAV file and a picture of the beam.
#include "beam.h"
#include "options.h"
#include "outfile.h"
#include "pngfile.h"
#include "render.h"
#include "score.h"
#include "wavfile.h"

#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

namespace {

constexpr int kStatusFiles = 1;
constexpr int kStatusUsage = 2;
constexpr const char* kProgram = "zefo-render";

volatile std::sig_atomic_t stopSignal = 0;
void onStopSignal(int signal) { stopSignal = signal; }

int fail(int status, const std::string& what) {
    std::cerr << kProgram << ": " << what << std::endl;
    return status;
}

// A line on a terminal, once the render has run for longer than a moment.
class Progress {
public:
    Progress(std::int64_t frames) : total(frames), shown(isatty(STDERR_FILENO) != 0) {}

    void at(std::int64_t frame) {
        if (!shown || ++calls % kCallsPerLook != 0) return;
        const auto now = Clock::now();
        if (now - start < kQuietFor || now - last < kEvery) return;
        last = now;
        std::fprintf(stderr, "\r%s: %.1f of %.1f s (%d %%)", kProgram, static_cast<double>(frame) / SAMPLE_RATE,
                     static_cast<double>(total) / SAMPLE_RATE, static_cast<int>(100 * frame / total));
        drawn = true;
    }
    void clear() {
        if (drawn) std::fputs("\r\033[K", stderr);
        drawn = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kCallsPerLook = 32;
    static constexpr auto kQuietFor = std::chrono::milliseconds(700);
    static constexpr auto kEvery = std::chrono::milliseconds(100);
    std::int64_t total;
    bool shown;
    bool drawn = false;
    long calls = 0;
    Clock::time_point start = Clock::now(), last;
};

bool loadScore(const std::string& path, std::vector<ScoreEvent>& score, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    if (!readScore(in, path, score, error)) return false;
    // The live program prints the message kit's conversion notes as it takes a message; here they
    // come once, up front, with the line they belong to.
    for (const ScoreEvent& event : score)
        for (const std::string& note : conversionNotes(event.message))
            std::cerr << path << ":" << event.line << ": " << note << "\n";
    return true;
}

struct Outputs {
    PendingFile wavFile, pngFile;
    WavWriter wav;
    std::optional<BeamScreen> screen;
    BeamPoint last;
    bool started = false;
};

bool openOutputs(const RenderOptions& o, Outputs& out, std::string& error) {
    if (!o.wavPath.empty()) {
        if (!out.wavFile.open(o.wavPath, error)) return false;
        if (!out.wav.open(out.wavFile.fd(), o.wavPath, error)) return false;
    }
    if (!o.pngPath.empty()) {
        if (!out.pngFile.open(o.pngPath, error)) return false;
        out.screen = makeBeamScreen(o.size);
    }
    return true;
}

bool takeBuffer(const RenderOptions& o, Outputs& out, const float* samples, int frames, std::string& error) {
    if (!o.wavPath.empty() && !out.wav.write(samples, frames, error)) return false;
    if (out.screen && frames > 0) {
        if (!out.started) {
            // The trace starts at the first sample: nothing joins it to a point before the render.
            out.last = {samples[0], samples[1]};
            out.started = true;
            drawBeam(*out.screen, samples + OUTPUT_CHANNELS, static_cast<std::size_t>(frames - 1), OUTPUT_CHANNELS, &out.last);
        } else {
            drawBeam(*out.screen, samples, static_cast<std::size_t>(frames), OUTPUT_CHANNELS, &out.last);
        }
    }
    return true;
}

bool finishOutputs(const RenderOptions& o, Outputs& out, std::string& error) {
    if (!o.wavPath.empty() && !out.wav.close(error)) return false;
    if (out.screen) {
        std::vector<std::uint8_t> rgb;
        beamToRgb(*out.screen, beamAutoExposure(*out.screen), o.graticule, rgb);
        out.screen.reset();
        if (!writePng(out.pngFile.fd(), o.pngPath, rgb, o.size, error)) return false;
    }
    if (!o.wavPath.empty() && !out.wavFile.commit(error)) return false;
    if (!o.pngPath.empty() && !out.pngFile.commit(error)) {
        // Both or neither: the WAV just put in place goes too.
        if (!o.wavPath.empty()) std::remove(o.wavPath.c_str());
        return false;
    }
    return true;
}

int render(const RenderOptions& o) {
    std::vector<ScoreEvent> score;
    std::string error;
    if (!o.scorePath.empty() && !loadScore(o.scorePath, score, error)) return fail(kStatusFiles, error);

    Outputs out;
    if (!openOutputs(o, out, error)) return fail(kStatusFiles, error);

    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, onStopSignal);
    const std::int64_t frames = frameCount(o.seconds);
    Progress progress(frames);
    const bool whole = renderScore({o.carrierHz, o.param1, o.param2, o.param3, o.param4}, frames, score,
                                   [&](const float* samples, int n, std::int64_t first) {
                                       if (stopSignal || !takeBuffer(o, out, samples, n, error)) return false;
                                       progress.at(first + n);
                                       return true;
                                   });
    progress.clear();
    if (stopSignal) {
        out.wavFile.discard();
        out.pngFile.discard();
        std::cerr << kProgram << ": stopped, nothing written" << std::endl;
        return 128 + stopSignal;
    }
    if (!whole || !finishOutputs(o, out, error)) return fail(kStatusFiles, error);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const ParsedCommand command = parseCommand(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.action) {
    case Action::Help: std::cout << helpText(); return 0;
    case Action::Version: std::cout << versionText(); return 0;
    case Action::Usage: return fail(kStatusUsage, command.error);
    case Action::Render: break;
    }
    return render(command.options);
}
