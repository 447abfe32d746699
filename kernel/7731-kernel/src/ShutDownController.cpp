#include "kernel/7731-kernel/src/ShutDownController.h"

#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "chip/pmc.h"

void ShutDownControllerInit(void)
{
    mmio::write32(at91::kPmcBase + pmc::PMC_PCER, 1u << at91::pid::kSysc);
}
