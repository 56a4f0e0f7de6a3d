#include "tests/support/stream_capture.h"
#include "kit/osc/ofxOscDecode.h"
#include "kit/osc/ofxOscReceiver.h"
#include "kit/osc/ofxOscSender.h"
#include "tests/support/osc_bytes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace osc_bytes;

namespace {

std::vector<ofxOscMessage> drain(ofxOscReceiver& r) {
    std::vector<ofxOscMessage> out;
    ofxOscMessage m;
    while (r.getNextMessage(&m)) out.push_back(m);
    return out;
}

std::vector<std::string> addresses(const std::vector<ofxOscMessage>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) out.push_back(m.getAddress());
    return out;
}

void feed(ofxOscReceiver& r, const std::string& d) { r.processDatagram(d.data(), d.size(), "127.0.0.1", 5555); }

// What the process holds from malloc, large blocks of their own included.
std::size_t heapInUse() {
    const auto m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

} // namespace

TEST(Reception, NestedBundlesUnpackInPlaceDepthFirst) {
    ofxOscReceiver r;
    feed(r, bundle({message("/1", ""),
                    bundle({message("/2", ""), bundle({message("/3", "")}), message("/4", "")}, 42),
                    message("/5", "")}));
    EXPECT_EQ(addresses(drain(r)), (std::vector<std::string>{"/1", "/2", "/3", "/4", "/5"}));
}

TEST(Reception, ArgumentsKeepTheirKindsAndSkippedOnesCloseUp) {
    ofxOscReceiver r;
    StreamCapture out(std::cout);
    feed(r, message("/x", "TibfhsdSNcF",
                    int32(7) + int32(4) + "abcd" + float32(0.5f) + int32(0) + int32(1) + padded("hi") +
                        int32(0) + int32(0) + padded("sym") + int32('c')));
    const auto ms = drain(r);
    ASSERT_EQ(ms.size(), 1u);
    const ofxOscMessage& m = ms[0];
    ASSERT_EQ(m.getNumArgs(), 3);
    EXPECT_EQ(m.getArgType(0), OFXOSC_TYPE_INT32);
    EXPECT_EQ(m.getArgAsInt32(0), 7);
    EXPECT_EQ(m.getArgAsFloat(1), 0.5f);
    EXPECT_EQ(m.getArgAsString(2), "hi");
    EXPECT_EQ(m.getRemoteIp(), "127.0.0.1");
    EXPECT_EQ(m.getRemotePort(), 5555);
    // T, b, h, d, S, N, c, F: one line each on standard output.
    EXPECT_EQ(out.lines(), 8) << out.text();
    EXPECT_NE(out.text().find("not an int, float, or string"), std::string::npos);
}

// Turned off, the same datagram writes nothing, and its message still arrives.
TEST(Reception, ConversionNotesCanBeTurnedOff) {
    ofxOscReceiver r;
    r.setConversionNotes(false);
    StreamCapture out(std::cout);
    feed(r, message("/x", "TiF", int32(7)));
    const auto ms = drain(r);
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].getArgAsInt32(0), 7);
    EXPECT_EQ(out.text(), "");
}

TEST(Reception, TextIsKeptByteForByte) {
    ofxOscReceiver r;
    const std::string text = "a\tb\nc\xc3\xa9\x7f";
    feed(r, message("/t\xff", "s", padded(text)));
    const auto ms = drain(r);
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].getAddress(), "/t\xff");
    EXPECT_EQ(ms[0].getArgAsString(0), text);
}

