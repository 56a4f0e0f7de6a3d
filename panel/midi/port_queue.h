// A port's messages on their way from its thread to the io_context thread. A ring while it has
// room; past it, each controller's and channel's latest and each channel's last program change
// wait in a table beside it, Start, Stop and Continue in a lane of their own, and clock pulses
// only as a count, so a reader however far behind still gets a knob's last position, the last
// program change and the clock's every transport message. Each message is numbered as it comes,
// and a reader takes only those numbered up to the last the port's thread has finished with,
// merged back into that order: what is kept arrives in the order it came, however the two threads
// interleave. One writer, one reader; no lock, no allocation and no system call on either side.
#pragma once

#include "panel/midi/midi_constants.h"
#include "panel/midi/midi_map.h"

#include <boost/lockfree/spsc_queue.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

namespace panel {

template <std::size_t Capacity>
class PortQueue {
public:
    // On the port's thread.
    void push(const MidiMessage& m) {
        const std::uint64_t n = ++written;
        const std::uint8_t status = m.size == 1 ? m.bytes[0] : 0;
        if (status == START || status == CONTINUE || status == STOP) {
            Numbered t{m, n};
            t.message.pulsesLost = takeCounted(pulses.exchange(0, std::memory_order_acq_rel));
            // The ring takes what its own lane has no room for; only both full loses one.
            if (!transport.push(t)) ring.push(t);
        } else if (status == CLOCK) {
            // Once one is counted the rest are too, so the count stands for one run of pulses.
            if (pulses.load(std::memory_order_relaxed) != 0 || !ring.push({m, n})) count(n);
        } else if (!ring.push({m, n})) {
            keepLatest(m, n);
        }
        finished.store(n, std::memory_order_seq_cst);
    }

    // On the reader's thread: every message finished with so far that is kept, in arrival order.
    // Counted pulses come as a message of size 0 with pulsesLost set, or on the transport message
    // they came before.
    template <class Deliver>
    void drain(std::uint16_t port, Deliver&& deliver) {
        const std::uint64_t upTo = finished.load(std::memory_order_seq_cst);
        const Clock::time_point now = Clock::now();
        std::size_t held = 0;
        if (spilled.exchange(false, std::memory_order_acq_rel)) {
            bool left = false;
            for (std::size_t c = 0; c < CHANNELS; ++c) {
                for (std::size_t k = 0; k < CONTROLLERS; ++k)
                    if (const auto v = take(controllers[c][k], upTo, left))
                        spill[held++] = {message(port, now, 3, CONTROL_CHANGE | c, k, v & DATA), v >> NUMBER_SHIFT};
                if (const auto v = take(programs[c], upTo, left))
                    spill[held++] = {message(port, now, 2, PROGRAM_CHANGE | c, v & DATA), v >> NUMBER_SHIFT};
            }
            // Those newer than upTo wait for the next drain.
            if (left) spilled.store(true, std::memory_order_release);
        }
        if (std::uint64_t v = pulses.load(std::memory_order_acquire); v && (v & NUMBER_MASK) <= upTo &&
                                                                      pulses.compare_exchange_strong(v, 0, std::memory_order_acq_rel)) {
            MidiMessage lost = message(port, now, 0, 0);
            lost.pulsesLost = takeCounted(v);
            spill[held++] = {lost, v & NUMBER_MASK};
        }
        std::sort(spill.begin(), spill.begin() + static_cast<std::ptrdiff_t>(held),
                  [](const Numbered& a, const Numbered& b) { return a.number < b.number; });

        // Three runs, each in order: merged by number.
        std::size_t s = 0;
        for (;;) {
            const Numbered* r = ring.read_available() ? &ring.front() : nullptr;
            const Numbered* t = transport.read_available() ? &transport.front() : nullptr;
            if (r && r->number > upTo) r = nullptr;
            if (t && t->number > upTo) t = nullptr;
            const Numbered* h = s < held ? &spill[s] : nullptr;
            const Numbered* first = r;
            if (t && (!first || t->number < first->number)) first = t;
            if (h && (!first || h->number < first->number)) first = h;
            if (!first) break;
            deliver(first->message);
            if (first == r) ring.pop();
            else if (first == t) transport.pop();
            else ++s;
        }
    }

private:
    static constexpr std::size_t CHANNELS = 16, CONTROLLERS = 128;
    static constexpr std::uint8_t CONTROL_CHANGE = 0xB0, PROGRAM_CHANGE = 0xC0, DATA = 0x7F, HELD = 0x80;
    static constexpr std::uint8_t CLOCK = 0xF8, START = 0xFA, CONTINUE = 0xFB, STOP = 0xFC;
    // A table entry: the number << 8 | HELD | value, 0 for none. The pulse count: the count << 48
    // | the last one's number. 48 bits of numbers last years at any rate a port can send.
    static constexpr unsigned NUMBER_SHIFT = 8, COUNT_SHIFT = 48;
    static constexpr std::uint64_t NUMBER_MASK = (std::uint64_t{1} << COUNT_SHIFT) - 1;
    static constexpr std::uint64_t MOST_COUNTED = 0xFFFF;
    struct Numbered {
        MidiMessage message;
        std::uint64_t number = 0;
    };

