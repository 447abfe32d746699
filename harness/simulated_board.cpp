#include "harness/simulated_board.h"

#include "harness/board_interrupts.h"

#include "bsp/at91sam926x.h"
#include "chip/at91sam9263.h"
#include "kernel/7731-kernel/bspuserinit.h"

#include <cstdio>
#include <cstdlib>

namespace harness {

namespace {
bool g_boardExists = false;
}

SimulatedBoard::SimulatedBoard()
{
    if (g_boardExists) {
        std::fprintf(stderr, "one simulated board per process at a time\n");
        std::abort();
    }
    g_boardExists = true;
    platform::resetKernel();
    platform::clearConsole();
    board_ = std::make_unique<sim::Board>();
    installBoardInterrupts(*board_);
    mmio::setHostBus(&board_->bus());
    auto take = [] { platform::dispatchInterrupts(); };
    board_->scheduler().setAfterEvent(take);
    board_->bus().setAfterWrite(take);
}

SimulatedBoard::~SimulatedBoard()
{
    mmio::setHostBus(nullptr);
    platform::setInterruptController(nullptr);
    g_boardExists = false;
}

void SimulatedBoard::setInterruptController(platform::InterruptController* controller)
{
    if (controller != nullptr)
        platform::setInterruptController(controller);
    else
        installBoardInterrupts(*board_);
}

void SimulatedBoard::boot()
{
    try {
        // The part of the board's own initialisation the drivers rely on:
        // the clock frequencies the boot loader set up and the interrupt
        // controllers.
        CalculatePLLSettings();
        runInterruptBringUp();
        platform::runBoardDriverInitTable(bspUserInitTable, bspUserInitTableSize);
    } catch (const platform::KernelPanic&) {
        stopped_ = true;
    }
}

void SimulatedBoard::runFor(sim::Time duration) { board_->runFor(duration); }
void SimulatedBoard::runUntil(sim::Time t) { board_->runUntil(t); }

bool SimulatedBoard::waitForNotification(IODevice device, sim::Time timeout)
{
    return board_->scheduler().runUntil(board_->now() + timeout,
                                        [device] { return TakeIODeviceNotification(device); });
}

} // namespace harness
