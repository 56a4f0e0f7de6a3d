// A port's messages on their way from its thread to the io_context thread: a ring, and once the
// ring is full, each controller's and channel's latest in a table beside it, so a reader however
// far behind still gets a knob's last position and the last program change. One writer, one
// reader; no lock and no allocation on either side.
#pragma once

#include "panel/midi/midi_map.h"

#include <boost/lockfree/spsc_queue.hpp>

#include <array>
#include <atomic>
#include <cstdint>

namespace panel {

template <std::size_t Capacity>
class PortQueue {
public:
    // On the port's thread.
    void push(const MidiMessage& m) {
        // Once one message went to the table, the rest follow it there until it is read, so
        // nothing in the ring is newer than the table.
        if (!overflowing.load(std::memory_order_acquire) && ring.push(m)) return;
        keepLatest(m);
        overflowing.store(true, std::memory_order_release);
    }

    // On the reader's thread: the ring in order, then the table's latest, programs first.
    template <class Deliver>
    void drain(std::uint16_t port, Deliver&& deliver) {
        ring.consume_all([&](const MidiMessage& m) { deliver(m); });
        if (!overflowing.exchange(false, std::memory_order_acq_rel)) return;
        MidiMessage m;
        m.port = port;
        m.at = Clock::now();
        for (std::size_t c = 0; c < CHANNELS; ++c)
            if (const std::uint8_t p = programs[c].exchange(0, std::memory_order_acquire)) {
                m.size = 2;
                m.bytes = {static_cast<std::uint8_t>(PROGRAM_CHANGE | c), static_cast<std::uint8_t>(p & DATA), 0};
                deliver(m);
            }
        for (std::size_t c = 0; c < CHANNELS; ++c)
            for (std::size_t k = 0; k < CONTROLLERS; ++k)
                if (const std::uint8_t v = controllers[c][k].exchange(0, std::memory_order_acquire)) {
                    m.size = 3;
                    m.bytes = {static_cast<std::uint8_t>(CONTROL_CHANGE | c), static_cast<std::uint8_t>(k),
                               static_cast<std::uint8_t>(v & DATA)};
                    deliver(m);
                }
    }

private:
    static constexpr std::size_t CHANNELS = 16, CONTROLLERS = 128;
    static constexpr std::uint8_t CONTROL_CHANGE = 0xB0, PROGRAM_CHANGE = 0xC0, DATA = 0x7F, HELD = 0x80;

    // Anything else is nothing this program reads.
    void keepLatest(const MidiMessage& m) {
        const MidiEvent e = decodeMidi(m.bytes.data(), m.size);
        const auto channel = static_cast<std::size_t>(e.channel - 1);
        if (e.kind == MidiEvent::ControlChange)
            controllers[channel][static_cast<std::size_t>(e.number)].store(static_cast<std::uint8_t>(HELD | e.value),
                                                                           std::memory_order_release);
        if (e.kind == MidiEvent::ProgramChange)
            programs[channel].store(static_cast<std::uint8_t>(HELD | e.number), std::memory_order_release);
    }

    boost::lockfree::spsc_queue<MidiMessage, boost::lockfree::capacity<Capacity>> ring;
    std::atomic<bool> overflowing{false};
    std::array<std::array<std::atomic<std::uint8_t>, CONTROLLERS>, CHANNELS> controllers{};
    std::array<std::atomic<std::uint8_t>, CHANNELS> programs{};
};

} // namespace panel
