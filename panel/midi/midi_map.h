// MIDI messages as zefo-panel reads them: Control Change moves a bound input, Program Change
// recalls a cue, anything else changes nothing. Plain functions and data, no ports.
#pragma once

#include "panel/midi/bindings.h"
#include "panel/base/pacing.h"
#include "panel/zefo/zefo_constants.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace panel {

// One short message as it waits between a port's thread and the io_context thread: trivially
// copyable, so the ring between them never allocates.
struct MidiMessage {
    std::uint16_t port = 0;  // the port manager's number for the port
    std::uint8_t size = 0;
    std::array<std::uint8_t, 3> bytes{};
    Clock::time_point at{};  // when its port's thread took it: tells a 14-bit pair, and timed by the benchmark
    // Clock pulses just before this message that a full queue kept only the count of; a message of
    // size 0 carries nothing else.
    std::uint16_t pulsesLost = 0;
};

struct MidiEvent {
    enum Kind { ControlChange, ProgramChange, Other } kind = Other;
    int channel = 0;  // 1 to 16
    int number = 0;   // controller or program
    int value = 0;    // Control Change only
};

// Reads a whole message; a wrong length or a data byte with its top bit set is Other.
MidiEvent decodeMidi(const std::uint8_t* bytes, std::size_t size);

// The 14-bit pairs: controller n (0 to 31) carries the high 7 bits and n + 32 the low 7. A low
// half counts only when it comes within the pairing window behind its high half, every time; any
// other is a controller of its own (many controllers put buttons on 32 to 63). A high half waits
// out the window for its low half, so a 14-bit move never shows its coarse half; one that goes
// without is a 7-bit value over the whole range, and that controller is then read as a 7-bit one
// at once, with no wait, until its port goes.
struct ControllerMove {
    int controller = 0;  // the high half's number for a pair
    int value = 0;
    int steps = 128;     // 128, or 16384 for a pair
};

struct HeldMove {
    std::uint16_t port = 0;
    int channel = 0;
    ControllerMove move;
};

class ControllerReader {
public:
    // Runs on the io_context thread. Nothing while a high half waits for its low half.
    std::optional<ControllerMove> feed(std::uint16_t port, int channel, int controller, int value,
                                       Clock::time_point at);
    // The high halves whose window ended by now without their low half.
    std::vector<HeldMove> expire(Clock::time_point now);
    // When the first waiting high half's window ends.
    std::optional<Clock::time_point> nextDeadline() const;
    void forgetPort(std::uint16_t port);

private:
    struct Pairs {
        std::array<int, 32> high{};  // -1: not seen
        std::array<Clock::time_point, 32> highAt{};
        std::bitset<32> held;   // waiting for its low half
        std::bitset<32> alone;  // its last high half came without a low half
        Pairs() { high.fill(-1); }
    };
    std::map<std::pair<std::uint16_t, int>, Pairs> channels;  // by port and channel: bounded by both
};

// 0 onto the minimum, the last step onto the maximum, in a straight line between.
float valueOnRange(int value, int steps, const InputRange& range);

// Program Change p recalls cue p + 1.
int cueOfProgram(int program);

// The last Program Change obeyed. A device seen through ALSA and through JACK at once sends each
// of its messages twice, from two ports, a moment apart: the second is the first again.
struct ProgramHeard {
    std::uint16_t port = 0;
    int channel = 0;  // 0: none yet
    int program = 0;
    Clock::time_point at{};
};
bool sameProgramAgain(const ProgramHeard& last, std::uint16_t port, int channel, int program, Clock::time_point at);


} // namespace panel
