// The put and take rules of the CAN transmit queue and message ring.
//
// Every change of rd, wr and count is one atomic modify. Near empty (count
// below the threshold) an entry becomes countable only after its slot is
// written; near full a slot is reserved through count before it is written.
// So a put never overwrites an entry that has not been taken and a take
// never reads a slot that has not been written, without a lock.
//
// The rules rely on the other side doing only a few operations while one
// put or take is under way: a side that completed 64 or more in that time
// could lap it (a put near full overwriting the slot a take near empty is
// still copying, or a take reading a slot a put has reserved but not yet
// written). On this board that cannot happen: the interrupt puts or takes
// at most once per CAN event, a put or a take is a few instructions long,
// and the task-side putters and takers of one queue are serialised by the
// bus task's own locks.
//
// count is compared as a signed word: a take near empty decrements it
// before it knows there is an entry, so for a moment it may read -1; read
// unsigned, that would look like a full queue to a put running then and
// the put would drop an entry the queue has room for.
#include "kernel/7731-kernel/src/can_queues.h"

#include "platform/klib.h"

namespace {

int32_t atomicRead(volatile uint32_t* word) { return static_cast<int32_t>(INTERRUPT_AtomicModify(word, 0, 0)); }
int32_t atomicIncrement(volatile uint32_t* word) { return static_cast<int32_t>(INTERRUPT_AtomicModify(word, 0, 1)); }
int32_t atomicDecrement(volatile uint32_t* word)
{
    return static_cast<int32_t>(INTERRUPT_AtomicModify(word, 0, 0xFFFFFFFFu));
}
// Advances an index; answers its old value, whose low bits select the slot.
uint32_t advance(volatile uint32_t* index) { return INTERRUPT_AtomicModify(index, 0, 1); }
void atomicStore(volatile uint32_t* word, uint32_t value) { INTERRUPT_AtomicModify(word, 0xFFFFFFFFu, value); }

constexpr int32_t kThreshold = static_cast<int32_t>(kCanQueueThreshold);
constexpr int32_t kCapacity = static_cast<int32_t>(kCanQueueSize);

// Reserves a slot to put into: the slot number, or -1 when the queue is
// full; `ticket` receives the write index the slot was taken at.
// `countAfterWrite` tells the caller whether it must count the entry itself
// after writing it (near empty) or whether the reservation did.
int32_t reservePut(volatile uint32_t* count, volatile uint32_t* wr, bool& countAfterWrite, uint32_t& ticket)
{
    if (atomicRead(count) < kThreshold) {
        countAfterWrite = true;
    } else {
        countAfterWrite = false;
        if (atomicIncrement(count) >= kCapacity) {
            atomicDecrement(count);
            return -1;
        }
    }
    ticket = advance(wr);
    return static_cast<int32_t>(ticket & kCanQueueIndexMask);
}

// Claims the oldest slot to take from: the slot number, or -1 when empty.
// `uncountAfterRead` tells whether the caller decrements count after the
// copy (near full) or whether the claim already did.
int32_t claimTake(volatile uint32_t* count, volatile uint32_t* rd, bool& uncountAfterRead)
{
    if (atomicRead(count) > kThreshold) {
        uncountAfterRead = true;
        return static_cast<int32_t>(advance(rd) & kCanQueueIndexMask);
    }
    uncountAfterRead = false;
    if (atomicDecrement(count) <= 0) {
        atomicIncrement(count);
        return -1;
    }
    return static_cast<int32_t>(advance(rd) & kCanQueueIndexMask);
}

} // namespace

uint32_t txQueue_Put(CanTxQueue* queue, const CanMsgObj* frame)
{
    bool countAfterWrite = false;
    uint32_t ticket = 0;
    int32_t slot = reservePut(&queue->count, &queue->wr, countAfterWrite, ticket);
    if (slot < 0)
        return 1;
    memcpy(&queue->obj[slot], frame, sizeof(CanMsgObj));
    if (countAfterWrite)
        atomicIncrement(&queue->count);
    return 0;
}

uint32_t txQueue_Take(CanTxQueue* queue, CanMsgObj* frame)
{
    bool uncountAfterRead = false;
    int32_t slot = claimTake(&queue->count, &queue->rd, uncountAfterRead);
    if (slot < 0)
        return 0;
    memcpy(frame, &queue->obj[slot], sizeof(CanMsgObj));
    if (uncountAfterRead)
        atomicDecrement(&queue->count);
    return 1;
}

uint32_t msgRing_Put(CanMsgRing* ring, uint32_t type, const CanMsgObj* obj)
{
    bool countAfterWrite = false;
    uint32_t ticket = 0;
    int32_t slot = reservePut(&ring->count, &ring->wr, countAfterWrite, ticket);
    if (slot < 0)
        return 1;
    ring->type[slot] = type;
    if (obj != nullptr)
        memcpy(&ring->obj[slot], obj, sizeof(CanMsgObj));
    atomicStore(&ring->published[slot], ticket + 1);
    if (countAfterWrite)
        atomicIncrement(&ring->count);
    return 0;
}

uint32_t msgRing_Take(CanMsgRing* ring, CanDriverMsg* message)
{
    // The one taker alone moves rd: the oldest slot is known before the
    // claim, and is taken only once its put has published it.
    uint32_t oldest = static_cast<uint32_t>(atomicRead(&ring->rd));
    if (static_cast<uint32_t>(atomicRead(&ring->published[oldest & kCanQueueIndexMask])) != oldest + 1)
        return 0;
    bool uncountAfterRead = false;
    int32_t slot = claimTake(&ring->count, &ring->rd, uncountAfterRead);
    if (slot < 0)
        return 0;
    message->type = ring->type[slot];
    memcpy(&message->obj, &ring->obj[slot], sizeof(CanMsgObj));
    if (uncountAfterRead)
        atomicDecrement(&ring->count);
    return 1;
}

uint32_t canQueue_Fill(volatile uint32_t* count)
{
    int32_t fill = atomicRead(count);
    if (fill < 0)
        return 0;
    if (fill > kCapacity)
        return kCanQueueSize;
    return static_cast<uint32_t>(fill);
}
