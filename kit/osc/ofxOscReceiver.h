// Receives OSC over UDP on a thread of its own and queues the messages for the main thread.
#pragma once

#include "ofxOscMessage.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class UdpSocket;
class SocketReceiveMultiplexer;
class PacketListener;

// Messages arriving while the waiting ones hold this much memory are dropped, so a flood cannot
// exhaust memory: a small datagram can unpack into a large message.
constexpr std::size_t OFXOSC_MAX_QUEUED_BYTES = 64u << 20;

class ofxOscReceiver {
public:
    ofxOscReceiver();
    ~ofxOscReceiver();
    ofxOscReceiver(const ofxOscReceiver&) = delete;
    ofxOscReceiver& operator=(const ofxOscReceiver&) = delete;

    // Binds UDP port on all local IPv4 addresses and starts the receive thread. Throws
    // std::runtime_error naming the port and the reason when the socket cannot be set up.
    void setup(int listenPort);

    bool hasWaitingMessages();
    // Moves the oldest waiting message into *message; false, leaving it alone, when none waits.
    bool getNextMessage(ofxOscMessage* message);

    // What the receive thread does with each datagram; also the way in for tests.
    void processDatagram(const char* data, std::size_t size, const std::string& remoteHost, int remotePort);

private:
    void stop();

    std::mutex queueMutex;
    std::deque<ofxOscMessage> queue;  // guarded by queueMutex
    std::size_t queuedBytes = 0;       // guarded by queueMutex

    std::unique_ptr<UdpSocket> socket;
    std::unique_ptr<SocketReceiveMultiplexer> multiplexer;
    std::unique_ptr<PacketListener> listener;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> finished{false};
};