// Each of these would hang, crash or over-read the decoder if handed to it unchecked, or is
// simply not OSC; none may yield a message, and the good datagram after it must still arrive.
TEST(Reception, MalformedDatagramsMakeNothingAndReceptionGoesOn) {
    const std::string good = message("/good", "i", int32(1));
    const struct {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"empty", ""},
        {"not a multiple of four", "/ab"},
        {"unterminated address", "/abc"},
        {"no comma", padded("/a") + padded("xf") + float32(1)},
        {"argument past the end", message("/a", "ff", float32(1))},
        {"unterminated string argument", message("/a", "s", "abcd")},
        {"unknown tag", message("/a", "q", int32(1))},
        {"array tags", message("/a", "[f]", float32(1))},
        {"blob without its size word", message("/a", "b")},
        {"blob longer than the datagram", message("/a", "b", int32(0xFFFFFFFD) + "abcd")},
        {"truncated bundle", bundle({good}).substr(0, 20)},
        {"bundle tag only", "#bundle"},
        {"bad bundle tag", "#bundlX" + std::string(1, '\0') + std::string(8, '\0')},
        {"element size wraps the step", padded("#bundle") + int32(0) + int32(1) + int32(0xFFFFFFFC) + good},
        {"element size zero", padded("#bundle") + int32(0) + int32(1) + int32(0)},
        {"element size not a multiple of four", padded("#bundle") + int32(0) + int32(1) + int32(5) + good},
        {"element longer than the bundle", padded("#bundle") + int32(0) + int32(1) + int32(400) + good},
        {"malformed message inside a bundle", bundle({good, message("/a", "f")})},
        {"nested bundle cut short", bundle({bundle({good}).substr(0, 16) + "\0\0\0\0"})},
        {"cut to the read buffer", message("/long", "s", padded(std::string(4090, 'x'))).substr(0, 4098)},
    };
    ofxOscReceiver r;
    for (const auto& b : bad) {
        feed(r, b.bytes);
        feed(r, good);
        const auto ms = drain(r);
        ASSERT_EQ(ms.size(), 1u) << b.name;
        EXPECT_EQ(ms[0].getAddress(), "/good") << b.name;
        EXPECT_EQ(ms[0].getArgAsInt32(0), 1) << b.name;
    }
}

TEST(Reception, AFloodIsBoundedByTheMemoryItHoldsAndReceptionGoesOn) {
    // About 4 KB on the wire, some 40 KB once unpacked: a bound by count alone would not hold.
    std::string args;
    for (uint32_t i = 0; i < 800; ++i) args += int32(i);
    const std::string big = message("/flood", std::string(800, 'i'), args);
    ofxOscReceiver r;
    for (int i = 0; i < 3000; ++i) feed(r, big);
    std::size_t queued = 0, bytes = 0;
    ofxOscMessage m;
    while (r.getNextMessage(&m)) {
        ++queued;
        bytes += m.memoryFootprint();
    }
    EXPECT_GT(queued, 100u);
    EXPECT_LT(queued, 3000u);
    EXPECT_LE(bytes, OFXOSC_MAX_QUEUED_BYTES);
    EXPECT_EQ(r.droppedMessages(), 3000u - queued);
    feed(r, message("/after", ""));
    EXPECT_EQ(addresses(drain(r)), (std::vector<std::string>{"/after"}));
}

// A consumer that never quite catches up with a flood, taking one message at a time or a batch now
// and then: the memory the queue holds stays within its bound, taken messages leaving nothing
// behind, and every message is taken, waiting or counted as dropped.
TEST(Reception, AConsumerThatLagsAFloodHoldsNoMoreThanTheBound) {
    constexpr std::size_t kBound = 1u << 20;
    const std::string d = message("/flood", "i", int32(1));
    for (const bool oneAtATime : {true, false}) {
        ofxOscReceiver r;
        r.setMaxQueuedBytes(kBound);
        const std::size_t heapBefore = heapInUse();
        std::size_t fed = 0, taken = 0, mostHeap = 0;
        std::vector<ofxOscMessage> batch;
        for (int step = 0; step < 100000; ++step) {
            feed(r, d);
            feed(r, d);
            fed += 2;
            if (oneAtATime) {
                ofxOscMessage m;
                taken += r.getNextMessage(&m) ? 1 : 0;
            } else if (step % 30000 == 20000) {
                taken += r.takeWaitingMessages(batch);
                batch.clear();
            }
            ASSERT_LE(r.queuedBytes(), kBound);
            if (step % 1000 == 0) mostHeap = std::max(mostHeap, std::max(heapInUse(), heapBefore) - heapBefore);
        }
        EXPECT_LE(mostHeap, kBound + kBound / 2) << (oneAtATime ? "one at a time" : "in batches");
        const std::size_t waiting = drain(r).size();
        EXPECT_GT(waiting, 0u);
        EXPECT_EQ(r.droppedMessages(), fed - taken - waiting);
        EXPECT_GT(r.droppedMessages(), fed / 4) << "the bound never held the flood back";
    }
}

