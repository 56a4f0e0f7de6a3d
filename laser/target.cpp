/*
 * Turns a laser target's text into a protocol and host, looks the host up, and hears Ether Dream
 * DACs announce themselves over UDP. A listener must be opened before it is read; its socket never
 * blocks, so callers poll its descriptor and then call receive until it returns false. The
 * stream's thread does this between its steps to learn a DAC's address and limits, while
 * listLaserDacs does it for a set time and prints each DAC once.
 */
#include "laser/target.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

bool parseLaserTarget(const std::string& text, LaserTarget& target, std::string& error) {
    // Cut at the first colon, so later colons stay in the host. "etherdream" alone passes with an
    // empty host, meaning the first DAC heard; "etherdream:" is refused, since a colon promises a
    // host.
    const auto colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string host = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (kind == "etherdream" && (colon == std::string::npos || !host.empty())) {
        target = {LaserProtocol::etherdream, host};
        return true;
    }
    if (kind == "idn" && !host.empty()) {
        target = {LaserProtocol::idn, host};
        return true;
    }
    error = "'" + text + "' is no laser: etherdream or etherdream:HOST";
    return false;
}

bool resolveLaserHost(const std::string& host, in_addr& address, std::string& error) {
    addrinfo hints{};
    // IPv4 only, which is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int e = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (e != 0 || !found) {
        // EAI_SYSTEM means the reason is in errno, not in the resolver's own code.
        error = "cannot find " + host + ": " + (e == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(e));
        return false;
    }
    // The first result is taken, and copied before the list that holds it is freed.
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

std::string laserTargetText(const LaserTarget& target) {
    const char* kind = target.protocol == LaserProtocol::idn ? "idn" : "etherdream";
    return std::string(kind) + " " + (target.host.empty() ? "(the first heard)" : target.host);
}

// listLaserDacs takes the text before the first comma as the DAC's identity, so whatever varies
// between announcements has to come after it.
std::string heardDacText(const HeardDac& dac) {
    char text[160];
    const std::uint8_t* m = dac.broadcast.mac;
    std::snprintf(text, sizeof text,
                  "etherdream %s %02x:%02x:%02x:%02x:%02x:%02x, buffer %u points, up to %u points a second",
                  inet_ntoa(dac.address), m[0], m[1], m[2], m[3], m[4], m[5], unsigned(dac.broadcast.capacity),
                  unsigned(dac.broadcast.maxPointRate));
    return text;
}

DacListener::~DacListener() {
    if (fd_ >= 0) ::close(fd_);
}

bool DacListener::open(std::string& error) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Each listener on the machine hears every announcement: the scope and --laser-list together.
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(ETHERDREAM_BROADCAST_PORT);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error = "UDP port " + std::to_string(ETHERDREAM_BROADCAST_PORT) + ": " + std::strerror(errno);
        ::close(fd_);
        // Back to -1, so that the destructor does not close the descriptor again and the stream's
        // loop skips listening.
        fd_ = -1;
        return false;
    }
    return true;
}

// False means nothing waiting or a datagram that does not parse; either way `dac` keeps its old
// value.
bool DacListener::receive(HeardDac& dac) {
    std::uint8_t bytes[512];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t got = ::recvfrom(fd_, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0) return false;
    HeardDac heard;
    if (parseEtherDreamBroadcast(bytes, static_cast<std::size_t>(got), heard.broadcast) != EtherDreamParse::ok)
        return false;
    heard.address = from.sin_addr;
    // Steady clock, as the stream compares this time with its own.
    heard.at = std::chrono::steady_clock::now();
    dac = heard;
    return true;
}

bool listLaserDacs(double seconds, std::ostream& out, std::string& error) {
    DacListener listener;
    if (!listener.open(error)) return false;
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::string> said;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        // The wait is cut to whole milliseconds, then one is added: with 0.4 ms left it is 0 + 1 =
        // 1, not a zero timeout that would spin until the end.
        pollfd p{listener.fd(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1);
        HeardDac dac;
        while (listener.receive(dac)) {
            // Its status changes from one announcement to the next; its address and MAC do not.
            const std::string line = heardDacText(dac);
            const std::string key = line.substr(0, line.find(','));
            bool known = false;
            for (const auto& s : said) known = known || s == key;
            if (known) continue;
            said.push_back(key);
            out << line << '\n' << std::flush;
        }
    }
    // Silence is still success; only a listener that cannot open returns false.
    if (said.empty()) out << "no laser DAC heard in " << seconds << " s\n";
    return true;
}
