// Every register access the processor makes, recorded on its way to the
// simulated bus: address, value, read or write, simulated time and whether an
// interrupt handler made it. Installed in place of the board's bus for the
// life of the recorder; an optional hook runs before the k-th access
// (counting from 1) to put an interrupt there.
#pragma once

#include "chip/mmio.h"
#include "sim/bus.h"
#include "sim/scheduler.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

struct RegisterAccess {
    bool write;
    uint32_t address;
    uint32_t value;
    sim::Time time = 0;     // not compared
    bool interrupt = false; // made in interrupt context (not compared)
    bool operator==(const RegisterAccess& o) const
    {
        return write == o.write && address == o.address && value == o.value;
    }
};

std::string describe(const RegisterAccess& access);
std::string describe(const std::vector<RegisterAccess>& accesses);
void PrintTo(const RegisterAccess& access, std::ostream* os);

// Expected accesses: compared with their values by ==, or (W, R) in order
// with reads compared by address only by RegisterRecorder::sameOrder.
inline RegisterAccess wr(uint32_t address, uint32_t value) { return {true, address, value}; }
inline RegisterAccess rd(uint32_t address, uint32_t value) { return {false, address, value}; }
inline RegisterAccess W(uint32_t address, uint32_t value) { return {true, address, value}; }
inline RegisterAccess R(uint32_t address) { return {false, address, 0}; }

class RegisterRecorder : public mmio::HostBus {
public:
    // Without a scheduler the accesses carry no time.
    explicit RegisterRecorder(sim::Bus& bus, const sim::Scheduler* scheduler = nullptr);
    RegisterRecorder(sim::Bus& bus, const sim::Scheduler& scheduler) : RegisterRecorder(bus, &scheduler) {}
    ~RegisterRecorder();
    RegisterRecorder(const RegisterRecorder&) = delete;
    RegisterRecorder& operator=(const RegisterRecorder&) = delete;

    uint32_t read32(uint32_t address) override;
    void write32(uint32_t address, uint32_t value) override;
    void spendCycles(uint32_t cycles) override { bus_.spendCycles(cycles); }

    const std::vector<RegisterAccess>& accesses() const { return accesses_; }
    void clear() { accesses_.clear(); count_ = 0; }
    // Writes only; the accesses to addresses in [base, base + size); the
    // task-level writes among those.
    std::vector<RegisterAccess> writes() const;
    std::vector<RegisterAccess> within(uint32_t base, uint32_t size) const;
    std::vector<RegisterAccess> taskWrites(uint32_t base, uint32_t size) const;
    // Reads compared by address only.
    static bool sameOrder(const std::vector<RegisterAccess>& got, const std::vector<RegisterAccess>& want);

    void beforeAccess(uint64_t k, std::function<void()> hook)
    {
        hookAt_ = k;
        hook_ = std::move(hook);
    }
    uint64_t count() const { return count_; }

private:
    void tick();
    void record(bool write, uint32_t address, uint32_t value);

    sim::Bus& bus_;
    const sim::Scheduler* scheduler_;
    mmio::HostBus* previous_;
    std::vector<RegisterAccess> accesses_;
    uint64_t count_ = 0;
    uint64_t hookAt_ = 0;
    std::function<void()> hook_;
};

} // namespace testing_support
