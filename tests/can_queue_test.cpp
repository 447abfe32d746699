// The lock-free put and take rules of the CAN transmit queue and message
// ring: their bounds single-threaded, and the rules themselves under real
// threads, one in the interrupt's role (putting into the ring, taking from
// the queue) and two in the tasks' roles (putting into the queue, taking
// from the ring), near empty and near full.
#include "kernel/7731-kernel/src/can_queues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

CanMsgObj numbered(uint32_t n)
{
    CanMsgObj o{};
    o.type = 1;
    o.id = n & 0x1FFFFFFF;
    o.size = 8;
    std::memcpy(o.data, &n, 4);
    uint32_t check = ~n;
    std::memcpy(o.data + 4, &check, 4);
    return o;
}

uint32_t numberOf(const CanMsgObj& o, bool& intact)
{
    uint32_t n = 0, check = 0;
    std::memcpy(&n, o.data, 4);
    std::memcpy(&check, o.data + 4, 4);
    intact = check == ~n && o.id == (n & 0x1FFFFFFF);
    return n;
}

TEST(CanQueue, Holds128ThenRefusesAndTakesInOrder)
{
    auto q = std::make_unique<CanTxQueue>();
    *q = CanTxQueue{};
    for (uint32_t i = 0; i < 127; ++i)
        ASSERT_EQ(txQueue_Put(q.get(), &*std::make_unique<CanMsgObj>(numbered(i))), 0u);
    CanMsgObj f = numbered(127);
    EXPECT_EQ(txQueue_Put(q.get(), &f), 0u);
    EXPECT_EQ(q->count, 128u);
    f = numbered(128);
    EXPECT_EQ(txQueue_Put(q.get(), &f), 1u);
    EXPECT_EQ(q->count, 128u);
    for (uint32_t i = 0; i < 128; ++i) {
        ASSERT_EQ(txQueue_Take(q.get(), &f), 1u);
        bool intact = false;
        EXPECT_EQ(numberOf(f, intact), i);
        EXPECT_TRUE(intact);
    }
    EXPECT_EQ(txQueue_Take(q.get(), &f), 0u);
    EXPECT_EQ(q->count, 0u);
    EXPECT_EQ(txQueue_Take(q.get(), &f), 0u);
    EXPECT_EQ(q->count, 0u);
}

TEST(CanQueue, RingDropsThe129thAndFillMessagesKeepTheSlotsFrame)
{
    auto ring = std::make_unique<CanMsgRing>();
    *ring = CanMsgRing{};
    for (uint32_t i = 0; i < 128; ++i) {
        CanMsgObj o = numbered(i);
        ASSERT_EQ(msgRing_Put(ring.get(), 4, &o), 0u);
    }
    CanMsgObj lost = numbered(999);
    EXPECT_EQ(msgRing_Put(ring.get(), 4, &lost), 1u);
    CanDriverMsg m{};
    for (uint32_t i = 0; i < 128; ++i) {
        ASSERT_EQ(msgRing_Take(ring.get(), &m), 1u);
        bool intact = false;
        EXPECT_EQ(numberOf(m.obj, intact), i);
        EXPECT_TRUE(intact);
    }
    EXPECT_EQ(msgRing_Take(ring.get(), &m), 0u);
    EXPECT_EQ(ring->count, 0u);
    // The next slot still holds frame 0 from the first lap: a fill-state
    // message writes only its type.
    ASSERT_EQ(msgRing_Put(ring.get(), 2, nullptr), 0u);
    ASSERT_EQ(msgRing_Take(ring.get(), &m), 1u);
    EXPECT_EQ(m.type, 2u);
    bool intact = false;
    EXPECT_EQ(numberOf(m.obj, intact), 0u);
}

TEST(CanQueue, FillIsClampedToTheBounds)
{
    volatile uint32_t count = 0xFFFFFFFFu; // a take near empty, for a moment
    EXPECT_EQ(canQueue_Fill(&count), 0u);
    count = 129; // a refused put near full, for a moment
    EXPECT_EQ(canQueue_Fill(&count), 128u);
    count = 77;
    EXPECT_EQ(canQueue_Fill(&count), 77u);
}

// Operations per run: millions natively, fewer where every instruction is
// emulated or instrumented. CAN_STRESS_OPERATIONS overrides.
uint32_t stressOperations()
{
    if (const char* text = std::getenv("CAN_STRESS_OPERATIONS"))
        return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
#if defined(__arm__)
    return 400000;
#elif defined(__SANITIZE_ADDRESS__)
    return 600000;
#else
    return 3000000;
#endif
}

