#include "midi_map.h"

#include "midi_constants.h"

#include <algorithm>

namespace panel {

namespace {

constexpr std::uint8_t CONTROL_CHANGE = 0xB0;
constexpr std::uint8_t PROGRAM_CHANGE = 0xC0;
constexpr int PAIR_OFFSET = 32;  // controller n's low half is n + 32

bool isData(std::uint8_t b) { return (b & 0x80) == 0; }

} // namespace

MidiEvent decodeMidi(const std::uint8_t* bytes, std::size_t size) {
    MidiEvent e;
    if (size == 0) return e;
    const std::uint8_t status = bytes[0] & 0xF0;
    const int channel = (bytes[0] & 0x0F) + 1;
    if (status == CONTROL_CHANGE && size == 3 && isData(bytes[1]) && isData(bytes[2]))
        return {MidiEvent::ControlChange, channel, bytes[1], bytes[2]};
    if (status == PROGRAM_CHANGE && size == 2 && isData(bytes[1])) return {MidiEvent::ProgramChange, channel, bytes[1], 0};
    return e;
}

ControllerMove ControllerReader::feed(std::uint16_t port, int channel, int controller, int value, Clock::time_point at) {
    if (controller >= 2 * PAIR_OFFSET) return {controller, value, 128};
    Pairs& p = channels[{port, channel}];
    if (controller < PAIR_OFFSET) {
        p.high[controller] = value;
        p.highAt[controller] = at;
        if (p.paired[controller]) return {controller, value << 7, 16384};
        return {controller, value, 128};
    }
    const int high = controller - PAIR_OFFSET;
    // A low half with no high half right before it is a controller of its own: a sender of pairs
    // sends both halves together, a person presses a button on 32 to 63 a while after its slider.
    if (!p.paired[high] && (p.high[high] < 0 || at - p.highAt[high] > MIDI_PAIR_WINDOW))
        return {controller, value, 128};
    p.paired[high] = true;
    return {high, (p.high[high] << 7) | value, 16384};
}

void ControllerReader::forgetPort(std::uint16_t port) {
    for (auto it = channels.begin(); it != channels.end();)
        it = it->first.first == port ? channels.erase(it) : std::next(it);
}

float valueOnRange(int value, int steps, const InputRange& range) {
    const double share = std::clamp(static_cast<double>(value) / (steps - 1), 0.0, 1.0);
    if (share >= 1) return static_cast<float>(range.max) + 0.0f;
    return static_cast<float>(range.min + (range.max - range.min) * share) + 0.0f;
}

int cueOfProgram(int program) { return program + 1; }

} // namespace panel
