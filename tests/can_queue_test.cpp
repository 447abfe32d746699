// The lock-free put and take rules of the CAN transmit queue and message
// ring: their bounds single-threaded, and the rules themselves under real
// threads, one in the interrupt's role (putting into the ring, taking from
// the queue) and two in the tasks' roles (putting into the queue, taking
// from the ring), near empty and near full.
#include "kernel/7731-kernel/src/can_queues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#if defined(__linux__)
#include <sched.h>
#endif
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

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
            std::this_thread::yield();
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

// The same lapping rule for a queue with more than two sides: every side
// waits before the sides together would complete 60 operations while one
// operation of another side is in progress.
class SharedSides {
public:
    struct Member {
        std::atomic<uint32_t> startedAt{kIdle};
    };
    void enter(Member& self)
    {
        for (bool clear = false; !clear;) {
            clear = true;
            uint32_t now = ops_.load();
            for (Member* m : members_) {
                uint32_t since = m->startedAt.load();
                if (m != &self && since != kIdle && now - since >= 60)
                    clear = false;
            }
            if (!clear)
                std::this_thread::yield();
        }
        self.startedAt = ops_.load();
    }
    void leave(Member& self)
    {
        self.startedAt = kIdle;
        ++ops_;
    }
    void add(Member& m) { members_.push_back(&m); }

private:
    static constexpr uint32_t kIdle = ~0u;
    std::atomic<uint32_t> ops_{0};
    std::vector<Member*> members_;
};

// Frames numbered 0..N-1 go: task (put txQueue) -> interrupt (take txQueue,
// put msgRing) -> task (take msgRing). A second task puts messages into the
// ring at the same time, as register 1 puts its fill-state messages (type
// only, no frame) while the interrupt puts frames: the ring has two writers
// and one reader. Every number of each writer must come out once, in
// order, intact. Phases alternate: the takers either take at once (near
// empty) or wait until their queue holds at least 120 (near full).
// All threads of a test on one processor, as on the board: a thread is then
// preempted by the host's scheduler at any instruction, also between the
// steps of a put or a take, and the others run meanwhile (a wider window
// than the few nanoseconds a put takes when every thread has a core).
class OneProcessor {
public:
    OneProcessor()
    {
#if defined(__linux__)
        pinned_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
        if (pinned_) {
            cpu_set_t one;
            CPU_ZERO(&one);
            int cpu = sched_getcpu();
            CPU_SET(cpu >= 0 ? cpu : 0, &one);
            pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
        }
#endif
    }
    ~OneProcessor()
    {
#if defined(__linux__)
        if (pinned_)
            sched_setaffinity(0, sizeof saved_, &saved_);
#endif
    }

private:
#if defined(__linux__)
    cpu_set_t saved_;
#endif
    bool pinned_ = false;
};

// The producers stop early, at what they have put, once the run has taken
// kStressBudget of wall time: on a loaded machine spinning threads get few
// time slices, and every operation done is checked all the same.
constexpr auto kStressBudget = std::chrono::seconds(6);

