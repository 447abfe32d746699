#include "kernel/7731-kernel/boot_modules.h"

#include "kernel/7731-kernel/src/nandflash_iodev.h"
#include "platform/flash_layer.h"
#include "platform/resource_manager.h"
#include "platform/vendor_devices.h"

namespace {

Address argumentOf(const void* pointer) { return reinterpret_cast<Address>(pointer); }

} // namespace

const BootModuleEntry __ghstable_boot_module[] = {
    // start, second, name, argument, five zero words
    // The raw NAND device's module starts "nand_task"; its argument names the
    // modules it comes before, which the driver does not read.
    {nandflash_iodev_boot, nandflash_iodev_boot_second, "nand flash driver", argumentOf(nandflash_iodev_boot_names), {}},
    {ResourceManagerInit, nullptr, "Resource Manager", 0, {}},
    {USBServerInit, nullptr, "USB", 0, {}},
    {EthernetPhyPollInit, nullptr, "Ethernet-Phy Poll", 0, {}},
    {SDIOCardIOInit, nullptr, "SDIO/MM Card IO", 0, {}},
    {WLFS2Init, nullptr, "WLFS2", 0, {}},
    {SocketEmulationInit, nullptr, "Socket Emulation (for stop-mode debug)", 0, {}},
    {SystemResourcesInit, nullptr, "System Resources", 0, {}},
    {LateKernelRangeClear, nullptr, "Late KernelRange Clear", 0, {}},
    {nullptr, nullptr, nullptr, 0, {}},
};
