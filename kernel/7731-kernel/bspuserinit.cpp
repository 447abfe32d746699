#include "kernel/7731-kernel/bspuserinit.h"

#include "kernel/7731-kernel/src/ShutDownController.h"
#include "kernel/7731-kernel/src/at91sam926x_dmx.h"
#include "kernel/7731-kernel/src/at91sam9263_can.h"
#include "kernel/7731-kernel/src/at91sam9263_cpu.h"
#include "kernel/7731-kernel/src/at91sam9263_gpio.h"
#include "kernel/7731-kernel/src/nandflash_iodev.h"
#include "platform/flash_layer.h"
#include "platform/vendor_devices.h"

// Entries in boot order: the raw NAND device first, then the shutdown
// controller, the DMX ports, the GPIO, CAN and CPU devices, and the OS
// vendor's SD card and flash-layer devices last. "TwiDev0" and the EEPROM
// parameter store are started by the board's own initialisation, before
// this table runs.
static Value __ghsentry_bspuserinit_nandflash(void) { return nandflash_iodev_register(); }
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
static Value __ghsentry_bspuserinit_CreateSDIOCardDevices(void) { return CreateSDIOCardDevices(); }
static Value __ghsentry_bspuserinit_CreateWlfs2Devices(void) { return CreateWlfs2Devices(); }

const BspUserInitFunction __ghstable_bspuserinit[] = {
    __ghsentry_bspuserinit_nandflash,
    __ghsentry_bspuserinit_ShutDownController,
    __ghsentry_bspuserinit_DmxDevice,
    __ghsentry_bspuserinit_GpioDevice,
    __ghsentry_bspuserinit_CanDevice,
    __ghsentry_bspuserinit_CpuDevice,
    __ghsentry_bspuserinit_CreateSDIOCardDevices,
    __ghsentry_bspuserinit_CreateWlfs2Devices,
    nullptr,
};

const BspUserInitFunction __ghstable_bspuserinitdevice[] = {
    nullptr,
};
