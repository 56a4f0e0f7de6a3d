/*
 * Writes Ether Dream messages as bytes and reads them back field by field, so neither the host's
 * byte order nor struct padding matters. The put helpers return the position after what they
 * wrote, which lets nested calls lay out fields in a row, the innermost first. Packers that take a
 * vector append to it; those for a status or a point write into room the caller has made. The
 * response and broadcast parsers fill a local value and copy it out only when every check has
 * passed, so a failed parse leaves the caller's value as it was.
 */
#include "laser/protocol/etherdream.h"

namespace {

// Only the low 16 bits go out, low byte first: 0x1234 becomes 34 12.
std::uint8_t* put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xff);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xff);
    return p + 2;
}

std::uint8_t* put32(std::uint8_t* p, std::uint32_t v) { return put16(put16(p, v & 0xffff), v >> 16); }

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The upper half is widened before the shift, because a 16-bit value promotes to signed int, which
// a shift by 16 could overflow.
std::uint32_t get32(const std::uint8_t* p) { return get16(p) | static_cast<std::uint32_t>(get16(p + 2)) << 16; }

// The pointer holds only until the vector grows again, so each packer grows it once for its whole
// message.
std::uint8_t* grow(std::vector<std::uint8_t>& out, std::size_t bytes) {
    const std::size_t at = out.size();
    out.resize(at + bytes);
    return out.data() + at;
}

bool parseStatus(const std::uint8_t* p, EtherDreamStatus& s) {
    // The raw bytes are tested before the casts, so no status carries a state without a name.
    // Callers must have made sure of 20 readable bytes.
    if (p[1] > static_cast<std::uint8_t>(EtherDreamLight::estop) ||
        p[2] > static_cast<std::uint8_t>(EtherDreamPlayback::playing))
        return false;
    s.protocol = p[0];
    s.light = static_cast<EtherDreamLight>(p[1]);
    s.playback = static_cast<EtherDreamPlayback>(p[2]);
    s.source = p[3];
    s.lightFlags = get16(p + 4);
    s.playbackFlags = get16(p + 6);
    s.sourceFlags = get16(p + 8);
    s.fullness = get16(p + 10);
    s.pointRate = get32(p + 12);
    s.pointCount = get32(p + 16);
    return true;
}

} // namespace

bool EtherDreamStatus::operator==(const EtherDreamStatus& o) const {
    return protocol == o.protocol && light == o.light && playback == o.playback && source == o.source &&
           lightFlags == o.lightFlags && playbackFlags == o.playbackFlags && sourceFlags == o.sourceFlags &&
           fullness == o.fullness && pointRate == o.pointRate && pointCount == o.pointCount;
}

bool EtherDreamPoint::operator==(const EtherDreamPoint& o) const {
    return control == o.control && x == o.x && y == o.y && r == o.r && g == o.g && b == o.b && i == o.i &&
           u1 == o.u1 && u2 == o.u2;
}

void packEtherDreamCommand(std::uint8_t command, std::vector<std::uint8_t>& out) { out.push_back(command); }

void packEtherDreamBegin(std::uint16_t lowWater, std::uint32_t rate, std::vector<std::uint8_t>& out) {
    // One command byte, two for the low-water mark and four for the rate.
    std::uint8_t* p = grow(out, 7);
    p[0] = ETHERDREAM_BEGIN;
    put32(put16(p + 1, lowWater), rate);
}

void packEtherDreamRate(std::uint32_t rate, std::vector<std::uint8_t>& out) {
    std::uint8_t* p = grow(out, 5);
    p[0] = ETHERDREAM_RATE;
    put32(p + 1, rate);
}

void packEtherDreamData(const EtherDreamPoint* points, std::size_t count, std::vector<std::uint8_t>& out) {
    // Two points take 3 + 2 x 18 = 39 bytes.
    std::uint8_t* p = grow(out, 3 + count * ETHERDREAM_POINT_BYTES);
    p[0] = ETHERDREAM_DATA;
    // The count field keeps 16 bits, so a count above ETHERDREAM_MAX_POINTS would no longer match
    // the points that follow.
    p = put16(p + 1, static_cast<std::uint32_t>(count));
    for (std::size_t k = 0; k < count; ++k, p += ETHERDREAM_POINT_BYTES) packEtherDreamPoint(points[k], p);
}

std::size_t etherDreamCommandBytes(const std::uint8_t* bytes, std::size_t size) {
    if (size < 1) return 0;
    switch (bytes[0]) {
    case ETHERDREAM_PREPARE:
    case ETHERDREAM_STOP:
    case ETHERDREAM_CLEAR_ESTOP:
    case ETHERDREAM_PING:
    case ETHERDREAM_ESTOP:
    case 0xff: return 1;
    case ETHERDREAM_BEGIN: return 7;
    case ETHERDREAM_RATE: return 5;
    // The count sits in bytes 1 and 2, so three bytes must have come. The result can be more than
    // `size`: a caller has to wait for that many before it takes the command.
    case ETHERDREAM_DATA: return size < 3 ? 0 : 3 + get16(bytes + 1) * ETHERDREAM_POINT_BYTES;
    default: return 0;
    }
}

