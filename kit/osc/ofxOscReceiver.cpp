#include "kit/osc/ofxOscReceiver.h"

#include "kit/osc/ofxOscDecode.h"
#include "kit/osc/ofxOscSocketError.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <iostream>
#include <new>
#include <stdexcept>

namespace {

// How long a failing receive call rests before trying again, so a lasting error cannot spin.
constexpr int kRetryPauseMillis = 100;

[[noreturn]] void socketSetupFailed(int port, const char* what) {
    const int reason = errno;
    throw ofxOscSocketError("cannot listen for OSC on UDP port " + std::to_string(port), std::runtime_error(what),
                            reason);
}

// The remote address as text, remade only when the sender changes: a burst comes from one.
class RemoteName {
public:
    const std::string& of(const sockaddr_in& from) {
        if (text.empty() || from.sin_addr.s_addr != last.sin_addr.s_addr || from.sin_port != last.sin_port) {
            char host[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
            text = host;
            port = ntohs(from.sin_port);
            last = from;
        }
        return text;
    }
    int portOf() const { return port; }

private:
    sockaddr_in last{};
    std::string text;
    int port = 0;
};

// Where the notes go when turned off: a stream without a buffer writes nothing. One a thread, as
// each write sets its state.
std::ostream& silent() {
    thread_local std::ostream none(nullptr);
    return none;
}

} // namespace

ofxOscReceiver::ofxOscReceiver() = default;

ofxOscReceiver::~ofxOscReceiver() { stop(); }

void ofxOscReceiver::setup(int listenPort, const std::string& bindAddress) {
    stop();
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) socketSetupFailed(listenPort, "unable to create udp socket");
    // Sized before it can receive, so a burst right at start-up has the room too. Forcing passes
    // the rmem_max cap where the process may; otherwise the cap applies.
    const int asked = OFXOSC_SOCKET_BUFFER_BYTES;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
    int granted = 0;
    socklen_t grantedSize = sizeof granted;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &grantedSize);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!bindAddress.empty() && inet_pton(AF_INET, bindAddress.c_str(), &address.sin_addr) != 1) {
        close(fd);
        errno = EINVAL;
        socketSetupFailed(listenPort, ("not an IPv4 address: " + bindAddress).c_str());
    }
    address.sin_port = htons(static_cast<uint16_t>(listenPort));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int reason = errno;
        close(fd);
        errno = reason;
        socketSetupFailed(listenPort, "unable to bind udp socket");
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int reason = errno;
        close(fd);
        errno = reason;
        socketSetupFailed(listenPort, "unable to create the receive thread's wake-up event");
    }

    socketFd = fd;
    wakeFd = wake;
    grantedBufferBytes = granted;
    stopRequested = false;
    try {
        thread = std::thread([this] { receiveLoop(); });
    } catch (...) {
        stop();
        throw;
    }
}

void ofxOscReceiver::stop() {
    if (thread.joinable()) {
        stopRequested = true;
        // The event stays readable, so a thread about to wait still sees it: no lost wake-up.
        const uint64_t one = 1;
        while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread.join();
    }
    if (socketFd >= 0) close(socketFd);
    if (wakeFd >= 0) close(wakeFd);
    socketFd = wakeFd = -1;
    grantedBufferBytes = 0;
}

