// A generator's fixed-size blocks handed to device calls of any size, so what it makes does not
// hang on the buffer the device grants: what a call leaves of a block waits for the next call.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

struct ofSoundBlocks {
    std::vector<float> block;  // made once, frames x channels, interleaved
    unsigned frames = 0;
    unsigned channels = 0;
    unsigned handed = 0;  // frames of the block already handed out; all of them when empty
};

inline ofSoundBlocks ofMakeSoundBlocks(unsigned frames, unsigned channels) {
    return {std::vector<float>(static_cast<std::size_t>(frames) * channels), frames, channels, frames};
}

// Audio thread: fills `frames` frames of `out`, calling make(block, frames) for each new block,
// which it hands zeroed. Allocates nothing.
template <class Make>
void ofFillFromBlocks(ofSoundBlocks& b, float* out, unsigned frames, Make make) {
    while (frames > 0) {
        if (b.handed == b.frames) {
            std::fill(b.block.begin(), b.block.end(), 0.f);
            make(b.block.data(), b.frames);
            b.handed = 0;
        }
        const unsigned n = std::min(frames, b.frames - b.handed);
        std::memcpy(out, b.block.data() + static_cast<std::size_t>(b.handed) * b.channels,
                    sizeof(float) * n * b.channels);
        out += static_cast<std::size_t>(n) * b.channels;
        frames -= n;
        b.handed += n;
    }
}
