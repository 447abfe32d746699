#include "kernel/7731-kernel/boot_modules.h"

#include "platform/flash_layer.h"
#include "platform/resource_manager.h"
#include "platform/vendor_devices.h"

namespace {

// The NAND module's second function: nothing to do.
[[maybe_unused]] Value nandModuleSecond(Address) { return 0; }

// The NAND module's argument: the modules it comes before, which the driver
// does not read.
[[maybe_unused]] const char* const nandModuleNames[] = {"Resource Manager", "WLFS2", nullptr};

[[maybe_unused]] Address argumentOf(const void* pointer) { return reinterpret_cast<Address>(pointer); }

} // namespace

const BootModuleEntry __ghstable_boot_module[] = {
    // start, second, name, argument, five zero words
    // Still to come first: {nandflash_iodev_boot, nandModuleSecond, "nand flash driver",
    // argumentOf(nandModuleNames), {}}, which starts "nand_task".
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
