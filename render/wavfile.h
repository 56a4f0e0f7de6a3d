// The WAV file: 32-bit float, stereo, SAMPLE_RATE, written a buffer at a time through libsndfile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Writes to an open descriptor, which stays the caller's; `name` is for messages.
    bool open(int fd, const std::string& name, std::string& error);
    bool write(const float* interleaved, int frames, std::string& error);
    // Completes the header. Nothing may be written after.
    bool close(std::string& error);

private:
    bool flush(std::string& error);

    SNDFILE* file = nullptr;
    std::string name;
    std::vector<float> pending;  // whole buffers gathered into fewer, larger writes
};
