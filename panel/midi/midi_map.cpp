/*
 * Decodes raw MIDI bytes into events and turns controller values into moves of 128 or 16384 steps.
 * A high half given to feed is either answered at once or held; expire later releases those whose
 * low half never came, and nextDeadline tells when that is due. These share one state per port and
 * channel, which lasts until forgetPort drops it. The functions after them keep no state.
 */
#include "panel/midi/midi_map.h"

#include "panel/midi/midi_constants.h"

#include <algorithm>

namespace panel {

namespace {

constexpr std::uint8_t CONTROL_CHANGE = 0xB0;
constexpr std::uint8_t PROGRAM_CHANGE = 0xC0;
constexpr int PAIR_OFFSET = 32;  // controller n's low half is n + 32

bool isData(std::uint8_t b) { return (b & 0x80) == 0; }

} // namespace

// B0 07 64 (hex) gives channel 1, controller 7, value 100. System messages such as F8 match
// neither status and stay Other, with channel 0.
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

std::optional<ControllerMove> ControllerReader::feed(std::uint16_t port, int channel, int controller, int value,
                                                    Clock::time_point at) {
    if (controller >= 2 * PAIR_OFFSET) return ControllerMove{controller, value, 128};
    Pairs& p = channels[{port, channel}];
    if (controller < PAIR_OFFSET) {
        p.high[controller] = value;
        p.highAt[controller] = at;
        if (p.alone[controller]) return ControllerMove{controller, value, 128};
        // A newer high half replaces the waiting one and restarts its window, so only the latest
        // value comes out.
        p.held[controller] = true;
        return std::nullopt;
    }
    const int high = controller - PAIR_OFFSET;
    // A button pressed beside a slider that sends its high halves alone stays a button.
    if (p.alone[high] || p.high[high] < 0 || at < p.highAt[high] || at - p.highAt[high] > MIDI_PAIR_WINDOW)
        return ControllerMove{controller, value, 128};
    p.held[high] = false;
    // High 64 then low 5 gives 64 * 128 + 5 = 8197. The high half stays stored, so further low
    // halves within its window pair with it too.
    return ControllerMove{high, (p.high[high] << 7) | value, 16384};
}

std::vector<HeldMove> ControllerReader::expire(Clock::time_point now) {
    std::vector<HeldMove> out;
    for (auto& [key, p] : channels)
        for (int c = 0; c < PAIR_OFFSET; ++c)
            if (p.held[c] && now - p.highAt[c] > MIDI_PAIR_WINDOW) {
                // Cleared so that the value comes out once.
                p.held[c] = false;
                p.alone[c] = true;
                out.push_back({key.first, key.second, {c, p.high[c], 128}});
            }
    return out;
}

std::optional<Clock::time_point> ControllerReader::nextDeadline() const {
    std::optional<Clock::time_point> first;
    for (const auto& [key, p] : channels)
        for (int c = 0; c < PAIR_OFFSET; ++c)
            if (p.held[c] && (!first || p.highAt[c] + MIDI_PAIR_WINDOW < *first)) first = p.highAt[c] + MIDI_PAIR_WINDOW;
    // Just past it: expire takes only windows that have ended.
    if (first) *first += std::chrono::milliseconds(1);
    return first;
}

void ControllerReader::forgetPort(std::uint16_t port) {
    for (auto it = channels.begin(); it != channels.end();)
        it = it->first.first == port ? channels.erase(it) : std::next(it);
}

float valueOnRange(int value, int steps, const InputRange& range) {
    const double share = std::clamp(static_cast<double>(value) / (steps - 1), 0.0, 1.0);
    // Returns the exact maximum, free of rounding; adding 0.0f turns a negative zero into a plain
    // one. On 0 to 10, 64 of 128 steps gives 64 / 127 * 10, about 5.04.
    if (share >= 1) return static_cast<float>(range.max) + 0.0f;
    return static_cast<float>(range.min + (range.max - range.min) * share) + 0.0f;
}

int cueOfProgram(int program) { return program + 1; }

bool sameProgramAgain(const ProgramHeard& last, std::uint16_t port, int channel, int program, Clock::time_point at) {
    // A repeat from the same port is a real second press and passes.
    return last.channel == channel && last.program == program && last.port != port && at >= last.at &&
           at - last.at <= MIDI_TWIN_WINDOW;
}

} // namespace panel