    static std::uint16_t takeCounted(std::uint64_t v) { return static_cast<std::uint16_t>(v >> COUNT_SHIFT); }

    static MidiMessage message(std::uint16_t port, Clock::time_point at, std::size_t size, std::size_t status,
                               std::size_t data = 0, std::uint64_t value = 0) {
        MidiMessage m;
        m.port = port;
        m.at = at;
        m.size = static_cast<std::uint8_t>(size);
        m.bytes = {static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data), static_cast<std::uint8_t>(value)};
        return m;
    }

    // An entry numbered up to upTo, emptied; one the writer is changing is left for next time.
    static std::uint64_t take(std::atomic<std::uint64_t>& slot, std::uint64_t upTo, bool& left) {
        std::uint64_t v = slot.load(std::memory_order_acquire);
        if (!v) return 0;
        if ((v >> NUMBER_SHIFT) > upTo || !slot.compare_exchange_strong(v, 0, std::memory_order_acq_rel)) {
            left = true;
            return 0;
        }
        return v;
    }

    void count(std::uint64_t n) {
        std::uint64_t v = pulses.load(std::memory_order_relaxed);
        // Only the reader's emptying races this.
        while (!pulses.compare_exchange_weak(
            v, std::min<std::uint64_t>((v >> COUNT_SHIFT) + 1, MOST_COUNTED) << COUNT_SHIFT | n,
            std::memory_order_acq_rel, std::memory_order_relaxed)) {
        }
    }

    // Anything else is nothing this program reads.
    void keepLatest(const MidiMessage& m, std::uint64_t n) {
        const MidiEvent e = decodeMidi(m.bytes.data(), m.size);
        const auto channel = static_cast<std::size_t>(e.channel - 1);
        const std::uint64_t v = n << NUMBER_SHIFT | HELD | static_cast<std::uint64_t>(e.value);
        if (e.kind == MidiEvent::ControlChange)
            controllers[channel][static_cast<std::size_t>(e.number)].store(v, std::memory_order_release);
        else if (e.kind == MidiEvent::ProgramChange)
            programs[channel].store(n << NUMBER_SHIFT | HELD | static_cast<std::uint64_t>(e.number),
                                    std::memory_order_release);
        else
            return;
        spilled.store(true, std::memory_order_release);
    }

    boost::lockfree::spsc_queue<Numbered, boost::lockfree::capacity<Capacity>> ring;
    boost::lockfree::spsc_queue<Numbered, boost::lockfree::capacity<MIDI_TRANSPORT_QUEUE_PER_PORT>> transport;
    std::array<std::array<std::atomic<std::uint64_t>, CONTROLLERS>, CHANNELS> controllers{};
    std::array<std::atomic<std::uint64_t>, CHANNELS> programs{};
    std::atomic<std::uint64_t> pulses{0};
    std::atomic<bool> spilled{false};         // the table may hold something
    std::atomic<std::uint64_t> finished{0};   // the last number the writer is done with
    std::uint64_t written = 0;                // the writer's alone
    std::array<Numbered, CHANNELS * CONTROLLERS + CHANNELS + 1> spill{};  // the reader's alone
};

} // namespace panel