// One side of one queue in the stress test. On the board a put and a take
// are a few instructions long and the other side can do at most one or two
// operations inside one of them (a put into the ring per CAN frame, a take
// from the queue per completed transmission; the task-side putters and
// takers of the same queue are serialised by the bus task's locks). The
// lock-free rules rely on that: a side that completes 64 or more operations
// while one operation of the other side is in progress could lap it (a put
// overwriting the slot a take near empty is still copying, or a take near
// empty reading a slot a put near full has reserved but not yet written).
// Host threads can be descheduled in the middle of an operation for any
// length of time, so each side here waits before it would get 64
// operations ahead of an operation of its partner that is in progress.
class Side {
public:
    void enter(Side& partner)
    {
        for (;;) {
            uint32_t since = partner.startedAt_.load();
            if (since == kIdle || ops_.load() - since < 60)
                break;
        }
        startedAt_ = partner.ops_.load();
    }
    void leave()
    {
        startedAt_ = kIdle;
        ++ops_;
    }

private:
    // 32-bit words: ARMv5 has no 64-bit atomics.
    static constexpr uint32_t kIdle = ~0u;
    std::atomic<uint32_t> ops_{0};
    std::atomic<uint32_t> startedAt_{kIdle};
};

// Frames numbered 0..N-1 go: task (put txQueue) -> interrupt (take txQueue,
// put msgRing) -> task (take msgRing). Every number must come out once, in
// order, intact. Phases alternate: the takers either take at once (near
// empty) or wait until their queue holds at least 120 (near full).
TEST(CanQueueStress, NoLossNoDuplicateFifoNearEmptyAndNearFull)
{
    const uint32_t total = stressOperations();
    constexpr uint32_t kPhase = 5000;
    auto data = std::make_unique<CanDrvData>();
    std::memset(data.get(), 0, sizeof *data);
    CanTxQueue* queue = &data->txQueue;
    CanMsgRing* ring = &data->msgRing;
    std::atomic<bool> putterDone{false};
    std::atomic<bool> interruptDone{false};
    std::atomic<uint32_t> queueRefusals{0}, ringDrops{0};
    Side queuePut, queueTake, ringPut, ringTake;

    auto nearFull = [](uint32_t n) { return (n / kPhase) % 2 == 1; };

    std::thread putter([&] {
        for (uint32_t n = 0; n < total;) {
            CanMsgObj o = numbered(n);
            queuePut.enter(queueTake);
            Value refused = txQueue_Put(queue, &o);
            queuePut.leave();
            if (refused == 0)
                ++n;
            else
                queueRefusals.fetch_add(1, std::memory_order_relaxed);
        }
        putterDone = true;
    });

    std::thread interrupt([&] {
        uint32_t expected = 0;
        while (expected < total) {
            if (nearFull(expected) && !putterDone && canQueue_Fill(&queue->count) < 120)
                continue;
            CanMsgObj o;
            queueTake.enter(queuePut);
            Value taken = txQueue_Take(queue, &o);
            queueTake.leave();
            if (taken == 0)
                continue;
            // A message the ring drops is put again: the test counts drops
            // instead of losing the number.
            for (;;) {
                ringPut.enter(ringTake);
                Value dropped = msgRing_Put(ring, 4, &o);
                ringPut.leave();
                if (dropped == 0)
                    break;
                ringDrops.fetch_add(1, std::memory_order_relaxed);
            }
            ++expected;
        }
        interruptDone = true;
    });

    uint32_t next = 0;
    uint32_t bad = 0;
    while (next < total) {
        if (nearFull(next) && !interruptDone && canQueue_Fill(&ring->count) < 120)
            continue;
        CanDriverMsg m;
        ringTake.enter(ringPut);
        Value taken = msgRing_Take(ring, &m);
        ringTake.leave();
        if (taken == 0)
            continue;
        bool intact = false;
        uint32_t n = numberOf(m.obj, intact);
        if (n != next || !intact || m.type != 4) {
            if (++bad < 5)
                ADD_FAILURE() << "expected " << next << " got " << n << (intact ? "" : " (torn)");
        }
        next = n + 1;
    }
    putter.join();
    interrupt.join();
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(queue->count, 0u);
    EXPECT_EQ(ring->count, 0u);
    CanDriverMsg m;
    EXPECT_EQ(msgRing_Take(ring, &m), 0u);
    // The near-full phases filled both to their bounds.
    EXPECT_GT(queueRefusals.load(), 0u);
    EXPECT_GT(ringDrops.load(), 0u);
}

} // namespace
