#include "ofxOscReceiver.h"

#include "ofxOscDecode.h"
#include "ofxOscSocketError.h"

#include <oscpack/ip/IpEndpointName.h>
#include <oscpack/ip/PacketListener.h>
#include <oscpack/ip/UdpSocket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

class ReceiverListener : public PacketListener {
public:
    explicit ReceiverListener(ofxOscReceiver& r) : receiver(r) {}
    void ProcessPacket(const char* data, int size, const IpEndpointName& remote) override {
        char host[IpEndpointName::ADDRESS_STRING_LENGTH];
        remote.AddressAsString(host);
        try {
            receiver.processDatagram(data, size > 0 ? static_cast<std::size_t>(size) : 0, host, remote.port);
        } catch (const std::bad_alloc&) {
            // Out of memory for this one datagram: drop it and keep receiving.
        }
    }

private:
    ofxOscReceiver& receiver;
};

} // namespace

ofxOscReceiver::ofxOscReceiver() = default;

ofxOscReceiver::~ofxOscReceiver() { stop(); }

void ofxOscReceiver::setup(int listenPort) {
    stop();
    try {
        auto newSocket = std::make_unique<UdpSocket>();
        newSocket->Bind(IpEndpointName(IpEndpointName::ANY_ADDRESS, listenPort));
        socket = std::move(newSocket);
    } catch (const std::exception& e) {
        const int reason = errno;
        throw ofxOscSocketError("cannot listen for OSC on UDP port " + std::to_string(listenPort), e, reason);
    }
    multiplexer = std::make_unique<SocketReceiveMultiplexer>();
    listener = std::make_unique<ReceiverListener>(*this);
    multiplexer->AttachSocketListener(socket.get(), listener.get());
    stopRequested = false;
    finished = false;
    thread = std::thread([this] {
        while (!stopRequested) {
            try {
                multiplexer->Run();
            } catch (const std::exception& e) {
                // Reception must go on; a pause keeps a lasting socket error from spinning.
                std::cerr << "ofxOscReceiver: receive loop failed, restarting: " << e.what() << std::endl;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        finished = true;
    });
}

void ofxOscReceiver::stop() {
    if (thread.joinable()) {
        stopRequested = true;
        // The loop forgets a break that lands before it starts waiting, so keep asking until the
        // thread says it is done.
        for (int looks = 0; !finished; ++looks) {
            if (looks % 100 == 0) multiplexer->AsynchronousBreak();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        thread.join();
    }
    if (multiplexer && socket && listener) multiplexer->DetachSocketListener(socket.get(), listener.get());
    multiplexer.reset();
    listener.reset();
    socket.reset();
}

bool ofxOscReceiver::hasWaitingMessages() {
    std::lock_guard<std::mutex> lock(queueMutex);
    return !queue.empty();
}

bool ofxOscReceiver::getNextMessage(ofxOscMessage* message) {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (queue.empty()) return false;
    queuedBytes -= queue.front().memoryFootprint();
    *message = std::move(queue.front());
    queue.pop_front();
    return true;
}

void ofxOscReceiver::processDatagram(const char* data, std::size_t size, const std::string& remoteHost,
                                     int remotePort) {
    std::vector<ofxOscMessage> messages;
    ofxOscDecodePacket(data, size, remoteHost, remotePort, messages, std::cout);
    for (ofxOscMessage& m : messages) {
        const std::size_t bytes = m.memoryFootprint();
        std::lock_guard<std::mutex> lock(queueMutex);
        if (queuedBytes + bytes > OFXOSC_MAX_QUEUED_BYTES) continue;
        queuedBytes += bytes;
        queue.push_back(std::move(m));
    }
}
