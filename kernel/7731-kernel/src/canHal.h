// canHal: the thin layer over the AT91SAM9263 CAN controller. Node
// configuration (oscillator, bit timing, power mode, identifier format, the
// CAN lines, interrupt mask, mailbox reset and the one-time installation of
// the interrupt entry), the operations on one mailbox, and the interrupt
// entry that hands every mailbox event and error indication of one CAN_SR
// snapshot to the handlers the device installed.
#pragma once

#include "chip/at91sam9263.h"
#include "kernel/7731-kernel/src/can_queues.h"
#include "platform/integrity.h"

#include <stdint.h>

typedef void (*CanRxTxHandler)(uint32_t mailbox);
typedef void (*CanErrorHandler)(uint32_t statusBit);

constexpr uint32_t kCanMailboxes = 16;
// The CAN controller's interrupt vector (17).
constexpr uint32_t kCanVector = at91::vectorOfPeripheral(at91::pid::kCan);

// The four bit-timing words the layer accepts (1000, 500, 250 and 125
// kbit/s at a 100 MHz master clock).
constexpr uint32_t kCanBitTiming1000k = 0x00043754u;
constexpr uint32_t kCanBitTiming500k = 0x00093376u;
constexpr uint32_t kCanBitTiming250k = 0x00183165u;
constexpr uint32_t kCanBitTiming125k = 0x00313066u;

// Power modes.
enum : uint32_t { kCanPowerOff = 0, kCanPowerLow = 1, kCanPowerOn = 2 };
// Identifier formats.
enum : uint32_t { kCanIdStandard = 0, kCanIdExtended = 1 };

struct CanNodeConfig {
    uint32_t bitTiming;
    uint32_t powerMode;
    uint32_t idFormat;
    CanRxTxHandler rxTxHandler;
    CanErrorHandler errorHandler;
    uint32_t mailboxMode[kCanMailboxes];
};

struct CanIrqDescriptor {
    ExceptionHandler entry;
    const char* name;
    uint32_t vector;
    uint32_t zero;
};

struct CanHalState {
    CanRxTxHandler rxTxHandler;
    CanErrorHandler errorHandler;
    uint8_t mbSize[kCanMailboxes];
    volatile uint32_t mbClaimed[kCanMailboxes];
    CanIrqDescriptor irqDescriptor;
    volatile uint32_t bitTiming;
    volatile uint32_t powerMode;
    volatile uint32_t idFormat;
    volatile uint32_t configured;
};

// Diagnostic words: interrupt entries, and bit n set for every error
// indication n the error handler was called with. Nothing reads them.
extern volatile uint32_t interruptCount;
extern volatile uint32_t errors;

void canHal_ConfigNode(const CanNodeConfig* config);
void canHal_SetBaudrate(uint32_t bitTiming);
void canHal_SetPowermode(uint32_t mode);
void canHal_UpdateCanPowerMode(uint32_t mode);
void canHal_SetFormat(uint32_t idFormat);
Value canHal_Interrupt(void* context, void* descriptor);

void canHal_SetObj(uint32_t mailbox, CanMsgObj* record);
void canHal_GetObj(uint32_t mailbox, CanMsgObj* record, uint8_t* data, uint8_t* size);
void canHal_loadData(uint32_t mailbox, const uint8_t data[8]);
void canHal_ObjTxEnable(uint32_t mailbox);
void canHal_SetObjValid(uint32_t mailbox);
void canHal_ObjRxEnable(uint32_t mailbox);
uint32_t canHal_RequestObj(uint32_t mailbox);
uint32_t canHal_ChkObjSent(uint32_t mailbox);
uint32_t canHal_ChkObjNewData(uint32_t mailbox);
void canHal_DelObj(uint32_t mailbox);
// The controller's timer (CAN_TIM): bit times since the controller was
// enabled, 16 bits, wrapping.
uint32_t canHal_GetTimer(void);
