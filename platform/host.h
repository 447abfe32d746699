// Host-only control of the platform stand-in: what the simulated board and
// the tests use to drive it. Driver code never includes this header.
#pragma once

#include "platform/integrity.h"

#include <stdexcept>
#include <string>

namespace platform {

// Raised by INTERRUPT_PanicHelper on the host: the boot stops there.
class KernelPanic : public std::runtime_error {
public:
    explicit KernelPanic(Value code);
    Value code() const { return code_; }

private:
    Value code_;
};

// The interrupt-controller unit in front of the processor's IRQ line. The
// dispatcher asks it which vector to serve and tells it when the handler is
// done; EnableVector and DisableVector reach it for the source masks.
class InterruptController {
public:
    virtual ~InterruptController() = default;
    virtual void enableVector(Value vector) = 0;
    virtual void disableVector(Value vector) = 0;
    // Whether the processor sees an interrupt request it would take now;
    // the exception entry (its latency) comes before takePending's work.
    virtual bool requested() = 0;
    // The enabled vector to serve now, or -1 when no source is pending.
    virtual int takePending() = 0;
    virtual void endOfInterrupt(Value vector) = 0;
};

void setInterruptController(InterruptController* controller);

// Serves pending interrupts until the controller has none; the processor's
// IRQ entry. Handlers run one at a time; nested calls return at once.
// Answers the number of handler calls made.
unsigned dispatchInterrupts();
bool inInterrupt();

struct InterruptStatistics {
    unsigned long long handled = 0;   // handler answered 0
    unsigned long long defaulted = 0; // handler answered 1, or no handler
};
InterruptStatistics interruptStatistics(Value vector);
unsigned long long totalInterrupts();

// Device notifications given so far (any device): a cheap test of whether
// any device may have been notified since the last look.
unsigned long long notificationCount();

// The console as text; tests read it, the tool prints it.
const std::string& consoleText();
void clearConsole();
void setConsoleEcho(bool echo);

// Runs the board-driver initialisation table, in order.
void runBoardDriverInitTable(const BspUserInitFunction* table, unsigned count);

// Forgets every device, handler and notification, and clears the kernel's
// zero-initialised statics and DMA memory: the state of a fresh boot.
void resetKernel();

unsigned long long cacheFlushCount();

} // namespace platform
