// The boot modules (the OS's __ghstable_boot_module): run in order by the
// kernel's initial task once the address spaces of the boot table exist.
// The table ends with an entry whose start function is null.
#pragma once

#include "platform/boot_tables.h"

extern const BootModuleEntry __ghstable_boot_module[];