void packEtherDreamStatus(const EtherDreamStatus& s, std::uint8_t* p) {
    p[0] = s.protocol;
    p[1] = static_cast<std::uint8_t>(s.light);
    p[2] = static_cast<std::uint8_t>(s.playback);
    p[3] = s.source;
    // Read from the inside out: the three flag words at 4, 6 and 8, fullness at 10, rate at 12,
    // count at 16. parseStatus reads the same offsets, so the two must change together.
    put32(put32(put16(put16(put16(put16(p + 4, s.lightFlags), s.playbackFlags), s.sourceFlags), s.fullness),
                s.pointRate),
          s.pointCount);
}

void packEtherDreamResponse(const EtherDreamResponse& r, std::vector<std::uint8_t>& out) {
    std::uint8_t* p = grow(out, ETHERDREAM_RESPONSE_BYTES);
    p[0] = r.response;
    p[1] = r.command;
    packEtherDreamStatus(r.status, p + 2);
}

void packEtherDreamBroadcast(const EtherDreamBroadcast& b, std::vector<std::uint8_t>& out) {
    std::uint8_t* p = grow(out, ETHERDREAM_BROADCAST_BYTES);
    for (int k = 0; k < 6; ++k) p[k] = b.mac[k];
    // Hardware, software and capacity follow the address at 6, 8 and 10, the top rate is at 12,
    // and the status starts at 16.
    put32(put16(put16(put16(p + 6, b.hardware), b.software), b.capacity), b.maxPointRate);
    packEtherDreamStatus(b.status, p + 16);
}

void packEtherDreamPoint(const EtherDreamPoint& q, std::uint8_t* p) {
    // Signed coordinates travel as their two's complement bits, so -2 goes out as fe ff and the
    // parser's cast brings it back.
    p = put16(put16(put16(p, q.control), static_cast<std::uint16_t>(q.x)), static_cast<std::uint16_t>(q.y));
    for (std::uint16_t v : {q.r, q.g, q.b, q.i, q.u1, q.u2}) p = put16(p, v);
}

// No size is passed in, so the caller must have ETHERDREAM_POINT_BYTES bytes ready; all bit
// patterns are accepted.
EtherDreamPoint parseEtherDreamPoint(const std::uint8_t* p) {
    EtherDreamPoint q;
    q.control = get16(p);
    q.x = static_cast<std::int16_t>(get16(p + 2));
    q.y = static_cast<std::int16_t>(get16(p + 4));
    q.r = get16(p + 6);
    q.g = get16(p + 8);
    q.b = get16(p + 10);
    q.i = get16(p + 12);
    q.u1 = get16(p + 14);
    q.u2 = get16(p + 16);
    return q;
}

EtherDreamParse parseEtherDreamResponse(const std::uint8_t* bytes, std::size_t size, EtherDreamResponse& out) {
    // Bytes beyond the first 22 are not looked at, so a buffer may already hold the start of the
    // next response.
    if (size < ETHERDREAM_RESPONSE_BYTES) return EtherDreamParse::tooShort;
    switch (bytes[0]) {
    case ETHERDREAM_ACK:
    case ETHERDREAM_NAK_FULL:
    case ETHERDREAM_NAK_INVALID:
    case ETHERDREAM_NAK_ESTOP: break;
    default: return EtherDreamParse::unknown;
    }
    EtherDreamResponse r;
    r.response = bytes[0];
    r.command = bytes[1];
    if (!parseStatus(bytes + 2, r.status)) return EtherDreamParse::unknown;
    out = r;
    return EtherDreamParse::ok;
}

EtherDreamParse parseEtherDreamBroadcast(const std::uint8_t* bytes, std::size_t size, EtherDreamBroadcast& out) {
    if (size < ETHERDREAM_BROADCAST_BYTES) return EtherDreamParse::tooShort;
    EtherDreamBroadcast b;
    for (int k = 0; k < 6; ++k) b.mac[k] = bytes[k];
    b.hardware = get16(bytes + 6);
    b.software = get16(bytes + 8);
    b.capacity = get16(bytes + 10);
    b.maxPointRate = get32(bytes + 12);
    // The status is the only part of a broadcast whose values can be refused; the fields before it
    // are taken as they come.
    if (!parseStatus(bytes + 16, b.status)) return EtherDreamParse::unknown;
    out = b;
    return EtherDreamParse::ok;
}
