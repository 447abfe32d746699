#include "bsp/at91sam926x.h"

#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "chip/pmc.h"
#include "platform/kernel_state.h"

namespace {

struct ClockState {
    uint32_t processorClock;
    uint32_t masterClock;
};

KERNEL_STATE ClockState clocks;

// (main oscillator div DIV) x (MUL + 1): the division first, in integers;
// a divider of 0 gives 0.
uint32_t pllFrequency(uint32_t pllr)
{
    uint32_t div = pllr & pmc::PLL_DIV_MASK;
    uint32_t mul = (pllr & pmc::PLL_MUL_MASK) >> pmc::PLL_MUL_SHIFT;
    if (div == 0)
        return 0;
    return (pmc::kMainOscillatorHz / div) * (mul + 1);
}

} // namespace

void CalculatePLLSettings(void)
{
    uint32_t plla = pllFrequency(mmio::read32(at91::kPmcBase + pmc::CKGR_PLLAR));
    uint32_t pllb = pllFrequency(mmio::read32(at91::kPmcBase + pmc::CKGR_PLLBR));
    uint32_t mckr = mmio::read32(at91::kPmcBase + pmc::PMC_MCKR);
    uint32_t css = mckr & pmc::MCKR_CSS_MASK;
    uint32_t pres = (mckr & pmc::MCKR_PRES_MASK) >> pmc::MCKR_PRES_SHIFT;
    uint32_t mdiv = (mckr & pmc::MCKR_MDIV_MASK) >> pmc::MCKR_MDIV_SHIFT;

    uint32_t processor = 0;
    if (css == pmc::MCKR_CSS_PLLA)
        processor = plla >> pres;
    else if (css == pmc::MCKR_CSS_PLLB)
        processor = pllb >> pres;
    // PRES 7 is reserved on the chip; the shift by 7 keeps it defined.
    clocks.processorClock = processor;
    clocks.masterClock = processor >> mdiv;
}

uint32_t GetMasterClock(void) { return clocks.masterClock; }

uint32_t GetProcessorClock(void) { return clocks.processorClock; }
