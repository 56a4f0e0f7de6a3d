// zefo-render --video against FFmpeg's own pipeline for the same job: 20 s at 1080x1080 and
// 60 fps, H.264 (libx264, CRF 18, preset medium, yuv420p) with AAC at 192 kb/s and +faststart.
// FFmpeg draws with avectorscope (lissajous_xy, lines) from the renderer's own WAV, through the
// ffmpeg command. Ours with the default spot and glow, and with the sharp beam (--beam 0 --glow 0)
// for the beam's cost. Goals: a ratio below 1, and faster than real time. Printed, never enforced;
// the processor time beside the wall time is the steadier figure on a shared machine.
#include "job.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace {

constexpr double kSeconds = 20.0;
constexpr int kSize = 1080, kFps = 60;

// A figure that keeps changing, as a performance does, so no frame is a copy of the last.
void writeScore(const std::string& path) {
    std::ofstream out(path);
    for (int i = 0; i < static_cast<int>(kSeconds * 20); ++i) {
        const double t = i / 20.0;
        out << t << " /zefo ff " << 0.1 + 0.9 * (0.5 + 0.5 * std::sin(t * 0.7)) << " "
            << 0.2 + 0.5 * (0.5 + 0.5 * std::sin(t * 1.3)) << "\n";
    }
}

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Timing {
    double wall = 0, cpu = 0;
};

// Wall time, and the processor time of `who` (this process's threads, or its children): the
// latter hardly moves when other work shares the cores.
Timing timed(int who, const std::function<bool()>& run, bool& ok) {
    const double cpu = cpuSeconds(who);
    const auto start = std::chrono::steady_clock::now();
    ok = run();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpuSeconds(who) - cpu};
}

bool render(RenderOptions o) {
    std::string error;
    const JobResult r = runRender(o, {}, error);
    if (r != JobResult::Done) std::fprintf(stderr, "bench_video: %s\n", error.c_str());
    return r == JobResult::Done;
}

} // namespace

int main() {
    char pattern[] = "/tmp/zefo-bench-video-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return 1;
    const std::string dir = made, score = dir + "/bench.score", wav = dir + "/bench.wav";
    const std::string ours = dir + "/ours.mp4", theirs = dir + "/ffmpeg.mp4";
    writeScore(score);

    RenderOptions o;
    o.seconds = kSeconds;
    o.scorePath = score;
    o.wavPath = wav;
    bool ok = render(o);
    o.wavPath.clear();
    o.videoPath = ours;
    o.size = kSize;
    o.fps = kFps;
    Timing ours_, sharp, theirs_;
    if (ok) ours_ = timed(RUSAGE_SELF, [&] { return render(o); }, ok);
    std::remove(ours.c_str());
    RenderOptions old = o;
    old.look = {0.f, 0.f};
    if (ok) sharp = timed(RUSAGE_SELF, [&] { return render(old); }, ok);
    const std::string command =
        "ffmpeg -nostdin -v error -y -i " + wav + " -filter_complex '[0:a]avectorscope=s=" + std::to_string(kSize) +
        "x" + std::to_string(kSize) + ":r=" + std::to_string(kFps) +
        ":mode=lissajous_xy:draw=line,format=yuv420p[v]' -map '[v]' -map 0:a -c:v libx264 -crf 18 -preset medium"
        " -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart " + theirs;
    if (ok) theirs_ = timed(RUSAGE_CHILDREN, [&] { return std::system(command.c_str()) == 0; }, ok);
    for (const std::string& f : {score, wav, ours, theirs}) std::remove(f.c_str());
    rmdir(dir.c_str());
    if (!ok) return 1;

    std::printf("%.0f s at %dx%d, %d fps   wall s  x real time   cpu s\n", kSeconds, kSize, kSize, kFps);
    std::printf("zefo-render --video     %7.2f   %6.2f      %7.2f\n", ours_.wall, kSeconds / ours_.wall, ours_.cpu);
    std::printf("  --beam 0 --glow 0     %7.2f   %6.2f      %7.2f\n", sharp.wall, kSeconds / sharp.wall, sharp.cpu);
    std::printf("ffmpeg avectorscope     %7.2f   %6.2f      %7.2f\n", theirs_.wall, kSeconds / theirs_.wall, theirs_.cpu);
    std::printf("ratio (ours / ffmpeg)   %7.2f                 %7.2f   goal below 1\n", ours_.wall / theirs_.wall,
                ours_.cpu / theirs_.cpu);
    return 0;
}
