// The simulated board with the kernel on it: the glue between the simulator
// (which knows nothing of drivers) and the platform stand-in. It installs the
// simulated bus as the drivers' register access, puts an interrupt-controller
// unit in front of the processor, takes interrupts after every simulated
// event and every register write, boots the board-driver table, and offers
// the application's blocking wait on a device.
#pragma once

#include "harness/settings.h"
#include "platform/application.h"
#include "platform/boot_tables.h"
#include "platform/host.h"
#include "sim/board.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace harness {

// Thrown out of the register write that orders a processor reset: the
// program that gave the order does not continue, as on the chip.
class ProcessorReset : public std::runtime_error {
public:
    ProcessorReset() : std::runtime_error("processor reset ordered") {}
};

class SimulatedBoard {
public:
    // A board with the settings of BoardSettings::fromEnvironment(), or
    // with the given ones.
    SimulatedBoard();
    explicit SimulatedBoard(const BoardSettings& settings);
    ~SimulatedBoard();
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    sim::Board& board() { return *board_; }
    sim::Time now() const { return board_->now(); }

    // Runs the image's start-up. With BoardSettings::boardBringUp the whole
    // of it, from BSP_StartUp to the kernel program's main; without, the
    // board layer's own steps are left out (the board's interrupt set-up at
    // construction and the clock read-out stand in for them). A kernel
    // panic stops the boot; stopped() then answers true and the console
    // holds the line.
    void boot();
    // boot() with the board's own bring-up, as boardsim runs it.
    void bootWholeImage();
    bool stopped() const { return stopped_; }

    void runFor(sim::Time duration);
    void runUntil(sim::Time t);

    // The application's wait for the device's notification: runs the
    // simulation until the device is notified or `timeout` has passed.
    bool waitForNotification(IODevice device, sim::Time timeout);

    // Replaces the interrupt-controller unit; by default (and after nullptr)
    // the kernel's interrupt-controller framework dispatches the AIC's nIRQ.
    void setInterruptController(platform::InterruptController* controller);

    // The processor's time per register access and interrupt entry.
    void setTiming(const CpuTiming& timing);
    // What the start of a break leaves in RHR, for every USART.
    void setBreakCharacter(sim::Usart::BreakCharacter model);
    const BoardSettings& settings() const { return settings_; }

    const std::string& console() const { return platform::consoleText(); }

    // The register trace (sim/register_trace.h): every access the processor
    // makes from now on, with its time, register, value and context (task
    // or vector), the last `capacity` kept; `sink`, if given, gets each
    // entry as a line once it is complete (boardsim prints them). Off by
    // default; BOARD_TRACE_REGISTERS=n turns it on from power-up.
    sim::RegisterTrace& traceRegisters(std::size_t capacity,
                                       std::function<void(const std::string&)> sink = nullptr);
    void stopTracingRegisters();
    // The last `n` traced accesses, one line each ("" with no trace).
    std::string lastRegisterAccesses(std::size_t n) const;

    // The board that exists now, or nullptr.
    static SimulatedBoard* current();

    // Board bring-up: the idle processor (PMC_SCDR) waits here for its next
    // interrupt, at most `kMaxIdle`; a watchdog reset stops the board.
    static constexpr sim::Time kMaxIdle = sim::kS;
    bool watchdogReset() const { return watchdogReset_; }

private:

    std::unique_ptr<sim::Board> board_;
    BoardSettings settings_;
    bool stopped_ = false;
    bool watchdogReset_ = false;
    void attachBringUpHooks();
};

} // namespace harness
