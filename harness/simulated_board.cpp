#include "harness/simulated_board.h"

#include "harness/board_interrupts.h"

#include "bsp/at91sam926x.h"
#include "bsp/at91sam926x_mem.h"
#include "bsp/at91sam9263_sw_i2c_twidev.h"
#include "chip/at91sam9263.h"
#include "chip/dma.h"
#include "chip/pmc.h"
#include "harness/kernel_tasks.h"
#include "kernel/7731-kernel/kernel_image.h"
#include "platform/boot.h"
#include "platform/host_board.h"
#include "platform/host_flash.h"
#include "platform/host_cpu.h"
#include "platform/host_internal.h"

#include <cstdio>
#include <cstdlib>

namespace harness {

namespace {
SimulatedBoard* g_board = nullptr;
}

SimulatedBoard::SimulatedBoard() : SimulatedBoard(BoardSettings::fromEnvironment()) {}

SimulatedBoard::SimulatedBoard(const BoardSettings& settings) : settings_(settings)
{
    if (g_board != nullptr) {
        std::fprintf(stderr, "one simulated board per process at a time\n");
        std::abort();
    }
    g_board = this;
    platform::resetKernel();
    dma::setCacheModel(settings_.dataCache);
    platform::clearConsole();
    board_ = std::make_unique<sim::Board>();
    installBoardInterrupts(*board_);
    mmio::setHostBus(&board_->bus());
    auto take = [] { platform::dispatchInterrupts(); };
    board_->scheduler().setAfterEvent(take);
    board_->bus().setAfterWrite(take);
    attachKernelTasks(board_->scheduler(), board_->bus());
    setBreakCharacter(settings_.breakCharacter);
    setTiming(settings_.timing);
    board_->canController().setTransmitMsr(settings_.canTransmitMsr);
    board_->bus().setContextSource([] {
        int vector = platform::currentVector();
        if (vector >= 0)
            return vector;
        return platform::inInterrupt() ? sim::RegisterTrace::kInterruptEntry : sim::RegisterTrace::kTask;
    });
    if (settings_.traceRegisters > 0)
        traceRegisters(settings_.traceRegisters);
    sim::Bus& bus = board_->bus();
    platform::setInterruptEntry([this, &bus] { bus.spend(static_cast<double>(settings_.timing.interruptLatency)); });
    // The interrupt controllers as board bring-up leaves them, so that a
    // board takes interrupts before (and without) the driver table's boot.
    runInterruptBringUp();

    attachBringUpHooks();
}

void SimulatedBoard::attachBringUpHooks()
{
    board_->pmc().setIdleHandler([this] {
        auto before = platform::totalInterrupts();
        board_->scheduler().runUntil(board_->now() + kMaxIdle,
                                     [before] { return platform::totalInterrupts() != before; });
        board_->pmc().wake();
    });
    board_->system().rstc().setListener([this](const sim::ResetOrder& order) {
        if (order.source == sim::ResetOrder::Source::Watchdog) {
            watchdogReset_ = true;
            stopped_ = true;
        } else if (order.processor()) {
            stopped_ = true;
            throw ProcessorReset();
        }
    });

}

SimulatedBoard::~SimulatedBoard()
{
    detachKernelTasks();
    platform::setInterruptEntry(nullptr);
    dma::setCacheModel(false);
    if (sim::RegisterTrace* trace = board_->bus().trace())
        trace->flush();
    mmio::setHostBus(nullptr);
    platform::setInterruptController(nullptr);
    g_board = nullptr;
}

void SimulatedBoard::setInterruptController(platform::InterruptController* controller)
{
    if (controller != nullptr)
        platform::setInterruptController(controller);
    else
        installBoardInterrupts(*board_);
}

SimulatedBoard* SimulatedBoard::current() { return g_board; }

sim::RegisterTrace& SimulatedBoard::traceRegisters(std::size_t capacity, std::function<void(const std::string&)> sink)
{
    sim::RegisterTrace& trace = board_->bus().enableTrace(capacity);
    trace.setSink(std::move(sink));
    return trace;
}

void SimulatedBoard::stopTracingRegisters()
{
    if (sim::RegisterTrace* trace = board_->bus().trace())
        trace->flush();
    board_->bus().disableTrace();
}

std::string SimulatedBoard::lastRegisterAccesses(std::size_t n) const
{
    const sim::RegisterTrace* trace = board_->bus().trace();
    return trace != nullptr ? trace->describe(n) : std::string();
}

void SimulatedBoard::setTiming(const CpuTiming& timing)
{
    settings_.timing = timing;
    // The processor clock is the master clock times the MDIV divisor the
    // boot loader set (PCK = 2 x MCK on this board).
    sim::Pmc& pmc = board_->pmc();
    double mckHz = pmc.masterClockHz();
    uint32_t mdiv = (pmc.read(pmc::PMC_MCKR) & pmc::MCKR_MDIV_MASK) >> pmc::MCKR_MDIV_SHIFT;
    double mckNs = mckHz > 0.0 ? 1e9 / mckHz : 0.0;
    board_->bus().setTiming(timing.accessCycles * mckNs, mckNs / static_cast<double>(1u << mdiv));
}

void SimulatedBoard::setBreakCharacter(sim::Usart::BreakCharacter model)
{
    settings_.breakCharacter = model;
    for (unsigned i = 0; i < 3; ++i)
        board_->usart(i).setBreakCharacter(model);
}

void SimulatedBoard::boot()
{
    KernelImage image = kernelImage();
    if (settings_.boardBringUp) {
        // The board's own start-up calls. The boot clears the kernel's
        // zeroed data first: what the board's construction brought up for
        // boards that never boot goes (devices a test registered stay); the
        // OS's tasks then run with interrupts enabled.
        platform::detail::clearKernelMemory();
    } else {
        // The stand-in for the board's own initialisation: the part the
        // drivers rely on, the memory controllers' set-up (BSP_StartUp, the
        // NAND window), the clock frequencies the boot loader set up, and
        // "TwiDev0" with the EEPROM parameter store, started before the
        // board-driver table. The interrupt set-up this board did when it
        // was built stands in for the rest, so this is no start from reset
        // (which would clear it): BSP_StartUp runs as part of the stand-in.
        image.startUp = nullptr;
        image.mmuAndCacheInitialization = nullptr;
        image.initializeDevices = nullptr;
        image.targetName = nullptr;
        image.initialize = [] {
            BSP_StartUp();
            CalculatePLLSettings();
            dev_at91sam926x_twi_init(1);
        };
    }
    // With the board's own bring-up the file system lives on the board's
    // NAND chip; the stand-in leaves the chip to the raw NAND device.
    platform::useNandChipLayerForFlash(settings_.boardBringUp);
    try {
        platform::bootKernelImage(image);
        if (settings_.boardBringUp)
            platform::setInterruptsEnabled(true);
    } catch (const platform::KernelPanic&) {
        stopped_ = true;
    }
}

void SimulatedBoard::bootWholeImage()
{
    settings_.boardBringUp = true;
    boot();
}

void SimulatedBoard::runFor(sim::Time duration) { board_->runFor(duration); }
void SimulatedBoard::runUntil(sim::Time t) { board_->runUntil(t); }

bool SimulatedBoard::waitForNotification(IODevice device, sim::Time timeout)
{
    // The timeout is relative but the scheduler takes an absolute time: at 500, a timeout of 200
    // ends at 700.
    return board_->scheduler().runUntil(board_->now() + timeout,
                                        [device] { return TakeIODeviceNotification(device); });
}

} // namespace harness
