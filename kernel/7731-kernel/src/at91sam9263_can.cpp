// The CAN device "CanDev0": its register and status handlers, its
// configuration and initialisation, and the two handlers the controller
// layer calls from the CAN interrupt.
//
// Words shared with the interrupt (the chain flags, txSentCount and
// txSentSnapshot, the fill states, the queues' indices and counts) change
// through the kernel's atomic modify; txStallCount (register 1 alone) and
// whole-record copies are plain.
#include "kernel/7731-kernel/src/at91sam9263_can.h"

#include "chip/can.h"
#include "kernel/7731-kernel/src/canHal.h"
#include "platform/console.h"
#include "platform/kernel_state.h"
#include "platform/klib.h"

namespace {

KERNEL_STATE CanDrvData canDrvDataInstance;
KERNEL_STATE IODeviceVector canDevice;
KERNEL_STATE CanNodeConfig canNodeConfig;
// The driver data the handlers work on, bound by can_init.
KERNEL_STATE CanDrvData* drv;

const char kDeviceName[] = "CanDev0";

// Mailbox assignment.
constexpr uint32_t kMbTransmit = 1;
constexpr uint32_t kMbRequest = 2;
constexpr uint32_t kMbAnswer = 3;
constexpr uint32_t kMbReceiveA = 4;
constexpr uint32_t kMbReceiveB = 5;
constexpr uint32_t kMbConfirmed = 6;

constexpr uint32_t kObjLength = sizeof(CanMsgObj);
constexpr uint32_t kMsgLength = sizeof(CanDriverMsg);
constexpr uint32_t kFullMask = 0x1FFFFFFFu;
// Register 1 checks for a stall while the fill is at least this, and
// recovers at the check after this many without progress, once the stall
// has also lasted kStallMinimumBits bit times.
constexpr uint32_t kStallFill = 90;
constexpr uint32_t kStallChecks = 51;
// 10 ms at the configured 1 Mbit/s: some 60 frames' time. A bus that
// acknowledges nothing keeps the chain stuck for good; one that is merely
// busy, or a sender that calls register 1 many times within one frame time,
// completes a frame well within it.
constexpr uint32_t kStallMinimumBits = 10000;

uint32_t load(volatile uint32_t* word) { return INTERRUPT_AtomicModify(word, 0, 0); }
void store(volatile uint32_t* word, uint32_t value) { INTERRUPT_AtomicModify(word, 0xFFFFFFFFu, value); }

// Holds the CAN interrupt off while a task-level call sets a transmit
// mailbox up and issues its transfer command. From the set-up on, the
// mailbox shows MRDY (a transmit mailbox is ready to be written) until the
// transfer command, and the interrupt serves every mailbox whose MRDY is
// set: taken in between, it would confirm a send that never went out
// (mailbox 6) or load the next queued frame over the first (mailbox 1).
class CanInterruptMask {
public:
    CanInterruptMask() { DisableVector(kCanVector); }
    ~CanInterruptMask() { EnableVector(kCanVector); }
    CanInterruptMask(const CanInterruptMask&) = delete;
    CanInterruptMask& operator=(const CanInterruptMask&) = delete;
};

// Every put into the ring, also one that was dropped, wakes the task.
void putMessage(uint32_t type, const CanMsgObj* obj)
{
    msgRing_Put(&drv->msgRing, type, obj);
    INTERRUPT_IODeviceNotifyTask(&canDevice);
}

// --- register 1: fill state, stall check, transmit chain ----------------------

void recoverStalledChain()
{
    drv->txStallCount = 0;
    store(&drv->txIdle, 1);
    canHal_DelObj(kMbTransmit);
    // Neither taker runs now (txIdle is 1 and mailbox 1 is gone): plain
    // stores discard every queued frame.
    drv->txQueue.rd = 0;
    drv->txQueue.wr = 0;
    drv->txQueue.count = 0;
    store(&drv->txLevel, kCanTxLevelLow);
    store(&drv->txLevelReported, kCanTxLevelLow);
    store(&drv->txSentCount, 0);
    store(&drv->txSentSnapshot, 0);
    drv->txStallCount = 0;
    drv->txStallBits = 0;
}

// A stall is a run of checks that saw no transmission complete since the
// previous check. A check that sees progress ends the run: on a bus that
// acknowledges frames the queue is never flushed, however long a sender
// keeps it at 90 or more. The run must also have lasted a minimum time on
// the controller's timer, so that a burst of register 1 calls within a
// frame time or two does not count as a dead bus. The timer wraps after
// 65536 bit times: a gap longer than that between two checks adds only its
// remainder, which can delay a recovery but never bring one forward.
void stallCheck()
{
    uint32_t now = canHal_GetTimer();
    uint32_t elapsed = (now - drv->txStallMark) & can::TIM_MASK;
    drv->txStallMark = now;
    if (load(&drv->txSentCount) != load(&drv->txSentSnapshot)) {
        drv->txStallCount = 0;
        drv->txStallBits = 0;
        return;
    }
    // A run's time starts at its first check, not at the last check before it.
    bool runGoing = drv->txStallCount != 0;
    if (drv->txStallCount <= kStallChecks)
        ++drv->txStallCount;
    if (runGoing && drv->txStallBits < kStallMinimumBits)
        drv->txStallBits += elapsed;
    if (drv->txStallCount > kStallChecks && drv->txStallBits >= kStallMinimumBits)
        recoverStalledChain();
}

uint32_t levelMessageType(uint32_t level)
{
    if (level == kCanTxLevelFull)
        return kCanMsgLevelFull;
    if (level == kCanTxLevelHigh)
        return kCanMsgLevelHigh;
    return kCanMsgLevelLow;
}

Error startTransmission()
{
    uint32_t fill = canQueue_Fill(&drv->txQueue.count);
    if (fill < kCanTxLevelLow) {
        store(&drv->txLevel, kCanTxLevelLow);
    } else if (fill >= kStallFill) {
        stallCheck();
        store(&drv->txSentSnapshot, load(&drv->txSentCount));
        store(&drv->txLevel, fill >= kCanTxLevelFull ? kCanTxLevelFull : kCanTxLevelHigh);
    }

    uint32_t level = load(&drv->txLevel);
    if (level != load(&drv->txLevelReported)) {
        store(&drv->txLevelReported, level);
        putMessage(levelMessageType(level), nullptr);
    }

    if (load(&drv->txIdle) != 1)
        return 0; // the chain is running and sends the queue by itself
    if (canHal_RequestObj(kMbTransmit) == 0)
        return 1;
    CanMsgObj frame;
    if (txQueue_Take(&drv->txQueue, &frame) == 0) {
        canHal_DelObj(kMbTransmit);
        return 1;
    }
    CanInterruptMask mask;
    canHal_SetObj(kMbTransmit, &frame);
    store(&drv->txIdle, 0);
    canHal_ObjTxEnable(kMbTransmit);
    return 0;
}

// --- registers 2-7 ------------------------------------------------------------

Error startRequest()
{
    if (load(&drv->reqIdle) != 1)
        return 1;
    if (canHal_RequestObj(kMbRequest) == 0 || canHal_RequestObj(kMbAnswer) == 0) {
        canHal_DelObj(kMbAnswer);
        canHal_DelObj(kMbRequest);
        return 1;
    }
    drv->reqObj.type = kCanObjRemote;
    drv->reqObj.mask = kFullMask;
    canHal_SetObj(kMbRequest, &drv->reqObj);
    drv->reqObj.type = kCanObjReceive;
    canHal_SetObj(kMbAnswer, &drv->reqObj);
    store(&drv->reqIdle, 0);
    canHal_ObjRxEnable(kMbAnswer);
    canHal_ObjTxEnable(kMbRequest);
    return 0;
}

void cancelRequest()
{
    canHal_DelObj(kMbRequest);
    canHal_DelObj(kMbAnswer);
    store(&drv->reqIdle, 1);
}

void receiveAll()
{
    if (load(&drv->rxAllOff) != 1)
        return;
    CanMsgObj record = {};
    record.type = kCanObjReceive;
    record.id = 0;
    record.mask = 0;
    canHal_SetObj(kMbReceiveA, &record);
    canHal_SetObj(kMbReceiveB, &record);
    store(&drv->rxAllOff, 0);
    canHal_ObjRxEnable(kMbReceiveA);
    canHal_ObjRxEnable(kMbReceiveB);
}

void stopReceiving()
{
    if (load(&drv->rxAllOff) != 0)
        return;
    store(&drv->rxAllOff, 1);
    canHal_DelObj(kMbReceiveA);
    canHal_DelObj(kMbReceiveB);
}

Error startConfirmedSend()
{
    if (load(&drv->confIdle) != 1)
        return 1;
    if (canHal_RequestObj(kMbConfirmed) == 0) {
        canHal_DelObj(kMbConfirmed);
        return 1;
    }
    CanInterruptMask mask;
    canHal_SetObj(kMbConfirmed, &drv->confObj);
    store(&drv->confIdle, 0);
    canHal_ObjTxEnable(kMbConfirmed);
    return 0;
}

void cancelConfirmedSend()
{
    canHal_DelObj(kMbConfirmed);
    store(&drv->confIdle, 1);
}

// --- device vector slots --------------------------------------------------------

bool ours(IODeviceVector* device) { return device == &canDevice && drv != nullptr; }

Error can_create(IODeviceVector*) { return 0; }

Error can_readRegister(IODeviceVector* device, Value reg, Value*)
{
    if (!ours(device))
        return 1;
    return reg == 0 ? 0 : 1;
}

Error can_writeRegister(IODeviceVector* device, Value reg, Value)
{
    if (!ours(device))
        return 1;
    switch (reg) {
    case 0: return 0;
    case candev::kStartTransmission: return startTransmission();
    case candev::kStartRequest: return startRequest();
    case candev::kCancelRequest: cancelRequest(); return 0;
    case candev::kReceiveAll: receiveAll(); return 0;
    case candev::kStopReceiving: stopReceiving(); return 0;
    case candev::kStartConfirmedSend: return startConfirmedSend();
    case candev::kCancelConfirmedSend: cancelConfirmedSend(); return 0;
    default: return 1;
    }
}

Error can_readStatus(IODeviceVector* device, Value status, void* buffer, Value length)
{
    if (!ours(device))
        return 1;
    if (status == 0)
        return 0;
    if (status != candev::kStatusMessage || length != kMsgLength || buffer == nullptr)
        return 1;
    CanDriverMsg message;
    if (msgRing_Take(&drv->msgRing, &message) == 0)
        return 1;
    memcpy(buffer, &message, kMsgLength);
    return 0;
}

// A record from the application is taken only when its identifier fits 29
// bits and its size is a CAN data length (0-8); anything else is refused
// with 1 and changes nothing, so no value outside the bus's ranges reaches
// the queue, the request and confirmed-send records or a mailbox.
bool validRecord(const CanMsgObj& record) { return record.id <= kFullMask && record.size <= 8; }

Error can_writeStatus(IODeviceVector* device, Value status, const void* buffer, Value length)
{
    if (!ours(device))
        return 1;
    if (status == 0)
        return 0;
    if (status > candev::kStatusConfirmedSend || length != kObjLength || buffer == nullptr)
        return 1;
    CanMsgObj record;
    memcpy(&record, buffer, kObjLength);
    if (!validRecord(record))
        return 1;
    switch (status) {
    case candev::kStatusSend:
        record.type = kCanObjTransmit;
        record.mask = kFullMask;
        return txQueue_Put(&drv->txQueue, &record);
    case candev::kStatusRequest:
        memcpy(&drv->reqObj, &record, kObjLength);
        drv->reqObj.mask = kFullMask;
        return 0;
    default:
        memcpy(&drv->confObj, &record, kObjLength);
        drv->confObj.type = kCanObjTransmit;
        drv->confObj.mask = kFullMask;
        return 0;
    }
}

// --- interrupt paths ------------------------------------------------------------

void transmitDone()
{
    if (load(&drv->txIdle) != 0)
        return;
    if (canHal_ChkObjSent(kMbTransmit) == 0)
        return;
    INTERRUPT_AtomicModify(&drv->txSentCount, 0, 1);
    CanMsgObj frame;
    if (txQueue_Take(&drv->txQueue, &frame) == 0) {
        canHal_DelObj(kMbTransmit);
        store(&drv->txIdle, 1);
        return;
    }
    canHal_SetObj(kMbTransmit, &frame);
    canHal_ObjTxEnable(kMbTransmit);
}

void requestAnswered()
{
    if (load(&drv->reqIdle) != 0)
        return;
    if (canHal_ChkObjSent(kMbAnswer) == 0)
        return;
    canHal_GetObj(kMbAnswer, &drv->reqObj, drv->reqObj.data, &drv->reqObj.size);
    canHal_DelObj(kMbRequest);
    canHal_DelObj(kMbAnswer);
    putMessage(kCanMsgRequestAnswer, &drv->reqObj);
    store(&drv->reqIdle, 1);
}

void frameReceived(uint32_t mailbox)
{
    CanMsgObj scratch = {};
    uint32_t fresh = canHal_ChkObjNewData(mailbox);
    canHal_GetObj(mailbox, &scratch, scratch.data, &scratch.size);
    canHal_SetObjValid(mailbox);
    if (load(&drv->rxAllOff) != 0 || fresh == 0)
        return;
    putMessage(kCanMsgReceived, &scratch);
}

void confirmedSendDone()
{
    CanMsgObj scratch = {};
    canHal_GetObj(kMbConfirmed, &scratch, scratch.data, &scratch.size);
    canHal_DelObj(kMbConfirmed);
    putMessage(kCanMsgConfirmed, &scratch);
    store(&drv->confIdle, 1);
}

} // namespace

