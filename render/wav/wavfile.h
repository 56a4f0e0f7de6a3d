// The WAV file: 32-bit float, stereo, SAMPLE_RATE, written a buffer at a time through libsndfile.
// A plain WAV holds its sizes in 32 bits; a longer render is written as RF64, whose sizes are 64
// bits, so every reader sees the whole length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

// The most sample bytes a plain WAV carries, with room below 4 GiB for its header chunks.
constexpr std::int64_t WAV_DATA_LIMIT_BYTES = 0xffffffffLL - 4096;

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Writes to an open descriptor, which stays the caller's; `name` is for messages. `frames`
    // is the length to come: RF64 when its samples pass `dataLimit` bytes, plain WAV otherwise.
    bool open(int fd, const std::string& name, std::int64_t frames, std::string& error,
              std::int64_t dataLimit = WAV_DATA_LIMIT_BYTES);
    bool write(const float* interleaved, int frames, std::string& error);
    // Completes the header. Nothing may be written after.
    bool close(std::string& error);

private:
    bool flush(std::string& error);

    SNDFILE* file = nullptr;
    std::string name;
    std::int64_t room = 0;  // sample bytes a plain WAV has left; -1 for RF64
    std::vector<float> pending;  // whole buffers gathered into fewer, larger writes
};
