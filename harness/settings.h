// Settings of the simulated board that choose between models of the chip:
// what the start of a break leaves in the USART, and how long code takes on
// the processor. A board takes them when it is built; the defaults can be
// overridden for a whole test run through the environment, so the same
// suite runs under each model:
//   BOARD_BREAK_CHARACTER=none|zero
//   BOARD_TIMING=realistic|pessimistic|zero
//   BOARD_ACCESS_CYCLES=n, BOARD_INTERRUPT_LATENCY_NS=n (one figure of it)
//   BOARD_BOOT=bringup|standin
//   BOARD_DATA_CACHE=on|off
//   BOARD_CAN_TX_MSR=chip|loaded
//   BOARD_TRACE_REGISTERS=n (keep a register trace of the last n accesses)
#pragma once

#include "sim/can_controller.h"
#include "sim/time.h"
#include "sim/usart.h"

#include <ostream>
#include <vector>

namespace harness {

// The processor's time as the simulated board charges it.
struct CpuTiming {
    const char* name;
    // Master-clock cycles one register access takes from the code's point
    // of view: the access's own wait states through the bus matrix and the
    // APB bridge, and the instructions between it and the previous one.
    unsigned accessCycles;
    // From the interrupt request to the first instruction of the handler:
    // exception entry, context save and the RTOS's dispatch.
    sim::Time interruptLatency;

    // 6 cycles (about 60 ns) per access, 2 us latency.
    static CpuTiming realistic();
    // 30 cycles (about 300 ns) per access, 20 us latency (almost half a
    // character at 250000 bit/s: the most the DMX receive path allows with
    // both ports at the shortest legal timing, where one port's handler can
    // wait for the other's and the firmware header's one-byte transfer must
    // still be armed within a character): code running from missed cache
    // lines, a long masked section elsewhere.
    static CpuTiming pessimistic();
    // Code takes no time (the board before CPU time was modelled).
    static CpuTiming zero();
    // realistic() and pessimistic(), for tests that run under both.
    static std::vector<CpuTiming> both();
};

// Tests print a timing by its name.
inline void PrintTo(const CpuTiming& timing, std::ostream* os) { *os << timing.name; }

struct BoardSettings {
    // The default model of a break's start (see sim::Usart::BreakCharacter).
    static constexpr sim::Usart::BreakCharacter kDefaultBreakCharacter = sim::Usart::BreakCharacter::Zero;

    sim::Usart::BreakCharacter breakCharacter = kDefaultBreakCharacter;
    // Code takes its realistic time by default; BOARD_TIMING=zero or
    // pessimistic (and the host-pessimistic test preset) choose another.
    CpuTiming timing = CpuTiming::realistic();
    // The data cache model (chip/dma.h): the CPU's view of DMA memory kept
    // apart from the PDC's until ASP_FlushCaches.
    bool dataCache = kDefaultDataCache;
    static constexpr bool kDefaultDataCache = true;
    // A CAN transmit mailbox's MSR after sending (sim::CanController): as
    // the chip leaves it (the driver reads a sent frame's length from its
    // own kept size byte); Loaded for comparison.
    sim::CanController::TransmitMsr canTransmitMsr = sim::CanController::TransmitMsr::AsTheChip;
    // Entries of the register trace kept from power-up (0: no trace).
    unsigned traceRegisters = 0;
    // What boot() runs: the board's own bring-up (BSP_StartUp, the MMU set-up,
    // BSP_Initialize, the driver table, BSP_InitializeDevices), or the
    // stand-in (the clocks and the driver table, "TwiDev0" started first).
    // The stand-in stays the default until the tests written against it
    // allow for the bring-up (its timers, SPI0 pins, console and boot time).
    bool boardBringUp = false;

    // The defaults with the environment's overrides applied; an unknown
    // value is reported on stderr and the default kept.
    static BoardSettings fromEnvironment();
};

} // namespace harness
