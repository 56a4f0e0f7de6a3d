// The Ether Dream DAC's network protocol as its author publishes it: a status datagram broadcast
// once a second on UDP port 7654, and commands over TCP port 7765 to one host at a time, each
// answered with a response carrying the DAC's status. Plain bytes, little-endian, no padding;
// no sockets here, so each message is tested as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int ETHERDREAM_BROADCAST_PORT = 7654;
constexpr int ETHERDREAM_PORT = 7765;

constexpr std::size_t ETHERDREAM_STATUS_BYTES = 20;
constexpr std::size_t ETHERDREAM_RESPONSE_BYTES = 2 + ETHERDREAM_STATUS_BYTES;
constexpr std::size_t ETHERDREAM_BROADCAST_BYTES = 16 + ETHERDREAM_STATUS_BYTES;
constexpr std::size_t ETHERDREAM_POINT_BYTES = 18;
// A data command's count is 16 bits.
constexpr std::size_t ETHERDREAM_MAX_POINTS = 65535;

// Commands, by their first byte.
enum : std::uint8_t {
    ETHERDREAM_PREPARE = 'p',
    ETHERDREAM_BEGIN = 'b',
    ETHERDREAM_RATE = 'q',         // a point rate queued for the next point that asks for it
    ETHERDREAM_DATA = 'd',
    ETHERDREAM_STOP = 's',
    ETHERDREAM_ESTOP = 0x00,       // 0xff too
    ETHERDREAM_CLEAR_ESTOP = 'c',
    ETHERDREAM_PING = '?',
};

// Responses, by their first byte: an ACK, or a NAK for a full buffer, an invalid command or an
// emergency stop.
enum : std::uint8_t {
    ETHERDREAM_ACK = 'a',
    ETHERDREAM_NAK_FULL = 'F',
    ETHERDREAM_NAK_INVALID = 'I',
    ETHERDREAM_NAK_ESTOP = '!',
};

enum class EtherDreamLight : std::uint8_t { ready = 0, warmup = 1, cooldown = 2, estop = 3 };
enum class EtherDreamPlayback : std::uint8_t { idle = 0, prepared = 1, playing = 2 };

// A point's control word: bit 15 takes the next queued rate from this point on.
constexpr std::uint16_t ETHERDREAM_CHANGE_RATE = 0x8000;
// Playback flags: the last stream ended by running dry rather than by a stop.
constexpr std::uint16_t ETHERDREAM_UNDERFLOW = 0x0002;

struct EtherDreamStatus {
    std::uint8_t protocol = 0;
    EtherDreamLight light = EtherDreamLight::ready;
    EtherDreamPlayback playback = EtherDreamPlayback::idle;
    std::uint8_t source = 0;  // 0: the network stream
    std::uint16_t lightFlags = 0, playbackFlags = 0, sourceFlags = 0;
    std::uint16_t fullness = 0;  // points in the buffer
    std::uint32_t pointRate = 0, pointCount = 0;  // points played since the stream began
    bool operator==(const EtherDreamStatus& o) const;
};

struct EtherDreamResponse {
    std::uint8_t response = 0;  // ETHERDREAM_ACK or a NAK
    std::uint8_t command = 0;   // the command it answers
    EtherDreamStatus status;
};

struct EtherDreamBroadcast {
    std::uint8_t mac[6] = {};
    std::uint16_t hardware = 0, software = 0;
    std::uint16_t capacity = 0;      // points the buffer holds
    std::uint32_t maxPointRate = 0;
    EtherDreamStatus status;
};

struct EtherDreamPoint {
    std::uint16_t control = 0;
    std::int16_t x = 0, y = 0;
    std::uint16_t r = 0, g = 0, b = 0, i = 0, u1 = 0, u2 = 0;
    bool operator==(const EtherDreamPoint& o) const;
};

enum class EtherDreamParse { ok, tooShort, unknown };

// Each command appended to `out`, as sent.
void packEtherDreamCommand(std::uint8_t command, std::vector<std::uint8_t>& out);  // p s c ? and e-stop
void packEtherDreamBegin(std::uint16_t lowWater, std::uint32_t rate, std::vector<std::uint8_t>& out);
void packEtherDreamRate(std::uint32_t rate, std::vector<std::uint8_t>& out);
// At most ETHERDREAM_MAX_POINTS points.
void packEtherDreamData(const EtherDreamPoint* points, std::size_t count, std::vector<std::uint8_t>& out);

// Bytes of the command that starts at `bytes`, or 0 when it cannot be told yet (a data command
// whose count has not come) or the first byte is no command; for the emulators and the tests.
std::size_t etherDreamCommandBytes(const std::uint8_t* bytes, std::size_t size);

void packEtherDreamStatus(const EtherDreamStatus& s, std::uint8_t* out);  // 20 bytes
void packEtherDreamResponse(const EtherDreamResponse& r, std::vector<std::uint8_t>& out);
void packEtherDreamBroadcast(const EtherDreamBroadcast& b, std::vector<std::uint8_t>& out);
void packEtherDreamPoint(const EtherDreamPoint& p, std::uint8_t* out);  // 18 bytes
EtherDreamPoint parseEtherDreamPoint(const std::uint8_t* bytes);

// A response of 22 bytes: tooShort with fewer, unknown when its first byte is none of the four
// responses or a state byte is out of range.
EtherDreamParse parseEtherDreamResponse(const std::uint8_t* bytes, std::size_t size, EtherDreamResponse& out);
// A broadcast of 36 bytes or more (later firmware may add to it).
EtherDreamParse parseEtherDreamBroadcast(const std::uint8_t* bytes, std::size_t size, EtherDreamBroadcast& out);

// Whether `r` answers `command` with an ACK.
inline bool etherDreamAcked(const EtherDreamResponse& r, std::uint8_t command) {
    return r.response == ETHERDREAM_ACK && r.command == command;
}
