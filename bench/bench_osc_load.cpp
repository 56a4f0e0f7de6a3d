// Loss of OSC messages under load: the live programs' receive path (the receiver's thread, drained
// once a 50 ms frame by the app's own drainControlMessages) against liblo's lo_server_thread with
// one method, in one run, at 200k and 400k messages a second paced and at the sender's full rate.
// A forked C-style sender sends /zefo/in/zefo_param1 f to loopback; a
// message is lost when it never reaches the consumer.
//
// Run it through bench/osc_load.sh, which puts it in a network namespace of its own. Figures vary
// with the machine and its load: rerun when another process was busy.
//
//   bench_osc_load [messages]   (default 1000000)
#include "src/testApp.h"

#include <lo/lo.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

constexpr int kZefoPort = 7000;
constexpr int kLibloPort = 7001;
constexpr long kDefaultMessages = 1000000;
constexpr const char* kAddress = "/zefo/in/zefo_param1";
// Once the sender is done, a receiver that delivers nothing new for this long is finished.
constexpr auto kQuietAfterSending = std::chrono::milliseconds(500);
constexpr auto kFrame = std::chrono::milliseconds(1000 / FRAME_RATE);
// The sender's batches: one sendto a datagram reaches only some 300k a second on the machines
// measured, so the paced rates go out sendmmsg at a time, as a busy peer's would.
constexpr unsigned kMaxBatch = 32;
constexpr unsigned kPacedBatch = 16;
constexpr double kPaceTickSeconds = 200e-6;

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---------------------------------------------------------------- sender

std::string datagram(float value) {
    std::string d(kAddress);
    d.append(4 - d.size() % 4, '\0');
    d.append(",f\0\0", 4);
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bits = htonl(bits);
    d.append(reinterpret_cast<const char*>(&bits), 4);
    return d;
}

double nowSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The child: messages numbered 0.. as their float, at rate a second (0: as fast as it can), each
// one datagram, handed to the kernel batch at a time (sendmmsg; one: sendto). Writes the seconds
// it took to report.
[[noreturn]] void sendMessages(int port, long messages, double rate, unsigned batch, int report) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string first = datagram(0.f);
    const std::size_t size = first.size();
    char bytes[kMaxBatch][64];
    iovec slices[kMaxBatch];
    mmsghdr headers[kMaxBatch] = {};
    for (unsigned j = 0; j < kMaxBatch; ++j) {
        std::memcpy(bytes[j], first.data(), size);
        slices[j] = {bytes[j], size};
        headers[j].msg_hdr.msg_name = &to;
        headers[j].msg_hdr.msg_namelen = sizeof to;
        headers[j].msg_hdr.msg_iov = &slices[j];
        headers[j].msg_hdr.msg_iovlen = 1;
    }
    prctl(PR_SET_TIMERSLACK, 1UL);  // sleeps end on time, so the bursts stay short
    const double start = nowSeconds();
    for (long i = 0; i < messages; i += batch) {
        if (rate > 0) {
            // Ahead of the pace: sleep to the next tick rather than spin, so the sender leaves the
            // machine to the receivers.
            const double ahead = start + static_cast<double>(i) / rate - nowSeconds();
            if (ahead > 0) {
                const timespec pause{0, static_cast<long>(std::max(ahead, kPaceTickSeconds) * 1e9)};
                nanosleep(&pause, nullptr);
            }
        }
        const unsigned n = static_cast<unsigned>(std::min<long>(batch, messages - i));
        for (unsigned j = 0; j < n; ++j) {
            const float value = static_cast<float>(i + j);
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            bits = htonl(bits);
            std::memcpy(bytes[j] + size - 4, &bits, 4);
        }
        if (n == 1)
            sendto(fd, bytes[0], size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        else
            for (unsigned sent = 0; sent < n;) {
                const int k = sendmmsg(fd, headers + sent, n - sent, 0);
                if (k <= 0) break;
                sent += static_cast<unsigned>(k);
            }
    }
    const double took = nowSeconds() - start;
    if (write(report, &took, sizeof took) != sizeof took) _exit(1);
    _exit(0);
}

struct Sender {
    pid_t pid = -1;
    int report = -1;
};

Sender startSender(int port, long messages, double rate, unsigned batch) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        sendMessages(port, messages, rate, batch, fds[1]);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

bool senderDone(Sender& s) { return s.pid < 0 || waitpid(s.pid, nullptr, WNOHANG) == s.pid; }

