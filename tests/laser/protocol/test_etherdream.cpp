// The Ether Dream's messages against their published layouts, byte by byte, little-endian.
#include "laser/protocol/etherdream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A status with a different value in every field, and its 20 bytes.
EtherDreamStatus sampleStatus() {
    EtherDreamStatus s;
    s.protocol = 0;
    s.light = EtherDreamLight::ready;
    s.playback = EtherDreamPlayback::playing;
    s.source = 0;
    // The flag words and the point count have unequal bytes, so a field packed in the wrong byte
    // order cannot match kStatusBytes.
    s.lightFlags = 0x0102;
    s.playbackFlags = 0x0003;
    s.sourceFlags = 0x0405;
    s.fullness = 1799;          // 0x0707
    s.pointRate = 30000;        // 0x7530
    s.pointCount = 0x01020304;
    return s;
}
// Literal bytes, not the packer's output, so a mistake shared by packer and parser still shows.
// Four single bytes come first, then three 16-bit flag words, the 16-bit fullness and the 32-bit
// rate and count: 30000 is 0x7530, sent as 0x30, 0x75, 0, 0.
const Bytes kStatusBytes = {0, 0, 2, 0, 0x02, 0x01, 0x03, 0x00, 0x05, 0x04, 0x07, 0x07,
                            0x30, 0x75, 0, 0, 0x04, 0x03, 0x02, 0x01};

// The first argument is taken by value and extended, so shared constants such as kStatusBytes stay
// as they are.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(EtherDreamMessages, CommandsPackAsPublished) {
    // Nine 16-bit fields make 18 bytes. The signed ones go out in two's complement: -2 is 0xfffe,
    // so 0xfe, 0xff.
    const EtherDreamPoint point{0x8000, -2, 32767, 0xffff, 0x1234, 0, 0, 1, 2};
    const Bytes pointBytes = {0x00, 0x80, 0xfe, 0xff, 0xff, 0x7f, 0xff, 0xff, 0x34,
                              0x12, 0,    0,    0,    0,    1,    0,    2,    0};
    struct Row {
        const char* what;
        // A plain function pointer, so each row's lambda can capture nothing; each packs into its
        // own empty vector, and the result holds that one command alone.
        Bytes (*pack)();
        Bytes want;
    };
    // Static, because a lambda without captures can name a static local but not read an ordinary
    // local array.
    static const EtherDreamPoint two[2] = {point, point};
    // Counts and rates are little-endian after the command letter: 100000 is 0x000186a0, so 0xa0,
    // 0x86, 0x01, 0x00.
    const Row rows[] = {
        {"prepare", [] { Bytes o; packEtherDreamCommand(ETHERDREAM_PREPARE, o); return o; }, {'p'}},
        {"stop", [] { Bytes o; packEtherDreamCommand(ETHERDREAM_STOP, o); return o; }, {'s'}},
        {"ping", [] { Bytes o; packEtherDreamCommand(ETHERDREAM_PING, o); return o; }, {'?'}},
        {"clear e-stop", [] { Bytes o; packEtherDreamCommand(ETHERDREAM_CLEAR_ESTOP, o); return o; }, {'c'}},
        {"begin", [] { Bytes o; packEtherDreamBegin(0x0102, 100000, o); return o; },
         {'b', 0x02, 0x01, 0xa0, 0x86, 0x01, 0x00}},
        {"rate", [] { Bytes o; packEtherDreamRate(30000, o); return o; }, {'q', 0x30, 0x75, 0, 0}},
        {"no points", [] { Bytes o; packEtherDreamData(nullptr, 0, o); return o; }, {'d', 0, 0}},
        {"two points", [] { Bytes o; packEtherDreamData(two, 2, o); return o; },
         cat(cat({'d', 2, 0}, pointBytes), pointBytes)},
    };
    for (const Row& r : rows) {
        const Bytes got = r.pack();
        EXPECT_EQ(got, r.want) << r.what;
        // The emulators split the stream of commands by the same sizes.
        EXPECT_EQ(etherDreamCommandBytes(got.data(), got.size()), got.size()) << r.what;
    }
    // Both directions are held to the same literal bytes, so parsing and packing cannot merely
    // agree with each other.
    EXPECT_EQ(parseEtherDreamPoint(pointBytes.data()), point);
    std::uint8_t back[ETHERDREAM_POINT_BYTES];
    packEtherDreamPoint(point, back);
    EXPECT_EQ(Bytes(back, back + sizeof back), pointBytes);
}

// A size of 0 stands both for a command still incomplete and for an unknown letter, so the size
// alone does not tell a reader which it has. A data command needs its letter and both count bytes
// before its size is known; with a count of 2 that is 3 + 2 * 18 = 39 bytes.
TEST(EtherDreamMessages, CommandSizeWaitsForTheCount) {
    const Bytes data = {'d', 3};
    // The length given decides, not the pointer: the letter is there, but must not be counted on.
    EXPECT_EQ(etherDreamCommandBytes(data.data(), 0), 0u);
    EXPECT_EQ(etherDreamCommandBytes(data.data(), data.size()), 0u);
    const Bytes unknown = {'x', 0, 0};
    EXPECT_EQ(etherDreamCommandBytes(unknown.data(), unknown.size()), 0u);
}

