// The single register-access point of the drivers.
//
// Every peripheral register the board layer and the drivers touch is read and
// written through mmio::read32 / mmio::write32 with the chip's real address.
// On the target these are volatile accesses; on the host they go to the
// simulated bus that a HostBus implementation provides.
#pragma once

#include <stdint.h>

namespace mmio {

#if defined(BOARD_TARGET)

inline uint32_t read32(uint32_t address)
{
    return *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(address));
}

inline void write32(uint32_t address, uint32_t value)
{
    *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(address)) = value;
}

// Byte accesses, for an 8-bit device on the external bus (the NAND flash).
inline uint8_t read8(uint32_t address)
{
    return *reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(address));
}

inline void write8(uint32_t address, uint8_t value)
{
    *reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(address)) = value;
}

// Processor time spent in code between register accesses (a busy-wait loop's
// passes). On the target the code itself takes that time.
inline void spendCycles(uint32_t) {}

#else

// The host's register bus. The simulated board implements it and installs
// itself with setHostBus(); an access with no bus installed is a fault that
// the host backend reports and answers with 0.
class HostBus {
public:
    virtual uint32_t read32(uint32_t address) = 0;
    virtual void write32(uint32_t address, uint32_t value) = 0;
    // The processor runs `cycles` processor-clock cycles of code that touches
    // no register; the simulated board lets that much time pass.
    virtual void spendCycles(uint32_t cycles) { (void)cycles; }
    // Byte accesses; a bus without byte lanes answers 0 and drops writes.
    virtual uint8_t read8(uint32_t address) { (void)address; return 0; }
    virtual void write8(uint32_t address, uint8_t value) { (void)address; (void)value; }

protected:
    ~HostBus() = default;
};

void setHostBus(HostBus* bus);
HostBus* hostBus();

uint32_t read32(uint32_t address);
void write32(uint32_t address, uint32_t value);
uint8_t read8(uint32_t address);
void write8(uint32_t address, uint8_t value);
// Processor time spent in code between register accesses (a busy-wait loop's
// passes), charged to the simulated clock by the installed bus.
void spendCycles(uint32_t cycles);

#endif

} // namespace mmio