double senderSeconds(Sender& s) {
    double took = 0;
    if (read(s.report, &took, sizeof took) != sizeof took) took = 0;
    close(s.report);
    return took;
}

// What the kernel dropped on the socket bound to port, from this namespace's /proc/net/udp.
long kernelDrops(int port) {
    std::ifstream udp("/proc/net/udp");
    std::string line;
    char local[16];
    std::snprintf(local, sizeof local, ":%04X", port);
    while (std::getline(udp, line)) {
        std::istringstream fields(line);
        std::string slot, address;
        fields >> slot >> address;
        if (address.size() < 5 || address.compare(address.size() - 5, 5, local) != 0) continue;
        std::string field, last;
        while (fields >> field) last = field;
        return std::atol(last.c_str());
    }
    return -1;
}

// CPU seconds this process (the receiver, not the forked sender) has used so far.
double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double threadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// ---------------------------------------------------------------- receivers

struct Outcome {
    long delivered = 0;
    long kernelDropped = 0;
    double sendSeconds = 0;
    double cpu = 0;  // the receiving process's CPU seconds over the run
    // The frame loop, zefo only.
    long frames = 0;
    double framesPerSecond = 0;
    double longestDrainMillis = 0;
    double longestDrainCpuMillis = 0;  // the drain's own work, without time others took the CPU
    std::size_t mostInAFrame = 0;
    std::uint64_t droppedByBound = 0;
    int bufferBytes = -1;
};

// The frame's drain as the app has it; an older app whose drain gives no count is drained as it
// did, a message at a time.
template <class App> std::size_t drainFrame(App& app, const ElapsedClock& clock) {
    if constexpr (std::is_void_v<decltype(drainControlMessages(app, clock))>) {
        std::size_t taken = 0;
        while (app.receiver.hasWaitingMessages()) {
            ofxOscMessage message;
            app.receiver.getNextMessage(&message);
            if (!applyControlMessage(app, message)) appendLogLine(app, message, clock());
            ++taken;
        }
        return taken;
    } else {
        return drainControlMessages(app, clock);
    }
}

template <class R> auto grantedBuffer(R& r, int) -> decltype(r.receiveBufferBytes()) { return r.receiveBufferBytes(); }
template <class R> int grantedBuffer(R&, long) { return -1; }
template <class R> auto boundDrops(R& r, int) -> decltype(r.droppedMessages()) { return r.droppedMessages(); }
template <class R> std::uint64_t boundDrops(R&, long) { return 0; }

Outcome runZefo(long messages, double rate, unsigned batch) {
    Outcome o;
    const double cpuBefore = cpuSeconds();
    auto app = std::make_unique<testApp>();
    app->receiver.setup(kZefoPort);
    o.bufferBytes = grantedBuffer(app->receiver, 0);
    const Clock::time_point start = Clock::now();
    const ElapsedClock clock = [start] { return static_cast<float>(seconds(Clock::now() - start)); };

    Sender sender = startSender(kZefoPort, messages, rate, batch);
    bool sending = true;
    Clock::time_point lastNews = start, next = start;
    while (sending || Clock::now() - lastNews < kQuietAfterSending) {
        next += kFrame;
        std::this_thread::sleep_until(next);
        const Clock::time_point before = Clock::now();
        const double cpuBefore = threadCpuSeconds();
        const std::size_t taken = drainFrame(*app, clock);
        o.longestDrainCpuMillis = std::max(o.longestDrainCpuMillis, (threadCpuSeconds() - cpuBefore) * 1e3);
        const Clock::time_point after = Clock::now();
        // As in the window loop: the period runs from the wake-up, and a late frame is not made
        // up for.
        if (before > next) next = before;
        ++o.frames;
        o.longestDrainMillis = std::max(o.longestDrainMillis, seconds(after - before) * 1e3);
        o.mostInAFrame = std::max(o.mostInAFrame, taken);
        o.delivered += static_cast<long>(taken);
        if (taken) lastNews = after;
        if (sending && senderDone(sender)) {
            sending = false;
            lastNews = std::max(lastNews, after);
        }
    }
    o.framesPerSecond = static_cast<double>(o.frames) / seconds(Clock::now() - start);
    o.sendSeconds = senderSeconds(sender);
    o.kernelDropped = kernelDrops(kZefoPort);
    o.droppedByBound = boundDrops(app->receiver, 0);
    app.reset();
    o.cpu = cpuSeconds() - cpuBefore;
    return o;
}

