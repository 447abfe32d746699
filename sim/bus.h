// The simulated system bus: the register windows of the peripherals at the
// chip's addresses, and the processor's access to them.
//
// Code takes time: every register access first lets its cost pass on the
// simulated clock (the bus's wait states and the instructions around the
// access), and spendCycles() lets processor cycles pass. Events that fall
// due meanwhile run, so a peripheral can raise its interrupt in the middle
// of a driver's register sequence; the board takes it there (after the
// event) or at the next access. The cost is 0 until the board sets one.
#pragma once

#include "chip/mmio.h"
#include "sim/faults.h"
#include "sim/register_trace.h"
#include "sim/scheduler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sim {

class Peripheral {
public:
    virtual uint32_t read(uint32_t offset) = 0;
    virtual void write(uint32_t offset, uint32_t value) = 0;
    // The register's name at `offset` for the register trace (as the
    // datasheet names it), or nullptr: the trace then shows the offset.
    virtual const char* registerName(uint32_t offset) const
    {
        (void)offset;
        return nullptr;
    }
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
    void spendCycles(uint32_t cycles) override { spend(cycles * cycleNs_); }

    // The processor's time: `accessNs` per register access, `cycleNs` per
    // processor cycle of spendCycles().
    void setTiming(double accessNs, double cycleNs)
    {
        accessNs_ = accessNs;
        cycleNs_ = cycleNs;
    }
    double accessNs() const { return accessNs_; }
    double cycleNs() const { return cycleNs_; }
    // Lets `ns` of processor time pass, running the events that fall due
    // (fractions of a nanosecond are carried to the next call).
    void spend(double ns);
    // While processor time passes inside an access (or spendCycles), and the
    // time that stretch ends: the code is running, not waiting.
    bool spending() const { return spendDepth_ > 0; }
    Time spendEnd() const { return spendEnd_; }

    // Called before every processor access, once its cost has passed.
    void setBeforeAccess(std::function<void()> hook) { beforeAccess_ = std::move(hook); }
    // Called after every processor write (interrupt state may have changed).
    void setAfterWrite(std::function<void()> hook) { afterWrite_ = std::move(hook); }

    uint64_t accesses() const { return accesses_; }

    // The register trace: off (nullptr) until enabled with the number of
    // entries to keep. `context` answers the context of an access
    // (RegisterTrace::kTask, kInterruptEntry or the vector being served);
    // the harness gives it.
    RegisterTrace& enableTrace(std::size_t capacity);
    void disableTrace() { trace_.reset(); }
    RegisterTrace* trace() { return trace_.get(); }
    void setContextSource(std::function<int()> context) { context_ = std::move(context); }

private:
    struct Window {
        uint32_t base;
        uint32_t size;
        Peripheral* peripheral;
        const char* name;
    };
    Window* find(uint32_t address);
    void beginAccess();
    void traceAccess(uint32_t address, uint32_t value, bool write, const Window* window);

    Scheduler& scheduler_;
    Faults& faults_;
    std::vector<Window> windows_;
    std::size_t last_ = 0; // the window of the last access
    bool overlapping_ = false;
    std::unique_ptr<RegisterTrace> trace_;
    std::function<int()> context_;
    std::function<void()> beforeAccess_;
    std::function<void()> afterWrite_;
    uint64_t accesses_ = 0;
    double accessNs_ = 0.0;
    double cycleNs_ = 0.0;
    double owedNs_ = 0.0;
    unsigned spendDepth_ = 0;
    Time spendEnd_ = 0;
};

} // namespace sim
