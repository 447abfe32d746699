// The processor's system control coprocessor (CP15) control register, as
// the OS's reset code reaches it.
#pragma once

#include "platform/integrity.h"

Value CpuGetControl(void);
void CpuSetControl(Value control);
