// SoC-level board support: the clocks the boot loader set up, the
// free-running time stamp and the alarm timer behind the OS's
// high-resolution timer, the target's name and the idle hook.
#pragma once

#include "platform/interrupt_controller.h"
#include "platform/integrity.h"

#include <stdint.h>

// Reads the PLL and master-clock registers and records the processor and
// master clock frequencies.
void CalculatePLLSettings(void);

// The master clock in Hz, as recorded by CalculatePLLSettings (0 before).
uint32_t GetMasterClock(void);

// The processor clock in Hz; 0 when the clock source is not a PLL.
uint32_t GetProcessorClock(void);

// Timer set-up: fills TheHighResTimerDriver, starts the PIT as the time
// stamp's counter and TC0 channel 0 as the alarm, and starts the OS's
// high-resolution timer. 0, or 1 when the PIT or TC0 set-up fails.
Value AT91SAM926X_InitializeTimer(void);
Value InitializePIT(void);
Value InitializeTimer0(void);

// The 64-bit time stamp in master clock / 16 periods; lock-free, from any
// context.
void BSP_GetTimestamp(uint64_t* stamp);
void BSP_GetUpdateTimestamp(uint64_t* stamp);
// Brings the time stamp's slots up to the counter (the alarm path, with
// interrupts disabled).
void INTERRUPT_HardwareTimestampUpdate(void);

// Arms the one-shot alarm `delay` time-stamp counts from now (at most
// 0x20000; one TC0 count is two time-stamp counts).
void timer0SetAlarm(Value delay);
// The TC0 handler on vector 24: 1 when TC0 did not raise the interrupt.
Value timer0Interrupt(ChainedExceptionHandlerStruct* record);

// "AT91SAM9263-QELIII @ <MHz> MHz", or the bare name without a PLL clock.
const char* RTOS_TargetName(void);

// Stops the processor clock until the next interrupt (the idle task).
void BSP_Doze(void);
