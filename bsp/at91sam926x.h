// SoC-level board support: the clock set-up the boot loader left.
#pragma once

#include <stdint.h>

// Reads the PLL and master-clock registers and records the processor and
// master clock frequencies.
void CalculatePLLSettings(void);

// The master clock in Hz, as recorded by CalculatePLLSettings (0 before).
uint32_t GetMasterClock(void);

// The processor clock in Hz; 0 when the clock source is not a PLL.
uint32_t GetProcessorClock(void);
