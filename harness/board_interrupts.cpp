#include "harness/board_interrupts.h"

#include "bsp/vk_at91sam926x_interrupt.h"
#include "chip/aic.h"
#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "platform/interrupt_controller_host.h"

namespace harness {

namespace {
constexpr Value kOrdinaryPriority = 256;
constexpr Value kSystemPriority = 257;
constexpr Value kSystemVector = 6;
constexpr Value kPanicInterruptControllers = 1;
} // namespace

void installBoardInterrupts(sim::Board& board)
{
    sim::Aic* aic = &board.aic();
    platform::setProcessorIrqLine([aic] { return aic->irq(); });
    platform::setInterruptController(&platform::interruptControllerFramework());
}

void runInterruptBringUp()
{
    if (AT91SAM926X_InterruptControllerInit() != 0)
        INTERRUPT_PanicHelper(0, kPanicInterruptControllers);
    PrepareInterruptControllers();
    for (Value vector = 5; vector < BSP_NumVects(); ++vector)
        SetExceptionPriority(vector, kOrdinaryPriority);
    SetExceptionPriority(kSystemVector, kSystemPriority);
    EnableVector(kSystemVector);
    const uint32_t eoicr = at91::kAicBase + aic::AIC_EOICR;
    for (int i = 0; i < 8; ++i)
        mmio::write32(eoicr, mmio::read32(eoicr));
}

} // namespace harness
