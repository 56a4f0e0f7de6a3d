/*
 * Turns one raw OSC datagram into ofxOscMessage objects in two passes. The first walks the bytes
 * by offset and refuses the packet when a string, an argument or a bundle element would run past
 * its end. The second hands the same bytes to oscpack and copies the values out, and it starts
 * only once the whole packet has been accepted. Both passes recurse into nested bundles.
 */
#include "kit/osc/ofxOscDecode.h"

#include <oscpack/osc/OscReceivedElements.h>

#include <cstdint>

namespace {

constexpr std::size_t kNoEnd = static_cast<std::size_t>(-1);

uint32_t bigEndian32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

// Where a padded OSC string starting at offset begins the next field, by the decoder's own rule:
// the string runs until a 4-byte group whose last byte is zero (an empty first byte ends it at
// once). kNoEnd when the data ends first.
std::size_t paddedStringEnd(const char* data, std::size_t size, std::size_t begin) {
    if (begin >= size) return kNoEnd;
    if (data[begin] == '\0') return begin + 4 <= size ? begin + 4 : kNoEnd;
    // Only the last byte of each group is tested. "/ab" plus one zero ends at 4; "/abc" has 'c' at
    // offset 3, so it needs four more zero bytes and ends at 8.
    for (std::size_t last = begin + 3; last < size; last += 4)
        if (data[last] == '\0') return last + 1;
    return kNoEnd;
}

bool isWellFormedMessage(const char* data, std::size_t size) {
    if (size == 0 || size % 4 != 0) return false;
    const std::size_t tags = paddedStringEnd(data, size, 0);
    if (tags == kNoEnd) return false;
    if (tags == size) return true;  // an address alone
    // Both tags and size are multiples of 4 here, so with tags below size the byte at tags + 1 can
    // be read too.
    if (data[tags] != ',') return false;
    if (data[tags + 1] == '\0') return true;
    std::size_t arg = paddedStringEnd(data, size, tags);
    if (arg == kNoEnd) return false;
    const std::size_t tagsEnd = arg;
    // arg is the offset of the next argument's data. It stays a multiple of 4 and never exceeds
    // size, so size - arg cannot wrap below zero.
    for (std::size_t t = tags + 1; t < tagsEnd && data[t] != '\0'; ++t) {
        switch (data[t]) {
        case 'T': case 'F': case 'N': case 'I':
            break;
        case 'i': case 'f': case 'c': case 'r': case 'm':
            if (size - arg < 4) return false;
            arg += 4;
            break;
        case 'h': case 't': case 'd':
            if (size - arg < 8) return false;
            arg += 8;
            break;
        case 's': case 'S':
            arg = paddedStringEnd(data, size, arg);
            if (arg == kNoEnd) return false;
            break;
        case 'b': {
            if (size - arg < 4) return false;
            // Blob data is padded to a multiple of 4: a length of 5 becomes 8, and arg moves on by
            // 12 with the length field. The sum is 64-bit because a length near 2^32 would wrap to
            // a small number in 32 bits and pass the next check.
            const uint64_t padded = (uint64_t{bigEndian32(data + arg)} + 3) & ~uint64_t{3};
            if (padded > size - arg - 4) return false;
            arg += 4 + static_cast<std::size_t>(padded);
            break;
        }
        default:  // arrays and tags outside OSC 1.0
            return false;
        }
    }
    return true;
}

bool isWellFormedBundle(const char* data, std::size_t size) {
    static const char kTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
    if (size < 16 || size % 4 != 0) return false;
    for (int i = 0; i < 8; ++i)
        if (data[i] != kTag[i]) return false;
    // Elements start after the 8-byte tag and the 8-byte time tag.
    std::size_t p = 16;
    while (p < size) {
        if (size - p < 4) return false;
        const uint32_t elementSize = bigEndian32(data + p);
        // Zero would leave nothing to tell a message from a bundle by; near 2^32 the decoder's
        // step wraps.
        if (elementSize == 0 || elementSize % 4 != 0 || elementSize > size - p - 4) return false;
        const char* element = data + p + 4;
        // A nested bundle is at least 20 bytes shorter than the one around it (16 of header, 4 of
        // element size), so the packet's length bounds the recursion depth.
        const bool ok = element[0] == '#' ? isWellFormedBundle(element, elementSize)
                                          : isWellFormedMessage(element, elementSize);
        if (!ok) return false;
        p += 4 + elementSize;
    }
    return true;
}

struct Decoder {
    const std::string& remoteHost;
    int remotePort;
    std::vector<ofxOscMessage>& messages;
    std::ostream& notes;

    void message(const osc::ReceivedMessage& received) {
        ofxOscMessage m;
        m.setAddress(received.AddressPattern());
        m.setRemoteEndpoint(remoteHost, remotePort);
        // A skipped argument leaves no gap, so later ones move down: tags "iTf" give the int at
        // index 0 and the float at index 1. A message whose arguments are all skipped is still
        // appended.
        for (auto arg = received.ArgumentsBegin(); arg != received.ArgumentsEnd(); ++arg) {
            if (arg->IsInt32())
                m.addIntArg(arg->AsInt32Unchecked());
            else if (arg->IsFloat())
                m.addFloatArg(arg->AsFloatUnchecked());
            else if (arg->IsString())
                m.addStringArg(arg->AsStringUnchecked());
            else
                notes << "ofxOscReceiver: argument in message " << m.getAddress()
                      << " is not an int, float, or string" << std::endl;
        }
        messages.push_back(std::move(m));
    }

    void bundle(const osc::ReceivedBundle& received) {
        for (auto e = received.ElementsBegin(); e != received.ElementsEnd(); ++e) {
            if (e->IsBundle())
                bundle(osc::ReceivedBundle(*e));
            else
                message(osc::ReceivedMessage(*e));
        }
    }
};

} // namespace

bool ofxOscIsWellFormedPacket(const char* data, std::size_t size) {
    if (size == 0 || size % 4 != 0) return false;
    return data[0] == '#' ? isWellFormedBundle(data, size) : isWellFormedMessage(data, size);
}

bool ofxOscDecodePacket(const char* data, std::size_t size, const std::string& remoteHost,
                        int remotePort, std::vector<ofxOscMessage>& messages, std::ostream& notes) {
    if (!ofxOscIsWellFormedPacket(data, size)) return false;
    // The vector may already hold messages from earlier datagrams, so a failure cuts it back to
    // this count instead of clearing it. Only oscpack's exceptions are handled here;
    // std::bad_alloc passes through, and ofxOscReceiver's receive loop does its own cut.
    const std::size_t before = messages.size();
    Decoder decoder{remoteHost, remotePort, messages, notes};
    try {
        const osc::ReceivedPacket packet(data, size);
        if (packet.IsBundle())
            decoder.bundle(osc::ReceivedBundle(packet));
        else
            decoder.message(osc::ReceivedMessage(packet));
    } catch (const osc::Exception&) {
        messages.resize(before);  // the checks above should make this unreachable
        return false;
    }
    return true;
}
