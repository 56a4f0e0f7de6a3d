// zefo-render --video against FFmpeg's own pipeline for the same job: 20 s of --param1 0.6 at
// 1080x1080 and 60 fps, H.264 (libx264, CRF 18, preset medium, yuv420p) with AAC at 192 kb/s and
// +faststart. FFmpeg draws with avectorscope (lissajous_xy, lines) from the renderer's own WAV,
// through the ffmpeg command. Ours with the default spot and glow, and with the sharp beam
// (--beam 0 --glow 0). Each once on a quiet machine and once beside a busy loop on one core, one
// after the other in one run. Goals: the default look's wall time at or below avectorscope's in
// both, and at least 1.5x real time beside the busy loop. Printed, never enforced; the processor
// time beside the wall time is the steadier figure on a shared machine, and the load seen is
// printed with it.
// bench_video [zefo-render]: another build's renderer, for its figures on the same machine.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kSeconds = 20, kSize = 1080, kFps = 60;
const char* const kFigure = "--param1 0.6";

double childCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Timing {
    double wall = 0, cpu = 0;
};

// Wall time and the command's processor time, all its threads.
bool timed(const std::string& command, Timing& t) {
    const double cpu = childCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = std::system(command.c_str()) == 0;
    t = {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), childCpuSeconds() - cpu};
    return ok;
}

// A process that keeps one core busy until it is ended.
pid_t startBusyLoop() {
    const pid_t pid = fork();
    if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
    }
    return pid;
}

void endBusyLoop(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

double load() {
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string renderer = argc > 1 ? argv[1] : ZEFO_RENDER;
    char pattern[] = "/tmp/zefo-bench-video-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return 1;
    const std::string dir = made, wav = dir + "/bench.wav", out = dir + "/out.mp4";
    const std::string job = " --seconds " + std::to_string(kSeconds) + " " + kFigure;
    const std::string video = job + " --size " + std::to_string(kSize) + " --fps " + std::to_string(kFps) + " --video " + out;
    const std::string s = std::to_string(kSize);
    const struct {
        const char* name;
        std::string command;
    } runs[] = {
        {"zefo-render --video", renderer + video},
        {"  --beam 0 --glow 0", renderer + video + " --beam 0 --glow 0"},
        {"ffmpeg avectorscope",
         "ffmpeg -nostdin -v error -y -i " + wav + " -filter_complex '[0:a]avectorscope=s=" + s + "x" + s +
             ":r=" + std::to_string(kFps) + ":mode=lissajous_xy:draw=line,format=yuv420p[v]' -map '[v]' -map 0:a" +
             " -c:v libx264 -crf 18 -preset medium -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart " + out},
    };
    Timing unused;
    bool ok = timed(renderer + job + " --wav " + wav, unused);
    std::printf("%d s of %s at %dx%d, %d fps; x264 medium, CRF 18\n", kSeconds, kFigure, kSize, kSize, kFps);
    for (const bool busy : {false, true}) {
        if (!ok) break;
        const pid_t loop = busy ? startBusyLoop() : 0;
        std::printf("\n%s (load %.1f)      wall s  x real time   cpu s\n", busy ? "beside a busy loop" : "quiet             ", load());
        Timing t[3];
        for (int i = 0; i < 3 && ok; ++i) {
            ok = timed(runs[i].command, t[i]);
            std::remove(out.c_str());
            if (ok) std::printf("%-28s %7.2f   %6.2f      %7.2f\n", runs[i].name, t[i].wall, kSeconds / t[i].wall, t[i].cpu);
        }
        if (loop > 0) endBusyLoop(loop);
        if (ok) std::printf("ratio (default / ffmpeg)     %7.2f                 %7.2f   goal at most 1\n", t[0].wall / t[2].wall,
                            t[0].cpu / t[2].cpu);
    }
    std::remove(wav.c_str());
    rmdir(dir.c_str());
    if (!ok) std::fprintf(stderr, "bench_video: a run failed\n");
    return ok ? 0 : 1;
}
