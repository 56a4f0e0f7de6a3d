// Sends OSC over a UDP socket connected to one endpoint.
#pragma once

#include "kit/osc/ofxOscMessage.h"

#include <memory>
#include <string>

class UdpSocket;

constexpr std::size_t OFXOSC_SEND_BUFFER_SIZE = 16384;

class ofxOscSender {
public:
    ofxOscSender();
    ~ofxOscSender();
    ofxOscSender(const ofxOscSender&) = delete;
    ofxOscSender& operator=(const ofxOscSender&) = delete;

    // Resolves host (a name that does not resolve becomes 0.0.0.0) and connects a UDP socket to
    // it. Throws std::runtime_error naming the endpoint and the reason when it cannot connect.
    void setup(const std::string& host, int port);

    // Sends the message as the one element of a bundle timed "immediately". The outcome of the
    // send is not reported; before setup nothing is sent.
    void sendMessage(const ofxOscMessage& message);

    // The datagram sendMessage sends: a test can compare it with the wire format.
    static std::string encodeAsBundle(const ofxOscMessage& message);
    // The message alone, with no bundle around it, as other carriers than UDP take it.
    static std::string encodeMessage(const ofxOscMessage& message);

private:
    std::unique_ptr<UdpSocket> socket;
};
