// zefo-render: the figure offline, to a WAV file, a picture of the beam, a video and a laser show.
#include "render/job.h"
#include "render/render_options.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <signal.h>
#include <cstdio>
#include <iostream>

namespace {

constexpr const char* kProgram = "zefo-render";

volatile std::sig_atomic_t stopSignal = 0;
void onStopSignal(int signal) { stopSignal = signal; }

// A line on a terminal, once the render has run for longer than a moment.
class Progress {
public:
    Progress() : shown(isatty(STDERR_FILENO) != 0) {}

    void at(std::int64_t frame, std::int64_t total) {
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
    bool shown;
    bool drawn = false;
    long calls = 0;
    Clock::time_point start = Clock::now(), last;
};

} // namespace

int main(int argc, char** argv) {
    const ParsedCommand command = parseCommand(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.action) {
    case Action::Help: std::cout << helpText(command.options.size); return 0;
    case Action::Version: std::cout << versionText(); return 0;
    case Action::Usage: std::cerr << kProgram << ": " << command.error << std::endl; return STATUS_USAGE;
    case Action::Render: break;
    }

    // Stopped by a signal, the render removes its unfinished files on the way out. No restart, so
    // a read blocked on a pipe or a FIFO that never comes gives way too.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    // Past a file size limit (`ulimit -f`) a write fails as on a full disk, instead of the
    // process ending with its temporaries left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    Progress progress;
    JobHooks hooks;
    hooks.stopped = [] { return stopSignal != 0; };
    hooks.progress = [&progress](std::int64_t done, std::int64_t total) { progress.at(done, total); };
    hooks.note = [](const std::string& line) { std::cerr << kProgram << ": " << line << "\n"; };
    std::string error;
    const JobResult result = runRender(command.options, hooks, error);
    progress.clear();
    switch (result) {
    case JobResult::Done: return 0;
    case JobResult::Failed: std::cerr << kProgram << ": " << error << std::endl; return STATUS_FILES;
    case JobResult::Stopped: std::cerr << kProgram << ": stopped, nothing written" << std::endl; return 128 + stopSignal;
    case JobResult::Usage: std::cerr << kProgram << ": " << error << std::endl; return STATUS_USAGE;
    }
    return STATUS_FILES;
}
