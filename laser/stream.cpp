#include "laser/stream.h"

#include "laser/pacing.h"
#include "laser/points/path_points.h"
#include "laser/protocol/etherdream.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Samples taken at once: more than a second at any rate the scope plays, so that only a stream
// stopped for longer loses any.
constexpr std::size_t kTakeFrames = 1 << 16;
// Points a data command carries at most.
constexpr std::size_t kSendPoints = 1000;
// Latency histogram: bins of a tenth of a millisecond up to a second.
constexpr int kLatencyBins = 10000;

void say(const LaserSettings& s, const std::string& line) {
    const std::string text = s.program + ": laser: " + line + "\n";
    // One write, so the line is not cut by the window thread's.
    if (::write(2, text.data(), text.size()) < 0) return;
}

struct Waiting {
    std::int16_t x, y;
    bool dark;   // off the screen, or a still beam
    Clock::time_point at;  // when its samples came
};

enum class Reach { ok, unreachable, busy, refused };

// One connection to an Ether Dream: commands sent, each answer read back in turn.
class EtherDreamLink {
public:
    ~EtherDreamLink() { close(); }
    bool open() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    Reach connect(in_addr address, std::string& why) {
        close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            why = std::strerror(errno);
            return Reach::unreachable;
        }
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(ETHERDREAM_PORT);
        a.sin_addr = address;
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
            const int error = errno;
            why = std::strerror(error);
            close();
            return error == ECONNREFUSED ? Reach::refused : Reach::unreachable;
        }
        pollfd p{fd_, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (::poll(&p, 1, LASER_ANSWER_MS) != 1 || getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
            error != 0) {
            why = error ? std::strerror(error) : "no answer";
            close();
            return error == ECONNREFUSED ? Reach::refused : Reach::unreachable;
        }
        // On connecting, the DAC says its status as if pinged; one that holds another host
        // closes the connection instead.
        EtherDreamResponse first;
        if (!read(first, why)) {
            close();
            return Reach::busy;
        }
        status = first.status;
        statusAt = Clock::now();
        return Reach::ok;
    }

    // Sends `bytes` and reads the answer; false (the link closed, `why` set) when the DAC went
    // away or answered nonsense.
    bool command(const std::vector<std::uint8_t>& bytes, EtherDreamResponse& answer, std::string& why) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{fd_, POLLOUT, 0};
                if (::poll(&p, 1, LASER_ANSWER_MS) == 1) continue;
                why = "no room to send for a second";
            } else {
                why = std::strerror(errno);
            }
            close();
            return false;
        }
        if (!read(answer, why)) {
            close();
            return false;
        }
        if (answer.command != bytes[0]) {
            why = "an answer to another command";
            close();
            return false;
        }
        status = answer.status;
        statusAt = Clock::now();
        return true;
    }

    EtherDreamStatus status;
    Clock::time_point statusAt;

private:
    bool read(EtherDreamResponse& answer, std::string& why) {
        std::uint8_t bytes[ETHERDREAM_RESPONSE_BYTES];
        std::size_t got = 0;
        while (got < sizeof bytes) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, LASER_ANSWER_MS) != 1) {
                why = "no answer for a second";
                return false;
            }
            const ssize_t n = ::recv(fd_, bytes + got, sizeof bytes - got, 0);
            if (n == 0) {
                why = "the connection was closed";
                return false;
            }
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                why = std::strerror(errno);
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        if (parseEtherDreamResponse(bytes, got, answer) != EtherDreamParse::ok) {
            why = "an answer that is none";
            return false;
        }
        return true;
    }

    int fd_ = -1;
};

std::uint16_t wide(std::uint8_t v) { return static_cast<std::uint16_t>(v * 257); }

} // namespace

