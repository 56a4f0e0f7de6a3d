// Hand-built OSC datagrams, so tests can say exactly which bytes arrive.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace osc_bytes {

inline std::string padded(const std::string& s) {
    std::string out = s;
    out.push_back('\0');
    while (out.size() % 4) out.push_back('\0');
    return out;
}

inline std::string int32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

inline std::string float32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return int32(bits);
}

// address, type tags without the comma, then the already encoded arguments
inline std::string message(const std::string& address, const std::string& tags, const std::string& args = "") {
    return padded(address) + padded("," + tags) + args;
}

inline std::string bundle(std::initializer_list<std::string> elements, uint64_t timeTag = 1) {
    std::string out = padded("#bundle") + int32(static_cast<uint32_t>(timeTag >> 32)) +
                      int32(static_cast<uint32_t>(timeTag));
    for (const std::string& e : elements) out += int32(static_cast<uint32_t>(e.size())) + e;
    return out;
}

} // namespace osc_bytes