// The frame's batch and the one-at-a-time calls share one queue: whatever mix of them takes the
// messages, each comes out once and in arrival order, and a batch empties the memory bound.
TEST(Reception, BatchAndSingleTakesKeepArrivalOrder) {
    ofxOscReceiver r;
    for (const char* a : {"/1", "/2", "/3"}) feed(r, message(a, ""));
    ofxOscMessage first;
    ASSERT_TRUE(r.getNextMessage(&first));
    EXPECT_EQ(first.getAddress(), "/1");
    std::vector<ofxOscMessage> batch;
    EXPECT_EQ(r.takeWaitingMessages(batch), 2u);
    feed(r, message("/4", ""));
    feed(r, message("/5", ""));
    EXPECT_EQ(r.takeWaitingMessages(batch), 2u);  // appended after what the vector held
    EXPECT_EQ(addresses(batch), (std::vector<std::string>{"/2", "/3", "/4", "/5"}));
    EXPECT_FALSE(r.hasWaitingMessages());
    EXPECT_EQ(r.takeWaitingMessages(batch), 0u);
    EXPECT_EQ(batch.size(), 4u);

    std::string args;
    for (uint32_t i = 0; i < 800; ++i) args += int32(i);
    const std::string big = message("/big", std::string(800, 'i'), args);
    std::size_t taken = 0;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3000; ++i) feed(r, big);
        std::vector<ofxOscMessage> frame;
        taken += r.takeWaitingMessages(frame);
    }
    // The second round had the whole bound again.
    EXPECT_EQ(r.droppedMessages(), 6000u - taken);
    EXPECT_GT(taken, 2 * 100u);
}

TEST(Reception, OldStyleMessagesWithoutTypeTagsAreAccepted) {
    ofxOscReceiver r;
    feed(r, padded("/bare"));
    feed(r, padded("/empty") + padded(","));
    EXPECT_EQ(addresses(drain(r)), (std::vector<std::string>{"/bare", "/empty"}));
}

namespace {

int boundUdpSocket(int& port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int freePort() {
    int port = 0;
    close(boundUdpSocket(port));
    return port;
}

void sendTo(int port, const std::string& d) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
}

bool waitForMessage(ofxOscReceiver& r) {
    for (int i = 0; i < 3000 && !r.hasWaitingMessages(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return r.hasWaitingMessages();
}

} // namespace

TEST(ReceiverSocket, ReceivesOnItsPortAndSurvivesGarbage) {
    const int port = freePort();
    ofxOscReceiver r;
    r.setup(port);
    sendTo(port, bundle({padded("#bundle") + int32(0) + int32(1) + int32(0xFFFFFFFC)}));
    sendTo(port, message("/a", "b"));
    sendTo(port, std::string(5000, '\x01'));
    sendTo(port, message("/after", "f", float32(0.25f)));
    ASSERT_TRUE(waitForMessage(r));
    const auto ms = drain(r);
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].getAddress(), "/after");
    EXPECT_EQ(ms[0].getRemoteIp(), "127.0.0.1");
}

TEST(ReceiverSocket, ReadsAtMost4098BytesOfADatagram) {
    const int port = freePort();
    ofxOscReceiver r;
    r.setup(port);
    // 4096 bytes fit whole; 4100 bytes are cut to 4098, which is no longer OSC, even where the
    // first 4096 of them would be.
    sendTo(port, message("/fits", "s", padded(std::string(4096 - 16 - 1, 'x'))));
    sendTo(port, message("/cut", "s", padded(std::string(4100 - 12 - 1, 'x'))));
    sendTo(port, message("/pad", "s", padded(std::string(4096 - 12 - 1, 'x'))) + std::string(4, '\0'));
    sendTo(port, message("/end", ""));
    ASSERT_TRUE(waitForMessage(r));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(addresses(drain(r)), (std::vector<std::string>{"/fits", "/end"}));
}

