// CAN frame records and the two lock-free queues shared between the device
// "CanDev0" (task context) and the CAN interrupt handlers: the 24-byte frame
// record, the 28-byte driver message, the transmit queue, the message ring
// and the driver data that holds them.
#pragma once

#include "platform/integrity.h"

#include <stdint.h>

// Frame record: 24 bytes, little-endian, crosses between the application
// and the kernel in write status 1, 2 and 3 and inside every driver message.
struct CanMsgObj {
    uint32_t type;    // mailbox mode (1 transmit, 2 receive, 3 consumer/remote, 4 producer, 5 remote request)
    uint32_t id;      // 29-bit identifier in bits 0-28
    uint32_t mask;    // acceptance mask: bit n set = identifier bit n must match
    uint8_t size;     // data length 0-8 (remote frame: length requested)
    uint8_t data[8];  // data bytes in bus order
    uint8_t reserved[3];
};

// Driver message as read status 1 returns it: 28 bytes.
struct CanDriverMsg {
    uint32_t type;
    CanMsgObj obj;
};

static_assert(sizeof(CanMsgObj) == 24, "frame record is 24 bytes");
static_assert(sizeof(CanDriverMsg) == 28, "driver message is 28 bytes");
static_assert(__builtin_offsetof(CanMsgObj, size) == 12 && __builtin_offsetof(CanMsgObj, data) == 13,
              "frame record layout");

// Record types handed to the controller and read back from a mailbox.
enum : uint32_t {
    kCanObjTransmit = 1,
    kCanObjReceive = 2, // read back: a data frame
    kCanObjConsumer = 3, // read back: a remote frame
    kCanObjProducer = 4,
    kCanObjRemote = 5,
};

// Driver message types.
enum : uint32_t {
    kCanMsgLevelLow = 0,
    kCanMsgLevelHigh = 1,
    kCanMsgLevelFull = 2,
    kCanMsgRequestAnswer = 3,
    kCanMsgReceived = 4,
    kCanMsgConfirmed = 5,
};

constexpr uint32_t kCanQueueSize = 128;
constexpr uint32_t kCanQueueIndexMask = kCanQueueSize - 1;
// Below this fill a put writes before it counts and a take counts before
// it reads; from it on a put reserves through the count before it writes.
constexpr uint32_t kCanQueueThreshold = 64;

// The ring has two putters (register 1's fill-state messages in a task,
// the interrupt's frames) and one taker (read status 1 in the bus task).
// Near empty a put counts its entry only after writing it, but the count
// does not say which slot is ready: a put preempted between taking its slot
// and writing it, while the other putter completes one, would let the taker
// read the unwritten slot. So each put also publishes its slot, with the
// index value it advanced plus one, and the taker takes only a published
// oldest slot (an entry published but not yet counted, or counted but not
// yet published, waits for the next take; the put that completes it
// notifies the task again).
struct CanMsgRing {
    volatile uint32_t rd;
    volatile uint32_t wr;
    volatile uint32_t count;
    uint32_t type[kCanQueueSize];
    CanMsgObj obj[kCanQueueSize];
    volatile uint32_t published[kCanQueueSize];
};

struct CanTxQueue {
    volatile uint32_t rd;
    volatile uint32_t wr;
    volatile uint32_t count;
    CanMsgObj obj[kCanQueueSize];
};

// Fill states of the transmit queue.
constexpr uint32_t kCanTxLevelLow = 38;
constexpr uint32_t kCanTxLevelHigh = 89;
constexpr uint32_t kCanTxLevelFull = 127;

struct CanDrvData {
    volatile uint32_t txIdle;
    volatile uint32_t txLevel;
    volatile uint32_t txLevelReported;
    volatile uint32_t txSentCount;
    volatile uint32_t txSentSnapshot;
    uint32_t txStallCount;
    volatile uint32_t reqIdle;
    volatile uint32_t rxAllOff;
    volatile uint32_t confIdle;
    CanMsgRing msgRing;
    CanTxQueue txQueue;
    CanMsgObj reqObj;
    CanMsgObj confObj;
    // The stall's duration as register 1 measures it, in bit times of the
    // controller's timer: the timer value at the previous stall check, and
    // the time without progress added up since the last check that saw
    // progress (register 1 alone; plain).
    uint32_t txStallMark;
    uint32_t txStallBits;
};

// Puts a frame at the end of the queue: 0 queued, 1 dropped (128 held).
uint32_t txQueue_Put(CanTxQueue* queue, const CanMsgObj* frame);
// Takes the oldest frame: 1 taken, 0 the queue was empty.
uint32_t txQueue_Take(CanTxQueue* queue, CanMsgObj* frame);

// Puts a message; `obj` may be null for a type without a frame, which
// leaves the slot's frame part as an earlier message left it. A message
// that finds 128 held is dropped. Answers 0 put, 1 dropped.
uint32_t msgRing_Put(CanMsgRing* ring, uint32_t type, const CanMsgObj* obj);
// Takes the oldest message: 1 taken, 0 the ring was empty.
uint32_t msgRing_Take(CanMsgRing* ring, CanDriverMsg* message);

// The count as an atomic read, clamped to 0-128: a put or take at the
// bounds may leave it one outside for a moment.
uint32_t canQueue_Fill(volatile uint32_t* count);
