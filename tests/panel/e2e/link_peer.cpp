// A Link peer for the end-to-end tests: joins the session at the tempo given, and prints every
// beat as it falls, on CLOCK_MONOTONIC, so a test can set what arrives elsewhere beside it:
//   beat <n> <seconds> <bpm> <peers>
// Reads commands on stdin, one a line: "tempo <bpm>" proposes a tempo; "quit" (or the end of
// input) leaves. Usage: link_peer <bpm>
#include "panel/tempo/link/link_session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = tempo::LinkSession::Clock;

// Link keeps its times in microseconds: a beat's time read back can fall this short of it.
constexpr double BEAT_ROUNDING = 1e-4;

double seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// One command line; false when the peer should leave.
bool obey(const std::string& line, tempo::LinkSession& link) {
    if (line == "quit") return false;
    char* end = nullptr;
    if (line.rfind("tempo ", 0) == 0) {
        const double bpm = std::strtod(line.c_str() + 6, &end);
        if (end != line.c_str() + 6 && std::isfinite(bpm)) {
            link.proposeTempo(bpm, Clock::now());
            return true;
        }
    }
    std::fprintf(stderr, "link_peer: not a command: %s\n", line.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const double bpm = argc == 2 ? std::strtod(argv[1], &end) : 0;
    if (argc != 2 || end == argv[1] || *end != '\0' || !std::isfinite(bpm)) {
        std::fprintf(stderr, "usage: link_peer <bpm>\n");
        return 2;
    }
    tempo::LinkSession link(bpm);
    link.enable(true);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::string pending;
    double lastBeat = std::floor(link.at(Clock::now()).beat);
    for (;;) {
        // Joining a session moves the line of beats: take up from where it is now.
        const double current = std::floor(link.at(Clock::now()).beat + BEAT_ROUNDING);
        if (current > lastBeat || current < lastBeat - 1) lastBeat = current;
        const double next = lastBeat + 1;
        const Clock::time_point due = link.timeAtBeat(next);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&in, 1, static_cast<int>(std::clamp<long>(wait - 2, 0, 50)));
        if (ready < 0 && errno != EINTR) return 1;
        if (ready > 0) {
            char buf[256];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) return 0;
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (!obey(line, link)) return 0;
            }
            continue;
        }
        // The last stretch spun on the clock itself, so the time printed is the beat's.
        if (due - Clock::now() > std::chrono::milliseconds(2)) continue;
        while (Clock::now() < due) {
        }
        const tempo::LinkMoment m = link.at(due);
        if (m.beat + BEAT_ROUNDING < next) continue;
        std::printf("beat %.0f %.6f %.3f %zu\n", next, seconds(due), m.bpm, m.peers);
        lastBeat = next;
    }
}
