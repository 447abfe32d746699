#include "kernel/7731-kernel/kernel_image.h"

#include "kernel/7731-kernel/boot_modules.h"
#include "kernel/7731-kernel/boottable.h"
#include "kernel/7731-kernel/bspuserinit.h"
#include "kernel/7731-kernel/memory_regions.h"

// Still to come: the board's start-up calls (BSP_StartUp,
// BSP_MMUAndCacheInitialization, BSP_Initialize, BSP_InitializeDevices,
// RTOS_TargetName) and the kernel program's main.
const KernelImage& kernelImage()
{
    static const KernelImage image = {
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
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
        nullptr,
        nullptr,
        0,
    };
    return image;
}
