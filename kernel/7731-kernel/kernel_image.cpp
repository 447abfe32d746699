#include "kernel/7731-kernel/kernel_image.h"

#include "bsp/at91sam926x.h"
#include "bsp/at91sam926x_mem.h"
#include "bsp/at91sam9263-7731-mainController.h"

#include "kernel/7731-kernel/boot_modules.h"
#include "kernel/7731-kernel/boottable.h"
#include "kernel/7731-kernel/bspuserinit.h"
#include "kernel/7731-kernel/memory_regions.h"
#include "kernel/7731-kernel/pjfs_server/pjfs_server.h"
#include "kernel/7731-kernel/src/main.h"

namespace {
// The programs of the image's user address spaces that are this system's
// own; the file-system servers of the OS vendor and the application are
// not part of it.
const UserProgram programs[] = {
    {"pjfs_server.Initial", pjfs_server::main},
};
} // namespace

const KernelImage& kernelImage()
{
    static const KernelImage image = {
        BSP_StartUp,
        BSP_MMUAndCacheInitialization,
        BSP_Initialize,
        BSP_InitializeDevices,
        RTOS_TargetName,
        __ghstable_bspuserinit,
        __ghstable_bspuserinitdevice,
        __ghstable_boot_module,
        __ghstable_reservedmem,
        reservedMemoryCount,
        kernelLinkerRegions,
        kernelLinkerRegionCount,
        kernelMemoryLayout,
        kernelMemoryLayoutCount,
        bootTable(),
        bootTableSize(),
        kernel::main,
        programs,
        sizeof programs / sizeof programs[0],
    };
    return image;
}