int countMessage(const char*, const char*, lo_arg**, int, lo_message, void* counter) {
    static_cast<std::atomic<long>*>(counter)->fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void libloError(int number, const char* message, const char* where) {
    std::fprintf(stderr, "liblo error %d: %s %s\n", number, message ? message : "", where ? where : "");
}

Outcome runLiblo(long messages, double rate, unsigned batch) {
    Outcome o;
    const double cpuBefore = cpuSeconds();
    std::atomic<long> counted{0};
    const std::string port = std::to_string(kLibloPort);
    lo_server_thread server = lo_server_thread_new(port.c_str(), libloError);
    if (!server) std::exit(2);
    lo_server_thread_add_method(server, kAddress, "f", countMessage, &counted);
    lo_server_thread_start(server);

    Sender sender = startSender(kLibloPort, messages, rate, batch);
    long last = -1;
    Clock::time_point lastNews = Clock::now();
    bool sending = true;
    while (sending || Clock::now() - lastNews < kQuietAfterSending) {
        std::this_thread::sleep_for(kFrame);
        const long now = counted.load(std::memory_order_relaxed);
        if (now != last) {
            last = now;
            lastNews = Clock::now();
        }
        if (sending && senderDone(sender)) {
            sending = false;
            lastNews = Clock::now();
        }
    }
    o.sendSeconds = senderSeconds(sender);
    o.kernelDropped = kernelDrops(kLibloPort);
    lo_server_thread_stop(server);
    lo_server_thread_free(server);
    o.delivered = counted.load();
    o.cpu = cpuSeconds() - cpuBefore;
    return o;
}

std::string grouped(long n) {
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

} // namespace

int main(int argc, char** argv) {
    const long messages = argc > 1 ? std::atol(argv[1]) : kDefaultMessages;
    struct Rate {
        const char* name;
        double perSecond;
        unsigned batch;
    };
    const Rate rates[] = {{"200k msg/s paced", 200e3, kPacedBatch},
                          {"400k msg/s paced", 400e3, kPacedBatch},
                          {"full rate, sendmmsg", 0, kMaxBatch},
                          {"full rate, one sendto each", 0, 1}};
    struct Row {
        const Rate* rate;
        Outcome zefo, liblo;
    };
    std::vector<Row> rows;
    for (const Rate& r : rates) {
        std::fprintf(stderr, "%s: zefo...", r.name);
        Outcome z = runZefo(messages, r.perSecond, r.batch);
        std::fprintf(stderr, " liblo...\n");
        Outcome l = runLiblo(messages, r.perSecond, r.batch);
        rows.push_back({&r, z, l});
    }

    std::printf("%s messages %s each\n\n", grouped(messages).c_str(), kAddress);
    std::printf("| rate | zefo lost | liblo lost |\n|---|---|---|\n");
    for (const Row& row : rows) {
        std::string name = row.rate->name;
        if (row.rate->perSecond == 0)
            name += " (about " + grouped(std::lround(static_cast<double>(messages) / row.zefo.sendSeconds / 1e3)) +
                    "k/s)";
        std::printf("| %s | %s | %s |\n", name.c_str(), grouped(messages - row.zefo.delivered).c_str(),
                    grouped(messages - row.liblo.delivered).c_str());
    }
    std::printf("\n| rate | sent in s (zefo, liblo) | receiver CPU s (zefo, liblo) | kernel drops (zefo, liblo) "
                "| zefo frames/s | longest drain ms (wall, CPU) | most in a frame | dropped by the memory bound |\n"
                "|---|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows)
        std::printf("| %s | %.2f, %.2f | %.2f, %.2f | %s, %s | %.1f | %.1f, %.1f | %s | %s |\n", row.rate->name,
                    row.zefo.sendSeconds, row.liblo.sendSeconds, row.zefo.cpu, row.liblo.cpu,
                    grouped(row.zefo.kernelDropped).c_str(), grouped(row.liblo.kernelDropped).c_str(),
                    row.zefo.framesPerSecond, row.zefo.longestDrainMillis, row.zefo.longestDrainCpuMillis,
                    grouped(static_cast<long>(row.zefo.mostInAFrame)).c_str(),
                    grouped(static_cast<long>(row.zefo.droppedByBound)).c_str());
    if (rows[0].zefo.bufferBytes >= 0)
        std::printf("\nzefo socket receive buffer granted: %d bytes\n", rows[0].zefo.bufferBytes);
    std::printf("peak resident memory of the bench: %ld KiB\n", peakResidentKiB());
    return 0;
}
