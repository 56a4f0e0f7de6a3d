// Which DAC the scope streams to, as --laser names it, and the DACs heard on the network.
#pragma once

#include "laser/protocol/etherdream.h"

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>

enum class LaserProtocol { etherdream, idn };

struct LaserTarget {
    LaserProtocol protocol = LaserProtocol::etherdream;
    std::string host;  // empty: the first DAC heard announcing itself
};

// "etherdream", "etherdream:HOST" or "idn:HOST"; false with one line in `error` for anything else.
bool parseLaserTarget(const std::string& text, LaserTarget& target, std::string& error);
// The host as an IPv4 address; false with the resolver's words in `error`.
bool resolveLaserHost(const std::string& host, in_addr& address, std::string& error);
// "etherdream 127.0.0.2", "etherdream (the first heard)"
std::string laserTargetText(const LaserTarget& target);

// What a DAC says of itself in its announcements.
struct HeardDac {
    in_addr address{};
    EtherDreamBroadcast broadcast;
    std::chrono::steady_clock::time_point at;
};
// "etherdream 127.0.0.2 00:04:a3:01:02:03, buffer 1800 points, up to 100000 points a second"
std::string heardDacText(const HeardDac& dac);

// A socket that hears the DACs' announcements: bound to their port on every address, shared
// with any other listener on this machine. Closed when it goes.
class DacListener {
public:
    DacListener() = default;
    ~DacListener();
    DacListener(const DacListener&) = delete;
    DacListener& operator=(const DacListener&) = delete;
    bool open(std::string& error);
    int fd() const { return fd_; }
    // One announcement waiting, if any: false when none is (or it is not one).
    bool receive(HeardDac& dac);

private:
    int fd_ = -1;
};

// Listens for `seconds` and prints one line a DAC heard, each once. False with the reason when
// the port cannot be listened on.
bool listLaserDacs(double seconds, std::ostream& out, std::string& error);
