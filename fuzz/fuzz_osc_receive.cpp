// libFuzzer target: raw datagram bytes through the receiver's queue and back out, argument by
// argument.
#include "kit/osc/ofxOscDecode.h"
#include "kit/osc/ofxOscReceiver.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr int kPort = 9;

// The decoder writes a note per skipped argument; discarding it keeps the run from being bound by
// terminal output while the text is still formatted.
class DiscardingBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// liboscpack is not instrumented, so ASan cannot see it read past the datagram. Inputs are
// copied next to PROT_NONE pages instead: [guard][data][data][guard]. One copy ends exactly at
// the trailing guard (over-reads fault), another starts exactly after the leading guard
// (under-reads fault).
struct GuardedPages {
    char* leading = nullptr;   // first byte after the leading guard
    char* trailing = nullptr;  // first byte of the trailing guard
};

GuardedPages makeGuardedPages() {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t dataPages = (OFXOSC_RECEIVE_BUFFER_SIZE + page - 1) / page;
    void* base = mmap(nullptr, (dataPages + 2) * page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        std::perror("mmap");
        std::abort();
    }
    char* bytes = static_cast<char*>(base);
    char* trailingGuard = bytes + (dataPages + 1) * page;
    if (mprotect(bytes, page, PROT_NONE) != 0 || mprotect(trailingGuard, page, PROT_NONE) != 0) {
        std::perror("mprotect");
        std::abort();
    }
    return {bytes + page, trailingGuard};
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_osc_receive: %s\n", what);
    std::abort();
}

struct Arg {
    ofxOscArgType type = OFXOSC_TYPE_NONE;
    int32_t i = 0;
    uint32_t floatBits = 0;  // bits, so NaN payloads compare equal to themselves
    std::string s;
    bool operator==(const Arg& o) const {
        return type == o.type && i == o.i && floatBits == o.floatBits && s == o.s;
    }
};

struct Seen {
    std::string address;
    std::vector<Arg> args;
    bool operator==(const Seen& o) const { return address == o.address && args == o.args; }
};

// A string the decoder made must be a NUL-terminated run of the datagram: otherwise it came from
// somewhere else in memory.
void checkStringFromDatagram(const std::string& text, const char* data, std::size_t size) {
    if (text.size() >= size) fail("string longer than the datagram");
    const std::string terminated = text + '\0';
    if (memmem(data, size, terminated.data(), terminated.size()) == nullptr)
        fail("string not found in the datagram");
}

std::vector<Seen> receiveAndDrain(const char* data, std::size_t size) {
    ofxOscReceiver receiver;
    receiver.processDatagram(data, size, kHost, kPort);

    std::vector<Seen> seen;
    while (receiver.hasWaitingMessages()) {
        ofxOscMessage m;
        if (!receiver.getNextMessage(&m)) fail("a waiting message could not be taken");
        if (m.getRemoteIp() != kHost || m.getRemotePort() != kPort) fail("sender lost");
        Seen s{m.getAddress(), {}};
        checkStringFromDatagram(s.address, data, size);
        for (int i = 0; i < m.getNumArgs(); ++i) {
            Arg a;
            a.type = m.getArgType(i);
            switch (a.type) {
            case OFXOSC_TYPE_INT32: a.i = m.getArgAsInt32(i); break;
            case OFXOSC_TYPE_FLOAT: {
                const float f = m.getArgAsFloat(i);
                std::memcpy(&a.floatBits, &f, sizeof f);
                break;
            }
            case OFXOSC_TYPE_STRING:
                a.s = m.getArgAsString(i);
                checkStringFromDatagram(a.s, data, size);
                break;
            default: fail("a received argument of a kind reception never makes");
            }
            s.args.push_back(std::move(a));
        }
        seen.push_back(std::move(s));
    }

    ofxOscMessage untouched;
    untouched.setAddress("/untouched");
    if (receiver.getNextMessage(&untouched) || untouched.getAddress() != "/untouched")
        fail("an empty queue handed out a message");
    return seen;
}

GuardedPages pages;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static DiscardingBuffer discard;
    std::cout.rdbuf(&discard);
    pages = makeGuardedPages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, std::size_t inputSize) {
    // The socket read cuts longer datagrams to the buffer's size.
    const std::size_t size = inputSize < OFXOSC_RECEIVE_BUFFER_SIZE ? inputSize : OFXOSC_RECEIVE_BUFFER_SIZE;

    char* atEnd = pages.trailing - size;
    if (size > 0) std::memcpy(atEnd, input, size);
    const std::vector<Seen> fromEnd = receiveAndDrain(atEnd, size);

    // Every message takes at least a 4-byte address.
    if (fromEnd.size() > size / 4) fail("more messages than the datagram can hold");
    const bool wellFormed = ofxOscIsWellFormedPacket(atEnd, size);
    if (!fromEnd.empty() && !wellFormed) fail("messages from a packet judged malformed");

    // A packet the checks pass but oscpack throws on would be dropped whole without a word.
    std::vector<ofxOscMessage> decoded;
    std::ostream discarded(std::cout.rdbuf());
    if (ofxOscDecodePacket(atEnd, size, kHost, kPort, decoded, discarded) != wellFormed)
        fail("the decoder and the well-formedness checks disagree");
    if (decoded.size() != fromEnd.size()) fail("the queue lost or gained messages");

    char* atStart = pages.leading;
    if (size > 0) std::memcpy(atStart, input, size);
    const std::vector<Seen> fromStart = receiveAndDrain(atStart, size);
    if (!(fromStart == fromEnd)) fail("the same bytes decoded differently at another address");
    return 0;
}