std::string laserStatusText(const std::string& target, const LaserReport& r) {
    std::string text = "laser " + target;
    if (!r.connected) return text + " not reached" + (r.light == LaserLight::blackout ? ", blacked out" : "");
    const long ms = r.pps > 0 ? std::lround(1000.0 * r.buffered / r.pps) : 0;
    text += " " + std::to_string(r.pps) + " pps " + std::to_string(ms) + " ms ";
    switch (r.light) {
    case LaserLight::lit: return text + "lit";
    case LaserLight::still: return text + "blanked (still beam)";
    case LaserLight::blackout: return text + "blacked out";
    case LaserLight::none: break;
    }
    return text + "waiting";
}

LaserStream::~LaserStream() { stop(); }

bool LaserStream::start(const LaserSettings& settings, LaserSamples samples, void* user, std::string& error) {
    settings_ = settings;
    samples_ = samples;
    user_ = user;
    if (!settings.target.host.empty() && !resolveLaserHost(settings.target.host, address_, error)) return false;
    targetText_ = settings.target.host.empty() ? "etherdream" : "etherdream " + std::string(inet_ntoa(address_));
    blackout_.store(!settings.armed);
    stop_.store(false);
    thread_ = std::thread([this] { run(); });
    return true;
}

void LaserStream::stop() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    thread_.join();
}

std::string LaserStream::targetText() const {
    std::lock_guard<std::mutex> lock(targetMutex_);
    return targetText_;
}

LaserReport LaserStream::report() const {
    LaserReport r;
    r.connected = connected_.load();
    r.pps = pps_.load();
    r.buffered = buffered_.load();
    r.light = blackout_.load() ? LaserLight::blackout : static_cast<LaserLight>(light_.load());
    return r;
}

