#include "kernel/7731-kernel/bspuserinit.h"

#include "kernel/7731-kernel/src/at91sam926x_dmx.h"
#include "kernel/7731-kernel/src/at91sam9263_can.h"
#include "kernel/7731-kernel/src/at91sam9263_cpu.h"
#include "kernel/7731-kernel/src/ShutDownController.h"
#include "kernel/7731-kernel/src/at91sam9263_gpio.h"

// Entries in boot order. The raw NAND device and the shutdown controller
// come before the DMX ports, the GPIO, CAN and CPU devices after them.
static Value __ghsentry_bspuserinit_ShutDownController(void)
{
    ShutDownControllerInit();
    return 0;
}
static Value __ghsentry_bspuserinit_DmxDevice(void) { return initDmxDevice(); }
static Value __ghsentry_bspuserinit_GpioDevice(void) { return gpioDeviceInit(); }
static Value __ghsentry_bspuserinit_CanDevice(void)
{
    can_init();
    return 0;
}

static Value __ghsentry_bspuserinit_CpuDevice(void)
{
    cpuDeviceInit();
    return 0;
}

const BspUserInitFunction bspUserInitTable[] = {
    __ghsentry_bspuserinit_ShutDownController,
    __ghsentry_bspuserinit_DmxDevice,
    __ghsentry_bspuserinit_GpioDevice,
    __ghsentry_bspuserinit_CanDevice,
    __ghsentry_bspuserinit_CpuDevice,
};

const unsigned bspUserInitTableSize = sizeof bspUserInitTable / sizeof bspUserInitTable[0];
