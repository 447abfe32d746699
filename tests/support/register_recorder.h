// Records every processor register access on the simulated bus while it is
// installed (it forwards each access to the board's bus).
#pragma once

#include "chip/mmio.h"
#include "sim/bus.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

struct RegisterAccess {
    bool write;
    uint32_t address;
    uint32_t value;
    bool interrupt = false; // made in interrupt context (not compared)
    bool operator==(const RegisterAccess& o) const
    {
        return write == o.write && address == o.address && value == o.value;
    }
};
std::string describe(const std::vector<RegisterAccess>& accesses);
void PrintTo(const RegisterAccess& access, std::ostream* os);

inline RegisterAccess wr(uint32_t address, uint32_t value) { return {true, address, value}; }
inline RegisterAccess rd(uint32_t address, uint32_t value) { return {false, address, value}; }

class RegisterRecorder : public mmio::HostBus {
public:
    explicit RegisterRecorder(sim::Bus& bus);
    ~RegisterRecorder();
    RegisterRecorder(const RegisterRecorder&) = delete;
    RegisterRecorder& operator=(const RegisterRecorder&) = delete;

    uint32_t read32(uint32_t address) override;
    void write32(uint32_t address, uint32_t value) override;
    void spendCycles(uint32_t cycles) override { bus_.spendCycles(cycles); }

    const std::vector<RegisterAccess>& accesses() const { return accesses_; }
    // Accesses to addresses in [base, base + size).
    // Task-level writes to addresses in [base, base + size).
    std::vector<RegisterAccess> taskWrites(uint32_t base, uint32_t size) const;
    std::vector<RegisterAccess> within(uint32_t base, uint32_t size) const;
    void clear() { accesses_.clear(); }

private:
    sim::Bus& bus_;
    mmio::HostBus* previous_;
    std::vector<RegisterAccess> accesses_;
};

} // namespace testing_support
