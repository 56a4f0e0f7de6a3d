// Receives OSC over UDP on a thread of its own and queues the messages for the main thread.
#pragma once

#include "kit/osc/ofxOscMessage.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Messages arriving while the waiting ones hold this much memory are dropped, so a flood cannot
// exhaust memory: a small datagram can unpack into a large message. A taken message leaves
// nothing behind in the queue, so this bounds every byte the queue holds.
constexpr std::size_t OFXOSC_MAX_QUEUED_BYTES = 64u << 20;
// The socket receive buffer asked for. It carries a burst while the receive thread is not
// scheduled: granted twice this, it holds some 80,000 small datagrams, a tenth of a second at
// 700k a second. The kernel caps it at net.core.rmem_max unless the process may force it.
constexpr int OFXOSC_SOCKET_BUFFER_BYTES = 32 << 20;
// Datagrams taken per system call.
constexpr unsigned OFXOSC_RECEIVE_BATCH = 64;
// The pause after a short batch, so a stream is taken in batches: far below a frame.
constexpr int OFXOSC_GATHER_MILLIS = 1;

class ofxOscReceiver {
public:
    ofxOscReceiver();
    ~ofxOscReceiver();
    ofxOscReceiver(const ofxOscReceiver&) = delete;
    ofxOscReceiver& operator=(const ofxOscReceiver&) = delete;

    // Binds UDP port on all local IPv4 addresses, or on bindAddress (dotted IPv4) when given, and
    // starts the receive thread. Throws std::runtime_error naming the port and the reason when the
    // socket cannot be set up.
    void setup(int listenPort, const std::string& bindAddress = "");
    // The memory bound of the waiting messages, OFXOSC_MAX_QUEUED_BYTES unless set lower.
    void setMaxQueuedBytes(std::size_t bytes);
    // Whether a skipped argument's note goes to standard output, as it does unless turned off: a
    // program that reports what it refuses itself need not have one line per argument written
    // on the receive thread.
    void setConversionNotes(bool on) { notesOn.store(on, std::memory_order_relaxed); }

    bool hasWaitingMessages();
    // Moves the oldest waiting message into *message; false, leaving it alone, when none waits.
    bool getNextMessage(ofxOscMessage* message);
    // Moves every waiting message, oldest first, to the end of messages under one lock; returns
    // how many.
    std::size_t takeWaitingMessages(std::vector<ofxOscMessage>& messages);

    // What the receive thread does with each datagram; also the way in for tests.
    void processDatagram(const char* data, std::size_t size, const std::string& remoteHost, int remotePort);

    // The socket receive buffer the kernel granted, in its own accounting (0 before setup).
    int receiveBufferBytes() const { return grantedBufferBytes; }
    // Messages dropped so far because the waiting ones held the memory bound.
    std::uint64_t droppedMessages() const { return dropped.load(std::memory_order_relaxed); }
    // The memory the waiting messages hold now.
    std::size_t queuedBytes();

private:
    void stop();
    void receiveLoop();
    void enqueue(std::vector<ofxOscMessage>& messages);

    std::mutex queueMutex;
    // A deque gives back its memory as messages are taken one at a time; guarded by queueMutex.
    std::deque<ofxOscMessage> queue;
    std::size_t waitingBytes = 0;                     // guarded by queueMutex
    std::size_t maxBytes = OFXOSC_MAX_QUEUED_BYTES;  // guarded by queueMutex
    std::atomic<std::uint64_t> dropped{0};

    int socketFd = -1;
    int wakeFd = -1;  // an eventfd: readable once a stop is asked for
    int grantedBufferBytes = 0;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> notesOn{true};
};
