// The register trace of the simulated bus: every processor access with its
// simulated time, peripheral and register name, value and context (task or
// the interrupt vector being served), in a ring of the last N accesses.
// Repeated identical reads (a status register polled until it changes) fold
// into one entry with a count. An optional sink receives each entry as text
// once it is complete (the next access does not fold into it, or flush()).
//
// Off by default: the bus then pays one pointer test per access.
#pragma once

#include "sim/time.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class Peripheral;

class RegisterTrace {
public:
    struct Entry {
        Time time = 0;     // of the first access
        Time lastTime = 0; // of the last access folded into it
        uint32_t address = 0;
        uint32_t value = 0;
        bool write = false;
        int context = kTask; // kTask, kInterruptEntry, or the vector being served
        uint32_t count = 1;
        const char* peripheral = nullptr; // the window's name, or nullptr (unmapped)
        const Peripheral* model = nullptr;
        uint32_t offset = 0;
    };

    // Contexts other than a vector: task level, and the processor's
    // interrupt handling outside any handler (entry, controller, exit).
    static constexpr int kTask = -1;
    static constexpr int kInterruptEntry = -2;

    explicit RegisterTrace(std::size_t capacity);

    void record(Time time, uint32_t address, uint32_t value, bool write, int context, const char* peripheral,
                const Peripheral* model, uint32_t offset);

    // The last `n` entries (all kept when n is larger), the oldest first.
    std::vector<Entry> last(std::size_t n) const;
    std::size_t size() const { return count_; }
    std::size_t capacity() const { return ring_.size(); }
    uint64_t accessesRecorded() const { return accesses_; }
    void clear();

    // One line per entry: time, context, PERIPHERAL.REGISTER, r/w, value,
    // and the count and end time of folded reads.
    static std::string format(const Entry& entry);
    // The last `n` entries, one line each.
    std::string describe(std::size_t n) const;

    // Receives each completed entry as a line (without a newline).
    void setSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
    // Hands the entry still open to the sink.
    void flush();

private:
    Entry& newest() { return ring_[(head_ + ring_.size() - 1) % ring_.size()]; }

    std::vector<Entry> ring_;
    std::size_t head_ = 0;  // where the next entry goes
    std::size_t count_ = 0; // entries held
    uint64_t accesses_ = 0;
    bool open_ = false;     // the newest entry has not gone to the sink yet
    std::function<void(const std::string&)> sink_;
};

} // namespace sim
