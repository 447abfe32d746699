// The simulated system bus: the register windows of the peripherals at the
// chip's addresses, and the processor's access to them.
#pragma once

#include "chip/mmio.h"
#include "sim/faults.h"
#include "sim/scheduler.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class Peripheral {
public:
    virtual uint32_t read(uint32_t offset) = 0;
    virtual void write(uint32_t offset, uint32_t value) = 0;
    // Byte accesses (an 8-bit device on the external bus); a peripheral of
    // 32-bit registers answers false and the bus reports a fault.
    virtual bool read8(uint32_t offset, uint8_t* value) { (void)offset; (void)value; return false; }
    virtual bool write8(uint32_t offset, uint8_t value) { (void)offset; (void)value; return false; }

protected:
    ~Peripheral() = default;
};

class Bus : public mmio::HostBus {
public:
    Bus(Scheduler& scheduler, Faults& faults) : scheduler_(scheduler), faults_(faults) {}

    void map(uint32_t base, uint32_t size, Peripheral* peripheral, const char* name);

    uint32_t read32(uint32_t address) override;
    void write32(uint32_t address, uint32_t value) override;
    uint8_t read8(uint32_t address) override;
    void write8(uint32_t address, uint8_t value) override;

    // Called after every processor write (interrupt state may have changed).
    void setAfterWrite(std::function<void()> hook) { afterWrite_ = std::move(hook); }

    uint64_t accesses() const { return accesses_; }

private:
    struct Window {
        uint32_t base;
        uint32_t size;
        Peripheral* peripheral;
        const char* name;
    };
    Window* find(uint32_t address);

    Scheduler& scheduler_;
    Faults& faults_;
    std::vector<Window> windows_;
    std::function<void()> afterWrite_;
    uint64_t accesses_ = 0;
};

} // namespace sim