void LaserStream::run() {
    // Like a sound card's thread, the DAC's is woken on time however busy the machine: a late
    // wake-up runs the DAC dry. It takes a few percent of a core; where real-time scheduling is
    // not allowed it runs as any thread does.
    sched_param priority{};
    priority.sched_priority = LASER_THREAD_PRIORITY;
    pthread_setschedparam(pthread_self(), SCHED_RR, &priority);
    // Ctrl-C and SIGTERM are the window's to take: here they would cut a wait for the DAC's
    // answer short and drop the link just when the blanked points are to go.
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    const LaserSettings& s = settings_;
    std::string target = targetText();
    const auto started = Clock::now();
    DacListener listener;
    std::string why;
    if (!listener.open(why)) say(s, "cannot hear DACs announce themselves: " + why);
    bool addressKnown = !s.target.host.empty();
    in_addr address = address_;
    int capacity = LASER_DEFAULT_CAPACITY, topRate = LASER_DEFAULT_TOP_RATE;
    bool heard = false;
    Clock::time_point lastHeard = started - std::chrono::hours(1);

    std::vector<float> samples(2 * kTakeFrames);
    int rate = s.pps;
    PathCursor cursor = makePathCursor(rate, s.sampleRate);
    StillGate still(rate);
    BacklogTrim backlog(rate);
    std::deque<Waiting> waiting;
    bool skippedBefore = false;  // the next point of the path goes out marked
    Waiting last{0, 0, true, started};

    EtherDreamLink link;
    bool playing = false;
    Clock::time_point nextTry = started;
    // What is wrong with the DAC, said once until it streams again: gone (lost, or not reached)
    // or busy.
    enum class Fault { none, gone, busy } fault = Fault::none;
    Clock::time_point droppedAt = started - std::chrono::hours(1);  // a link that streamed went
    std::vector<EtherDreamPoint> points;
    std::vector<std::uint8_t> bytes;
    std::vector<std::int64_t> latency(kLatencyBins + 1, 0);

    const auto lose = [&](Fault f, const std::string& line) {
        link.close();
        skippedBefore = true;
        playing = false;
        connected_.store(false);
        if (fault != f) say(s, line);
        fault = f;
        nextTry = Clock::now() + std::chrono::milliseconds(static_cast<int>(LASER_RETRY_SECONDS * 1000));
    };
    // The link failed: `why` says how.
    const auto lost = [&] {
        lose(Fault::gone, target + " lost (" + why + "); trying again every second");
        droppedAt = Clock::now();
    };
    const auto ask = [&](std::uint8_t command, EtherDreamResponse& answer) {
        bytes.clear();
        packEtherDreamCommand(command, bytes);
        return link.command(bytes, answer, why);
    };

    while (!stop_.load()) {
        const auto now = Clock::now();
        HeardDac dac;
        while (listener.fd() >= 0 && listener.receive(dac)) {
            if (!addressKnown) {
                address = dac.address;
                addressKnown = true;
                target = "etherdream " + std::string(inet_ntoa(address));
                std::lock_guard<std::mutex> lock(targetMutex_);
                targetText_ = target;
            }
            if (dac.address.s_addr == address.s_addr) lastHeard = dac.at;
            if (dac.address.s_addr == address.s_addr && !heard) {
                heard = true;
                capacity = dac.broadcast.capacity;
                topRate = static_cast<int>(dac.broadcast.maxPointRate);
            }
        }

        // The path's points, whether a DAC takes them or not: its points keep their times.
        bool gap = false;
        const std::size_t frames = samples_(user_, samples.data(), kTakeFrames, gap);
        if (gap && frames > 0) {
            // The path's times start again from the first sample after the gap.
            cursor = makePathCursor(rate, s.sampleRate);
            waiting.clear();
            skippedBefore = true;
        }
        if (frames > 0) {
            const std::int64_t ready = pathPointsReady(cursor.taken + static_cast<std::int64_t>(frames), rate, s.sampleRate);
            forEachPathPoint(cursor, samples.data(), cursor.taken, ready, [&](std::int64_t, double x, double y) {
                Waiting w{pathCoordinate(x * s.size), pathCoordinate(y * s.size), !pathOnScreen(x, y), now};
                w.dark = still.dark(w.x, w.y) || w.dark;
                waiting.push_back(w);
            });
            takePathSamples(cursor, samples.data(), static_cast<std::int64_t>(frames));
        }

        if (!link.open()) {
            if (!waiting.empty()) {
                last = waiting.back();
                waiting.clear();
                skippedBefore = true;
            }
            const bool waited = heard || seconds(now - started) >= LASER_HEAR_SECONDS;
            if (addressKnown && waited && now >= nextTry) {
                const int wanted = std::min(s.pps, topRate);
                if (wanted != rate) {
                    say(s, std::to_string(s.pps) + " points a second is above what " + target + " takes; " +
                               std::to_string(wanted));
                    // The path's times start again from here at the new rate.
                    const float held[2] = {cursor.held[0], cursor.held[1]};
                    rate = wanted;
                    cursor = makePathCursor(rate, s.sampleRate);
                    cursor.held[0] = held[0];
                    cursor.held[1] = held[1];
                    still = StillGate(rate);
                    backlog = BacklogTrim(rate);
                }
                const Reach reach = link.connect(address, why);
                EtherDreamResponse answer;
                // A DAC may turn a second host away by refusing it outright; one that announced
                // itself a moment ago (and since it last dropped the stream) is there, and busy.
                const bool alive = lastHeard > droppedAt && seconds(Clock::now() - lastHeard) < 2 * LASER_RETRY_SECONDS;
                if (reach == Reach::busy || (reach == Reach::refused && alive)) {
                    lose(Fault::busy, target + " is busy: another host streams to it; trying again every second");
                } else if (reach != Reach::ok) {
                    lose(Fault::gone, "cannot reach " + target + " (" + why + "); trying again every second");
                } else if ((link.status.light == EtherDreamLight::estop && !ask(ETHERDREAM_CLEAR_ESTOP, answer)) ||
                           (link.status.playback != EtherDreamPlayback::idle && !ask(ETHERDREAM_STOP, answer)) ||
                           !ask(ETHERDREAM_PREPARE, answer) || !etherDreamAcked(answer, ETHERDREAM_PREPARE)) {
                    lose(Fault::gone, target + " would not start a stream (" +
                                          (link.open() ? "refused" : why) + "); trying again every second");
                } else {
                    say(s, "streaming to " + target + " at " + std::to_string(rate) + " points a second");
                    fault = Fault::none;
                    playing = false;
                    pps_.store(rate);
                    connected_.store(true);
                }
            }
        } else {
            const double since = playing ? seconds(now - link.statusAt) : 0.0;
            const std::int64_t buffered = std::max<std::int64_t>(
                0, link.status.fullness - static_cast<std::int64_t>(since * link.status.pointRate));
            const std::int64_t trim = playing ? backlog.excess(buffered + static_cast<std::int64_t>(waiting.size()),
                                                               static_cast<std::int64_t>(waiting.size()),
                                                               seconds(now - started))
                                              : 0;
            if (trim > 0) {
                waiting.erase(waiting.begin(), waiting.begin() + trim);
                skippedBefore = true;
                figures_.skipped += trim;
            }
            const LaserPlan plan =
                planLaserSend(buffered, static_cast<std::int64_t>(waiting.size()), capacity, rate, playing);
            if (plan.skip > 0) {
                waiting.erase(waiting.begin(), waiting.begin() + plan.skip);
                skippedBefore = true;
                figures_.skipped += plan.skip;
            }
            const bool black = blackout_.load();
            const LaserColour& c = s.colour;
            std::int64_t toSend = plan.send, toFill = plan.fill;
            bool anyLit = false, anyDark = false;
            while ((toSend > 0 || toFill > 0) && link.open()) {
                points.clear();
                while (points.size() < kSendPoints && toSend > 0) {
                    const Waiting w = waiting.front();
                    waiting.pop_front();
                    --toSend;
                    const bool dark = w.dark || black;
                    EtherDreamPoint p;
                    p.x = w.x;
                    p.y = w.y;
                    if (!dark) {
                        p.r = wide(c[0]);
                        p.g = wide(c[1]);
                        p.b = wide(c[2]);
                        p.i = 65535;
                    }
                    anyLit = anyLit || !w.dark;
                    anyDark = anyDark || w.dark;
                    p.u1 = skippedBefore ? LASER_MARK_SKIPPED : 0;
                    skippedBefore = false;
                    points.push_back(p);
                    last = w;
                    const double ahead = static_cast<double>(buffered + plan.send - toSend);
                    const double late = seconds(now - w.at) + ahead / rate;
                    ++latency[std::min(kLatencyBins, static_cast<int>(late * 10000.0))];
                    ++figures_.pathPoints;
                }
                while (points.size() < kSendPoints && toFill > 0) {
                    EtherDreamPoint p;
                    p.x = last.x;
                    p.y = last.y;
                    p.u1 = LASER_MARK_FILL;
                    points.push_back(p);
                    --toFill;
                    anyDark = true;
                    ++figures_.filled;
                }
                bytes.clear();
                packEtherDreamData(points.data(), points.size(), bytes);
                EtherDreamResponse answer;
                if (!link.command(bytes, answer, why)) {
                    lost();
                } else if (answer.response == ETHERDREAM_NAK_FULL) {
                    // Its own count was ahead of ours: those points are gone, the next step sees
                    // its room.
                    skippedBefore = true;
                    break;
                } else if (answer.response != ETHERDREAM_ACK) {
                    // Those points are gone too.
                    skippedBefore = true;
                    if (answer.response == ETHERDREAM_NAK_INVALID && link.status.playback == EtherDreamPlayback::idle &&
                        link.status.light == EtherDreamLight::ready) {
                        // It ran dry before they came: prepared again, and begun once fed.
                        ++figures_.dacUnderruns;
                        playing = false;
                        EtherDreamResponse prepared;
                        if (!ask(ETHERDREAM_PREPARE, prepared)) lost();
                    } else {
                        // An emergency stop or a refused stream: prepared again from the start.
                        link.close();
                        nextTry = now;
                        connected_.store(false);
                    }
                    break;
                }
            }
            if (link.open()) {
                EtherDreamResponse answer;
                if (playing && link.status.playback == EtherDreamPlayback::idle) {
                    // It ran dry (or was stopped): prepared again, and begun once fed.
                    ++figures_.dacUnderruns;
                    playing = false;
                    if (!ask(ETHERDREAM_PREPARE, answer)) lost();
                } else if (!playing && link.status.fullness > 0 &&
                           link.status.playback == EtherDreamPlayback::prepared) {
                    bytes.clear();
                    packEtherDreamBegin(0, static_cast<std::uint32_t>(rate), bytes);
                    if (!link.command(bytes, answer, why)) lost();
                    else playing = etherDreamAcked(answer, ETHERDREAM_BEGIN);
                } else if (plan.send + plan.fill == 0 && seconds(now - link.statusAt) > 0.25) {
                    // Nothing to send for a while (no sound yet): its status, and a sign of life.
                    if (!ask(ETHERDREAM_PING, answer)) lost();
                }
            }
            buffered_.store(static_cast<int>(buffered + plan.send + plan.fill));
            if (anyLit || anyDark) light_.store(static_cast<std::uint8_t>(anyLit ? LaserLight::lit : LaserLight::still));
        }
        if (!link.open()) light_.store(static_cast<std::uint8_t>(LaserLight::none));

        pollfd p{listener.fd(), POLLIN, 0};
        ::poll(&p, listener.fd() >= 0 ? 1 : 0, LASER_STEP_MS);
    }

    // The light stops with the program: blanked points where the beam is, as the DAC has room
    // for them, played after what it held, then the stop.
    if (link.open()) {
        EtherDreamResponse answer;
        const std::int64_t blank = std::llround(LASER_STOP_BLANK_SECONDS * rate);
        std::int64_t left = blank;
        // Long enough for a full buffer to play out, and then some for a slow DAC.
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                              LASER_STOP_WAIT_SECONDS + static_cast<double>(capacity) / rate));
        while (link.open() && Clock::now() < until) {
            const std::int64_t room = capacity - link.status.fullness;
            const std::int64_t n = std::min<std::int64_t>({left, room, static_cast<std::int64_t>(kSendPoints)});
            if (n > 0) {
                EtherDreamPoint p;
                p.x = last.x;
                p.y = last.y;
                p.u1 = LASER_MARK_FILL;
                points.assign(static_cast<std::size_t>(n), p);
                bytes.clear();
                packEtherDreamData(points.data(), points.size(), bytes);
                if (!link.command(bytes, answer, why)) break;
                if (etherDreamAcked(answer, ETHERDREAM_DATA)) left -= n;
                else if (link.status.playback == EtherDreamPlayback::idle && !ask(ETHERDREAM_PREPARE, answer)) break;
            }
            if (link.status.playback == EtherDreamPlayback::prepared && link.status.fullness > 0) {
                bytes.clear();
                packEtherDreamBegin(0, static_cast<std::uint32_t>(rate), bytes);
                if (!link.command(bytes, answer, why)) break;
            }
            // Done once what came before the blanked points has played, and a quarter of them:
            // the DAC shows dark when it stops, with blanked points left to play.
            if (left == 0 &&
                (link.status.fullness <= blank * 3 / 4 || link.status.playback != EtherDreamPlayback::playing))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(LASER_STEP_MS));
            if (!ask(ETHERDREAM_PING, answer)) break;
        }
        if (link.open()) ask(ETHERDREAM_STOP, answer);
        link.close();
    }
    connected_.store(false);

    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    figures_.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    figures_.wallSeconds = seconds(Clock::now() - started);
    std::int64_t total = 0;
    for (auto n : latency) total += n;
    const auto quantile = [&](double q) {
        std::int64_t seen = 0;
        for (int k = 0; k <= kLatencyBins; ++k) {
            seen += latency[k];
            if (seen > 0 && static_cast<double>(seen) >= q * static_cast<double>(total)) return k / 10.0;
        }
        return 0.0;
    };
    figures_.latencyMedianMs = quantile(0.5);
    figures_.latencyP99Ms = quantile(0.99);
}
