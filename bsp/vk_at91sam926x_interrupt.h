// The processor's interrupt hardware as controllers of the kernel's
// interrupt-controller framework: the AIC as the root (vectors 5-36, vector
// = 5 + peripheral identifier) and the change interrupts of PIOA, PIOB and
// PIOD as line controllers cascaded below vectors 7, 8 and 9 (vectors 37-68,
// 69-100 and 101-132: first vector + line).
#pragma once

#include "platform/interrupt_controller.h"

// Fills and registers the four controllers: 0, or the first non-zero answer
// of a registration (the remaining controllers are then not registered).
Value AT91SAM926X_InterruptControllerInit(void);

// Fills a PIO line controller's record and registers it below the parent
// vector; answers the registration's answer.
Value pioInterruptControllerInit(InterruptControllerRecord* controller, Value firstVector, Value parentVector);

// The records (the framework reaches them through registration).
extern InterruptControllerRecord aicInterruptController;
extern InterruptControllerRecord pioaInterruptController;
extern InterruptControllerRecord piobInterruptController;
extern InterruptControllerRecord piodInterruptController;

// AIC methods 0-9.
Value aicApplyLevelMask(InterruptControllerRecord* controller, Value level);
Value aicUpdateMasks(InterruptControllerRecord* controller, Value localVector);
Value aicGetPendingVector(InterruptControllerRecord* controller);
Value aicEndOfInterrupt(InterruptControllerRecord* controller);
void aicClearLevelMask(InterruptControllerRecord* controller, Value localVector, Value level);
void aicSetLevelMask(InterruptControllerRecord* controller, Value localVector, Value level);
Value aicDisableVector(InterruptControllerRecord* controller, Value localVector);
Value aicEnableVector(InterruptControllerRecord* controller, Value localVector);
Value aicSetSense(InterruptControllerRecord* controller, Value localVector, Value value);
Value aicSetPolarity(InterruptControllerRecord* controller, Value localVector, Value value);

// PIO line controller methods 0-7 (8 and 9 are empty).
Value pioApplyLevelMask(InterruptControllerRecord* controller, Value level);
Value pioUpdateMasks(InterruptControllerRecord* controller, Value localVector);
Value pioGetPendingLine(InterruptControllerRecord* controller);
Value pioAcknowledge(InterruptControllerRecord* controller);
void pioClearLevelMask(InterruptControllerRecord* controller, Value localVector, Value level);
void pioSetLevelMask(InterruptControllerRecord* controller, Value localVector, Value level);
Value pioDisableLine(InterruptControllerRecord* controller, Value localVector);
Value pioEnableLine(InterruptControllerRecord* controller, Value localVector);
