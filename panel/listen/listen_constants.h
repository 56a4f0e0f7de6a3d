// Every number of the panel's listening: the bands, the level blocks, the followers' ranges.
#pragma once

namespace hearing {

// The capture's rate; the device is opened at it.
constexpr unsigned RATE = 48000;
// A level is an RMS over this many frames (5.3 ms): short enough that a kick's start shows within
// a few ms, long enough to hold a whole cycle of the high band's lowest tone.
constexpr unsigned BLOCK_FRAMES = 256;
// The device is asked for periods of the same length, so a block is ready at every callback.
constexpr unsigned CAPTURE_FRAMES = BLOCK_FRAMES;
constexpr unsigned CAPTURE_BUFFERS = 4;
constexpr unsigned CAPTURE_CHANNELS = 2;
// Blocks waiting for the io thread: 1.4 s of them; a reader further behind than that loses the
// newest, counted.
constexpr unsigned LEVEL_QUEUE_BLOCKS = 256;

// The crossovers. Below 150 Hz are a kick's body and the bass's fundamentals, and little of a
// voice or a snare; above 5 kHz the hats, cymbals and a voice's sibilants, and little of a snare's
// body or a voice's vowels. Fourth-order Linkwitz-Riley, so the three bands add back to the whole.
constexpr double LOW_MID_HZ = 150;
constexpr double MID_HIGH_HZ = 5000;

// The level of silence, and of anything quieter: a number a meter can draw and JSON can carry.
constexpr double SILENCE_DB = -120;
// A sample beyond this is no sound a device makes; held here, so a broken one cannot overflow the
// filters (a full-scale sample is 1).
constexpr float SAMPLE_LIMIT = 8;

// A follower's fields, as the page, the cues file and OSCQuery hold them.
constexpr double MIN_AMOUNT = -1, MAX_AMOUNT = 1, DEFAULT_AMOUNT = 0;
constexpr double MIN_DB = -100, MAX_DB = 0;
constexpr double DEFAULT_FLOOR_DB = -50, DEFAULT_CEILING_DB = -10;
constexpr double MIN_MS = 0, MAX_ATTACK_MS = 2000, MAX_RELEASE_MS = 10000;
constexpr double DEFAULT_ATTACK_MS = 10, DEFAULT_RELEASE_MS = 250;
// A follower this close to where it heads is there: it rests, and sends nothing more.
constexpr double SETTLED_SHARE = 1e-3;

} // namespace hearing
