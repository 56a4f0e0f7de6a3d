// From one received datagram to the messages it carries. Apart from the socket, so a test or a
// fuzzer can feed raw bytes.
#pragma once

#include "kit/osc/ofxOscMessage.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

// The longest datagram read; longer ones arrive cut to this size.
constexpr std::size_t OFXOSC_RECEIVE_BUFFER_SIZE = 4098;

// Checks every size, string and argument of a packet against its length before the OSC decoder
// sees it, so no datagram can make the decoder loop, crash or read past the datagram.
bool ofxOscIsWellFormedPacket(const char* data, std::size_t size);

// Appends the packet's messages, bundles unpacked in place depth first, time tags ignored.
// Arguments other than int32, float and string are skipped with a line on notes. A malformed
// packet yields no message at all and returns false.
bool ofxOscDecodePacket(const char* data, std::size_t size, const std::string& remoteHost,
                        int remotePort, std::vector<ofxOscMessage>& messages, std::ostream& notes);
