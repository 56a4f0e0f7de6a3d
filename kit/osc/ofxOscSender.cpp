/*
 * Encodes OSC messages and sends them as UDP datagrams. setup resolves the host and connects the
 * socket; sendMessage packs into a stack buffer and sends from it. The two encode functions share
 * that packing but touch no socket, so they work without setup.
 */
#include "kit/osc/ofxOscSender.h"

#include "kit/osc/ofxOscSocketError.h"

#include <oscpack/ip/IpEndpointName.h>
#include <oscpack/ip/NetworkingUtils.h>
#include <oscpack/ip/UdpSocket.h>
#include <oscpack/osc/OscOutboundPacketStream.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// Packs into the caller's buffer; throws if the packet would not fit.
std::size_t pack(const ofxOscMessage& message, char* buffer, std::size_t capacity, bool inBundle = true) {
    osc::OutboundPacketStream stream(buffer, capacity);
    if (inBundle) stream << osc::BeginBundleImmediate;
    stream << osc::BeginMessage(message.getAddress().c_str());
    for (int i = 0; i < message.getNumArgs(); ++i) {
        switch (message.getArgType(i)) {
        case OFXOSC_TYPE_INT32: stream << static_cast<osc::int32>(message.getArgAsInt32(i)); break;
        case OFXOSC_TYPE_FLOAT: stream << message.getArgAsFloat(i); break;
        case OFXOSC_TYPE_STRING: stream << message.getArgAsString(i).c_str(); break;
        default: break;
        }
    }
    stream << osc::EndMessage;
    if (inBundle) stream << osc::EndBundle;
    // For address "/a" and one int32 this is 12 bytes alone (4 address, 4 type tags, 4 value) and
    // 32 in a bundle, which adds 16 of header and 4 of element size.
    return stream.Size();
}

} // namespace

ofxOscSender::ofxOscSender() = default;
// Defined here, where UdpSocket is a complete type, as unique_ptr needs to delete it.
ofxOscSender::~ofxOscSender() = default;

void ofxOscSender::setup(const std::string& host, int port) {
    // Dropped first, so after a failed setup sendMessage does nothing rather than use the old
    // endpoint.
    socket.reset();
    const unsigned long address = GetHostByName(host.c_str());
    try {
        auto newSocket = std::make_unique<UdpSocket>();
        newSocket->Connect(IpEndpointName(address, port));
        socket = std::move(newSocket);
    } catch (const std::exception& e) {
        // Read before the message strings are built, which could change errno.
        const int reason = errno;
        throw ofxOscSocketError("cannot reach the OSC controller at " + host + " UDP port " + std::to_string(port),
                                e, reason);
    }
}

void ofxOscSender::sendMessage(const ofxOscMessage& message) {
    if (!socket) return;
    char buffer[OFXOSC_SEND_BUFFER_SIZE];
    const std::size_t size = pack(message, buffer, sizeof buffer);
    socket->Send(buffer, size);
}

std::string ofxOscSender::encodeAsBundle(const ofxOscMessage& message) {
    char buffer[OFXOSC_SEND_BUFFER_SIZE];
    // The size is passed because OSC pads with zero bytes, which would end a C string early.
    return std::string(buffer, pack(message, buffer, sizeof buffer));
}

std::string ofxOscSender::encodeMessage(const ofxOscMessage& message) {
    char buffer[OFXOSC_SEND_BUFFER_SIZE];
    return std::string(buffer, pack(message, buffer, sizeof buffer, false));
}
