// The ILDA file: the encoder's bytes written to a descriptor as the render goes, in large writes.
#pragma once

#include "render/ilda/ilda.h"

#include <cstdint>
#include <string>
#include <vector>

class IldaWriter {
public:
    // Writes to an open descriptor, which stays the caller's; `name` is for messages. `samples`
    // is the render's length, which the headers give in frames.
    void open(int fd, const std::string& name, const IldaSettings& settings, std::int64_t samples);
    bool write(const float* interleaved, int frames, std::string& error);
    // Writes the end header. Nothing may be written after.
    bool close(std::string& error);

private:
    bool flush(std::string& error);

    int fd = -1;
    std::string name;
    IldaEncoding encoding;
    std::vector<std::uint8_t> pending;
};

// One line for stderr when a turn of the carrier has too few points for galvanometers to follow;
// empty when it has enough.
std::string ildaCarrierWarning(int pps, float carrierHz);