TEST(EtherDreamMessages, ResponseAndBroadcastRoundTrip) {
    const Bytes response = cat({'a', 'd'}, kStatusBytes);
    EtherDreamResponse r;
    ASSERT_EQ(parseEtherDreamResponse(response.data(), response.size(), r), EtherDreamParse::ok);
    EXPECT_EQ(r.response, ETHERDREAM_ACK);
    EXPECT_EQ(r.command, 'd');
    EXPECT_EQ(r.status, sampleStatus());
    Bytes packed;
    packEtherDreamResponse(r, packed);
    EXPECT_EQ(packed, response);

    // Six address bytes, three 16-bit fields, a 32-bit rate and the 20 status bytes make 36. The
    // capacity 0x0708 is 1800. The second 16-bit field has no check of its own below; packing the
    // broadcast again covers it.
    const Bytes broadcast = cat({0x00, 0x04, 0xa3, 0x01, 0x02, 0x03, 2, 0, 2, 0, 0x08, 0x07, 0xa0, 0x86, 0x01, 0x00},
                                kStatusBytes);
    EtherDreamBroadcast b;
    ASSERT_EQ(parseEtherDreamBroadcast(broadcast.data(), broadcast.size(), b), EtherDreamParse::ok);
    EXPECT_EQ(b.mac[1], 0x04);
    EXPECT_EQ(b.mac[5], 0x03);
    EXPECT_EQ(b.hardware, 2);
    EXPECT_EQ(b.capacity, 1800);
    EXPECT_EQ(b.maxPointRate, 100000u);
    EXPECT_EQ(b.status, sampleStatus());
    // The vector still holds the 22 response bytes, which must not count in the comparison of the
    // broadcast.
    packed.clear();
    packEtherDreamBroadcast(b, packed);
    EXPECT_EQ(packed, broadcast);
}

// What a stream or a broadcast may carry that is not a good message: each is refused whole,
// leaving what the caller held as it was.
TEST(EtherDreamMessages, OddBytesAreRefused) {
    const Bytes good = cat({'a', 'p'}, kStatusBytes);
    struct Row {
        const char* what;
        Bytes bytes;
        EtherDreamParse want;
    };
    Bytes badLight = good, badPlayback = good, unknownResponse = good;
    // The status starts at offset 2, after the response and command bytes, so offset 3 is the
    // light state and offset 4 the playback state.
    badLight[3] = 4;
    badPlayback[4] = 3;
    unknownResponse[0] = 'x';
    const Row rows[] = {
        {"nothing", {}, EtherDreamParse::tooShort},
        {"response byte only", {'a'}, EtherDreamParse::tooShort},
        {"truncated status", Bytes(good.begin(), good.end() - 1), EtherDreamParse::tooShort},
        {"not a response", unknownResponse, EtherDreamParse::unknown},
        {"light state out of range", badLight, EtherDreamParse::unknown},
        {"playback state out of range", badPlayback, EtherDreamParse::unknown},
    };
    for (const Row& r : rows) {
        EtherDreamResponse out;
        // A marker no row carries as its command: it survives only if a refused parse leaves the
        // command unwritten.
        out.command = 'z';
        EXPECT_EQ(parseEtherDreamResponse(r.bytes.data(), r.bytes.size(), out), r.want) << r.what;
        EXPECT_EQ(out.command, 'z') << r.what;
    }
    EtherDreamBroadcast b;
    // A whole response is 22 bytes, short of the 36 a broadcast needs.
    EXPECT_EQ(parseEtherDreamBroadcast(good.data(), good.size(), b), EtherDreamParse::tooShort);

    // Each NAK parses, and none of them, nor an ACK of another command, is an ACK of this one.
    for (std::uint8_t response : {ETHERDREAM_NAK_FULL, ETHERDREAM_NAK_INVALID, ETHERDREAM_NAK_ESTOP, ETHERDREAM_ACK}) {
        Bytes bytes = good;
        bytes[0] = response;
        EtherDreamResponse r;
        ASSERT_EQ(parseEtherDreamResponse(bytes.data(), bytes.size(), r), EtherDreamParse::ok) << response;
        // The echoed command here is 'p' throughout, so the answer turns on the response byte
        // alone; the next check keeps the response and asks about another command.
        EXPECT_EQ(etherDreamAcked(r, ETHERDREAM_PREPARE), response == ETHERDREAM_ACK) << response;
        EXPECT_FALSE(etherDreamAcked(r, ETHERDREAM_DATA)) << "wrong command echoed";
    }
}

} // namespace
