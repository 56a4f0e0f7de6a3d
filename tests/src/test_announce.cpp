/*
 * Checks the exact bytes of the input announcement, then how often it is sent, by counting calls
 * and receiving the datagrams on a loopback socket.
 */
#include "tests/support/osc_bytes.h"
#include "src/testApp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

TEST(Announcement, IsTheNinetyTwoByteBundle) {
    // Lengths are given because the strings contain NULs. OSC pads strings to multiples of four,
    // and the size field 0x48 is 72 = 20 + 4 + 48, the message after it.
    const std::string expected =
        std::string("#bundle\0", 8) + std::string("\0\0\0\0\0\0\0\x01", 8) + std::string("\0\0\0\x48", 4) +
        std::string("/zefo/out/inputs\0\0\0\0", 20) + std::string(",s\0\0", 4) +
        std::string("zefo_param1,zefo_param2,zefo_param3,zefo_param4\0", 48);
    ASSERT_EQ(expected.size(), 92u);
    EXPECT_EQ(ofxOscSender::encodeAsBundle(inputAnnouncement()), expected);
}

TEST(Announcement, GoesOutOnCall102AndEvery101CallsAfter) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0, so the system picks a free one, which getsockname then reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);

    ofxOscSender sender;
    sender.setup("127.0.0.1", ntohs(a.sin_port));
    // Carries the count from call to call, so it must outlive the loop.
    int tx_timer = 0;
    std::vector<int> sentOnCall;
    pollfd p{fd, POLLIN, 0};
    char buffer[200];
    for (int call = 1; call <= 350; ++call) {
        announceInputs(tx_timer, sender);
        // Loopback hands the datagram over within the send; allow a moment all the same.
        if (poll(&p, 1, 0) == 1 || (tx_timer == 1 && poll(&p, 1, 1000) == 1)) {
            EXPECT_EQ(recv(fd, buffer, sizeof buffer, 0), 92);
            sentOnCall.push_back(call);
        }
    }
    EXPECT_EQ(sentOnCall, (std::vector<int>{102, 203, 304}));
    close(fd);
}