void ofxOscReceiver::receiveLoop() {
    std::vector<char> buffers(std::size_t{OFXOSC_RECEIVE_BATCH} * OFXOSC_RECEIVE_BUFFER_SIZE);
    mmsghdr headers[OFXOSC_RECEIVE_BATCH];
    iovec slices[OFXOSC_RECEIVE_BATCH];
    sockaddr_in senders[OFXOSC_RECEIVE_BATCH];
    std::vector<ofxOscMessage> decoded;
    RemoteName remote;
    pollfd waits[2] = {{socketFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};

    while (!stopRequested.load(std::memory_order_relaxed)) {
        for (unsigned i = 0; i < OFXOSC_RECEIVE_BATCH; ++i) {
            slices[i] = {buffers.data() + i * OFXOSC_RECEIVE_BUFFER_SIZE, OFXOSC_RECEIVE_BUFFER_SIZE};
            headers[i] = {};
            headers[i].msg_hdr.msg_name = &senders[i];
            headers[i].msg_hdr.msg_namelen = sizeof senders[i];
            headers[i].msg_hdr.msg_iov = &slices[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int received = recvmmsg(socketFd, headers, OFXOSC_RECEIVE_BATCH, MSG_DONTWAIT, nullptr);
        if (received > 0) {
            for (int i = 0; i < received; ++i) {
                // A longer datagram arrives cut to the slice and then fails the checks, as it must.
                const std::string& host = remote.of(senders[i]);
                const std::size_t before = decoded.size();
                try {
                    ofxOscDecodePacket(static_cast<const char*>(slices[i].iov_base), headers[i].msg_len, host,
                                       remote.portOf(), decoded,
                                       notesOn.load(std::memory_order_relaxed) ? std::cout : silent());
                } catch (const std::bad_alloc&) {
                    // Out of memory for this one datagram: drop it whole and keep receiving.
                    decoded.resize(before);
                }
            }
            try {
                enqueue(decoded);
            } catch (const std::bad_alloc&) {
            }
            decoded.clear();
            // A short batch means the socket is empty: gather for a moment rather than wake for
            // every datagram, which costs the sender and the machine more than the copy. A lone
            // message is queued before the pause, so it is not delayed by it.
            if (static_cast<unsigned>(received) < OFXOSC_RECEIVE_BATCH &&
                poll(&waits[1], 1, OFXOSC_GATHER_MILLIS) > 0)
                break;
            continue;
        }
        int pauseMillis = -1;
        if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // Reception must go on; the pause keeps a lasting socket error from spinning.
            std::cerr << "ofxOscReceiver: receive failed, retrying: " << std::strerror(errno) << std::endl;
            pauseMillis = kRetryPauseMillis;
        }
        if (poll(waits, 2, pauseMillis) > 0 && (waits[1].revents & POLLIN)) break;
    }
}

void ofxOscReceiver::enqueue(std::vector<ofxOscMessage>& messages) {
    std::uint64_t refused = 0;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        for (ofxOscMessage& m : messages) {
            const std::size_t bytes = m.memoryFootprint();
            if (waitingBytes + bytes > maxBytes) {
                ++refused;
                continue;
            }
            queue.push_back(std::move(m));
            waitingBytes += bytes;
        }
    }
    if (refused) dropped.fetch_add(refused, std::memory_order_relaxed);
}

void ofxOscReceiver::setMaxQueuedBytes(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(queueMutex);
    maxBytes = std::min(bytes, OFXOSC_MAX_QUEUED_BYTES);
}

std::size_t ofxOscReceiver::queuedBytes() {
    std::lock_guard<std::mutex> lock(queueMutex);
    return waitingBytes;
}

bool ofxOscReceiver::hasWaitingMessages() {
    std::lock_guard<std::mutex> lock(queueMutex);
    return !queue.empty();
}

bool ofxOscReceiver::getNextMessage(ofxOscMessage* message) {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (queue.empty()) return false;
    waitingBytes -= queue.front().memoryFootprint();
    *message = std::move(queue.front());
    queue.pop_front();
    return true;
}

std::size_t ofxOscReceiver::takeWaitingMessages(std::vector<ofxOscMessage>& messages) {
    std::lock_guard<std::mutex> lock(queueMutex);
    const std::size_t count = queue.size();
    messages.reserve(messages.size() + count);
    std::move(queue.begin(), queue.end(), std::back_inserter(messages));
    queue.clear();
    waitingBytes = 0;
    return count;
}

void ofxOscReceiver::processDatagram(const char* data, std::size_t size, const std::string& remoteHost,
                                     int remotePort) {
    std::vector<ofxOscMessage> messages;
    ofxOscDecodePacket(data, size, remoteHost, remotePort, messages,
                       notesOn.load(std::memory_order_relaxed) ? std::cout : silent());
    enqueue(messages);
}