void can_rxTxInterruptHandler(uint32_t mailbox)
{
    if (drv == nullptr)
        return;
    switch (mailbox) {
    case kMbTransmit: transmitDone(); break;
    case kMbAnswer: requestAnswered(); break;
    case kMbReceiveA:
    case kMbReceiveB: frameReceived(mailbox); break;
    case kMbConfirmed: confirmedSendDone(); break;
    default: break; // 0, 2 and 7-15: their interrupt stays off
    }
}

void can_errorInterruptHandler(uint32_t statusBit)
{
    if (statusBit < 32)
        INTERRUPT_AtomicModify(&errors, 1u << statusBit, 1u << statusBit);
}

void can_config(void)
{
    canNodeConfig.bitTiming = kCanBitTiming1000k;
    canNodeConfig.powerMode = kCanPowerOn;
    canNodeConfig.idFormat = kCanIdExtended;
    canNodeConfig.rxTxHandler = can_rxTxInterruptHandler;
    canNodeConfig.errorHandler = can_errorInterruptHandler;
    for (uint32_t n = 0; n < kCanMailboxes; ++n)
        canNodeConfig.mailboxMode[n] = 0;
    canHal_ConfigNode(&canNodeConfig);
}

void can_init(void)
{
    drv = &canDrvDataInstance;
    can_config();

    memset(drv, 0, sizeof *drv);
    drv->txIdle = 1;
    drv->txLevel = kCanTxLevelLow;
    drv->txLevelReported = kCanTxLevelLow;
    drv->reqIdle = 1;
    drv->rxAllOff = 1;
    drv->confIdle = 1;

    canDevice.Create = can_create;
    canDevice.ReadRegister = can_readRegister;
    canDevice.WriteRegister = can_writeRegister;
    canDevice.ReadStatus = can_readStatus;
    canDevice.WriteStatus = can_writeStatus;
    Error result = RegisterIODeviceVector(&canDevice, kDeviceName);
    if (result != 0)
        console_printf("Error %d Registering Can IODeviceVector\n", static_cast<int>(result));
}
