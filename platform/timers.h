// The OS's timer services the board layer serves and calls: the
// high-resolution timer driver record, the high-resolution timer and the
// processor's interrupt-enable state.
#pragma once

#include "platform/integrity.h"

// The record through which the OS's high-resolution timer reaches the
// board's time stamp and alarm: one time-stamp count lasts
// tickNumerator / (tickDenominator x 2^32) seconds.
struct HighResTimerDriverRecord {
    void (*GetTimestamp)(uint64_t* stamp);
    void (*SetAlarm)(Value delay);
    Value reserved0;
    Value tickNumerator;
    Value reserved1;
    Value tickDenominator;
    Value reserved2;
};

extern HighResTimerDriverRecord TheHighResTimerDriver;

// Starts the OS's high-resolution timer on TheHighResTimerDriver: from now
// on an alarm is always armed. Answers 0, or 1 when the record is not
// filled in.
Value HighResTimerInitialize(void);
// The board's alarm interrupt: the time the last alarm asked for has come.
void INTERRUPT_HighResTimerInterrupt(void);

// Whether the processor takes interrupts now (the OS enables them when its
// tasks start).
Boolean ASP_InterruptsEnabled(void);