void stressQueues(uint32_t total)
{
    const auto deadline = std::chrono::steady_clock::now() + kStressBudget;
    auto pastDeadline = [&] { return std::chrono::steady_clock::now() > deadline; };
    std::atomic<uint32_t> frameLimit{total};
    std::atomic<uint32_t> fillLimit{total / 4};
    constexpr uint32_t kFillType = 0x80000000u; // the second writer's numbers ride in the type
    constexpr uint32_t kPhase = 5000;
    auto data = std::make_unique<CanDrvData>();
    std::memset(data.get(), 0, sizeof *data);
    CanTxQueue* queue = &data->txQueue;
    CanMsgRing* ring = &data->msgRing;
    std::atomic<bool> putterDone{false};
    std::atomic<bool> interruptDone{false};
    std::atomic<bool> fillWriterDone{false};
    std::atomic<uint32_t> queueRefusals{0}, ringDrops{0};
    Side queuePut, queueTake;
    SharedSides ringSides;
    SharedSides::Member ringPut, ringFillPut, ringTake;
    ringSides.add(ringPut);
    ringSides.add(ringFillPut);
    ringSides.add(ringTake);

    auto nearFull = [](uint32_t n) { return (n / kPhase) % 2 == 1; };

    std::thread putter([&] {
        for (uint32_t n = 0; n < total;) {
            if (n % 1024 == 0 && pastDeadline()) {
                frameLimit = n;
                break;
            }
            CanMsgObj o = numbered(n);
            queuePut.enter(queueTake);
            Value refused = txQueue_Put(queue, &o);
            queuePut.leave();
            if (refused == 0) {
                ++n;
            } else {
                queueRefusals.fetch_add(1, std::memory_order_relaxed);
                std::this_thread::yield();
            }
        }
        putterDone = true;
    });

    std::thread interrupt([&] {
        uint32_t expected = 0;
        while (expected < frameLimit.load()) {
            if (nearFull(expected) && !putterDone && canQueue_Fill(&queue->count) < 120) {
                std::this_thread::yield();
                continue;
            }
            CanMsgObj o;
            queueTake.enter(queuePut);
            Value taken = txQueue_Take(queue, &o);
            queueTake.leave();
            if (taken == 0) {
                std::this_thread::yield();
                continue;
            }
            // A message the ring drops is put again: the test counts drops
            // instead of losing the number.
            for (;;) {
                ringSides.enter(ringPut);
                Value dropped = msgRing_Put(ring, 4, &o);
                ringSides.leave(ringPut);
                if (dropped == 0)
                    break;
                ringDrops.fetch_add(1, std::memory_order_relaxed);
                std::this_thread::yield();
            }
            ++expected;
        }
        interruptDone = true;
    });

    std::thread fillWriter([&] {
        for (uint32_t n = 0; n < total / 4;) {
            if (n % 1024 == 0 && pastDeadline()) {
                fillLimit = n;
                break;
            }
            ringSides.enter(ringFillPut);
            Value dropped = msgRing_Put(ring, kFillType | n, nullptr);
            ringSides.leave(ringFillPut);
            if (dropped == 0)
                ++n;
            else
                std::this_thread::yield();
        }
        fillWriterDone = true;
    });

    uint32_t next = 0, nextFill = 0;
    uint32_t bad = 0;
    while (next < frameLimit.load() || nextFill < fillLimit.load()) {
        if (nearFull(next) && !(interruptDone && fillWriterDone) && canQueue_Fill(&ring->count) < 120) {
            std::this_thread::yield();
            continue;
        }
        CanDriverMsg m;
        ringSides.enter(ringTake);
        Value taken = msgRing_Take(ring, &m);
        ringSides.leave(ringTake);
        if (taken == 0) {
            std::this_thread::yield();
            continue;
        }
        if (m.type & kFillType) {
            uint32_t n = m.type & ~kFillType;
            if (n != nextFill && ++bad < 5)
                ADD_FAILURE() << "fill message: expected " << nextFill << " got " << n;
            nextFill = n + 1;
            continue;
        }
        bool intact = false;
        uint32_t n = numberOf(m.obj, intact);
        if (n != next || !intact || m.type != 4) {
            if (++bad < 5)
                ADD_FAILURE() << "expected " << next << " got " << n << " type " << m.type
                              << (intact ? "" : " (torn)");
        }
        next = n + 1;
    }
    putter.join();
    interrupt.join();
    fillWriter.join();
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(queue->count, 0u);
    EXPECT_EQ(ring->count, 0u);
    CanDriverMsg m;
    EXPECT_EQ(msgRing_Take(ring, &m), 0u);
    // The near-full phases filled both to their bounds.
    EXPECT_GT(queueRefusals.load(), 0u);
    EXPECT_GT(ringDrops.load(), 0u);
}

TEST(CanQueueStress, NoLossNoDuplicateFifoNearEmptyAndNearFull) { stressQueues(stressOperations()); }

// The same on one processor: the host preempts each thread at any point of
// a put or a take, as the CAN interrupt preempts register 1's put and the
// bus task may then run before the put resumes.
TEST(CanQueueStress, OnOneProcessorAThreadPreemptedInAPutLosesNothing)
{
    OneProcessor pinned;
    stressQueues(stressOperations() / 20);
}

} // namespace

namespace {

// Register 1's fill-state put preempted right after it took its slot (wr
// advanced, the slot not yet written): the interrupt puts a frame, and the
// bus task reads before the preempted put resumes. The take must not hand
// out the slot that is still being written, nor the frame behind it out of
// order.
TEST(CanQueue, RingTakeWaitsForASlotTakenButNotYetWritten)
{
    auto ring = std::make_unique<CanMsgRing>();
    *ring = CanMsgRing{};
    CanDriverMsg m{};
    // An earlier lap leaves a frame in every slot.
    for (uint32_t i = 0; i < 128; ++i) {
        CanMsgObj o = numbered(1000 + i);
        ASSERT_EQ(msgRing_Put(ring.get(), 4, &o), 0u);
        ASSERT_EQ(msgRing_Take(ring.get(), &m), 1u);
    }
    // The preempted put: near empty it advances wr first (its slot is the
    // old value's low bits) and counts only after writing.
    uint32_t preemptedSlot = ring->wr & kCanQueueIndexMask;
    ring->wr = ring->wr + 1;
    // The interrupt's put completes, then the bus task reads.
    CanMsgObj frame = numbered(7);
    ASSERT_EQ(msgRing_Put(ring.get(), 4, &frame), 0u);
    EXPECT_EQ(msgRing_Take(ring.get(), &m), 0u)
        << "took slot " << preemptedSlot << " holding type " << m.type << " frame " << m.obj.id;
    EXPECT_EQ(ring->count, 1u) << "the frame stays counted for the next take";
}

} // namespace