// A burst the socket buffer can hold arrives whole and in order, across many batches.
TEST(ReceiverSocket, ABurstArrivesWholeAndInOrder) {
    const int port = freePort();
    ofxOscReceiver r;
    EXPECT_EQ(r.receiveBufferBytes(), 0);
    r.setup(port);
    const int granted = r.receiveBufferBytes();
    // Forced past rmem_max when privileged; rmem_max's default at the least otherwise.
    EXPECT_GE(granted, geteuid() == 0 ? OFXOSC_SOCKET_BUFFER_BYTES : 200000) << granted;
    // A small datagram takes about a kilobyte of buffer; keep well inside what was granted.
    const int count = std::min(20000, granted / 4096);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        const std::string d = message("/n", "i", int32(static_cast<uint32_t>(i)));
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    close(fd);
    std::vector<ofxOscMessage> got;
    for (int waits = 0; waits < 500 && got.size() < static_cast<std::size_t>(count); ++waits) {
        r.takeWaitingMessages(got);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)].getArgAsInt32(0), i);
    EXPECT_EQ(r.droppedMessages(), 0u);
}

// Another thread taking messages one at a time while the frame takes batches, as a companion
// may: every message comes out exactly once.
TEST(ReceiverSocket, ConcurrentTakersShareTheMessages) {
    const int port = freePort();
    ofxOscReceiver r;
    r.setup(port);
    constexpr int kCount = 2000;
    std::atomic<bool> sent{false};
    std::vector<int> byOther;
    std::thread other([&] {
        ofxOscMessage m;
        while (!sent || r.hasWaitingMessages())
            if (r.getNextMessage(&m)) byOther.push_back(m.getArgAsInt32(0));
    });
    std::vector<ofxOscMessage> frame;
    for (int i = 0; i < kCount; ++i) {
        sendTo(port, message("/n", "i", int32(static_cast<uint32_t>(i))));
        if (i % 100 == 0) r.takeWaitingMessages(frame);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sent = true;
    other.join();
    r.takeWaitingMessages(frame);
    std::vector<int> all = byOther;
    for (const ofxOscMessage& m : frame) all.push_back(m.getArgAsInt32(0));
    std::sort(all.begin(), all.end());
    std::vector<int> want(kCount);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(all, want);
}

// The stop must not wait for the socket to fall quiet: a controller may be sending still. Each
// receiver first hears the flood, however busy the machine, and then must stop while it goes on.
TEST(ReceiverSocket, StopsWhileAFloodGoesOn) {
    const int port = freePort();
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Far more to unpack than to send, so the socket does not fall quiet.
        std::string d = bundle({});
        for (int k = 0; k < 200; ++k) d += bundle({message("/flood", "i", int32(1))}).substr(16);
        while (flooding) sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        close(fd);
    });
    for (int i = 0; i < 5; ++i) {
        auto r = std::make_shared<ofxOscReceiver>();
        r->setMaxQueuedBytes(1u << 20);
        r->setup(port);
        ASSERT_TRUE(waitForMessage(*r)) << "the flood never arrived";
        // A stop that hangs fails here rather than holding up the run; its thread is left behind.
        std::packaged_task<void()> stop([r = std::move(r)]() mutable { r.reset(); });
        auto stopped = stop.get_future();
        std::thread(std::move(stop)).detach();
        if (stopped.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            flooding = false;
            flood.join();
            FAIL() << "the stop waited for the flood to end";
        }
    }
    flooding = false;
    flood.join();
}

TEST(ReceiverSocket, StopRightAfterStartNeverHangs) {
    for (int i = 0; i < 200; ++i) {
        ofxOscReceiver r;
        r.setup(freePort());
    }
}

TEST(ReceiverSocket, APortInUseIsReportedWithThePortAndTheReason) {
    const int port = freePort();
    ofxOscReceiver first;
    first.setup(port);
    ofxOscReceiver second;
    try {
        second.setup(port);
        FAIL() << "bound a port already in use";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("port " + std::to_string(port)), std::string::npos) << what;
        EXPECT_NE(what.find("Address already in use"), std::string::npos) << what;
    }
}

TEST(Sender, SendsOneDatagramToItsEndpointAndNothingBeforeSetup) {
    int port = 0;
    const int fd = boundUdpSocket(port);
    ofxOscMessage m;
    m.setAddress("/s");
    m.addIntArg(3);
    ofxOscSender idle;
    idle.sendMessage(m);  // not set up: nothing, no crash
    ofxOscSender s;
    s.setup("127.0.0.1", port);
    s.sendMessage(m);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    char buf[100];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), bundle({message("/s", "i", int32(3))}));
    EXPECT_EQ(poll(&p, 1, 100), 0);  // exactly one
    close(fd);
}
