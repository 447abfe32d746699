// The time stamp's slots and sequence against a counter the test sets: the
// wrap cases of PIT_PIIR, and the lock-free read with real threads (one
// writer, as the alarm path, and readers) across many wraps.
#include "bsp/at91sam926x.h"
#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "chip/system_timers.h"
#include "platform/host.h"
#include "platform/host_board.h"
#include "support/test_scale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t k2p32 = 1ull << 32;

// A bus that answers PIT_PIIR with a counter the test moves; every other
// register reads 0. Safe to read from several threads.
class CounterBus : public mmio::HostBus {
public:
    CounterBus() : previous_(mmio::hostBus())
    {
        platform::resetKernel();
        mmio::setHostBus(this);
    }
    ~CounterBus() { mmio::setHostBus(previous_); }
    uint32_t read32(uint32_t address) override
    {
        if (address == at91::kPitBase + pit::PIT_PIIR) {
            reads.fetch_add(1, std::memory_order_relaxed);
            return static_cast<uint32_t>(counter.load(std::memory_order_acquire));
        }
        return 0;
    }
    void write32(uint32_t, uint32_t) override {}

    std::atomic<uint64_t> counter{0}; // the true count; PIIR shows its low 32 bits
    std::atomic<uint64_t> reads{0};

private:
    mmio::HostBus* previous_;
};

uint64_t stampNow()
{
    uint64_t s = 0;
    BSP_GetTimestamp(&s);
    return s;
}

TEST(TimeStamp, WrapBetweenTwoUpdatesMovesToTheOtherSlot)
{
    CounterBus bus;
    platform::setInterruptsEnabled(true);
    bus.counter = 0xFFFFFFF0u;
    INTERRUPT_HardwareTimestampUpdate();
    EXPECT_EQ(stampNow(), 0xFFFFFFF0u);
    bus.counter = k2p32 + 0x10;
    // A reader between the wrap and the next update adds 2^32 itself.
    EXPECT_EQ(stampNow(), k2p32 + 0x10);
    INTERRUPT_HardwareTimestampUpdate();
    EXPECT_EQ(stampNow(), k2p32 + 0x10);
    bus.counter = k2p32 + 0x20;
    EXPECT_EQ(stampNow(), k2p32 + 0x20);
    // Several wraps, each seen by at least one update.
    for (uint64_t wrap = 2; wrap < 6; ++wrap) {
        bus.counter = wrap * k2p32 - 5;
        INTERRUPT_HardwareTimestampUpdate();
        EXPECT_EQ(stampNow(), wrap * k2p32 - 5);
        bus.counter = wrap * k2p32 + 3;
        EXPECT_EQ(stampNow(), wrap * k2p32 + 3);
        INTERRUPT_HardwareTimestampUpdate();
        EXPECT_EQ(stampNow(), wrap * k2p32 + 3);
    }
    EXPECT_EQ(bus.reads.load() > 0, true);
}

TEST(TimeStamp, BeforeInterruptsTheReaderKeepsTheSlotItself)
{
    CounterBus bus;
    platform::setInterruptsEnabled(false);
    uint64_t last = 0;
    for (uint64_t t = 0; t < 5 * k2p32; t += 0x7FFFFFFFu) {
        bus.counter = t;
        uint64_t s = stampNow();
        EXPECT_EQ(s, t);
        EXPECT_GE(s, last);
        last = s;
    }
    // Interrupts enabled from now on: the lock-free read picks up the same
    // slot, and the flag stays set even if interrupts are masked again.
    platform::setInterruptsEnabled(true);
    bus.counter = 5 * k2p32 + 7;
    INTERRUPT_HardwareTimestampUpdate();
    platform::setInterruptsEnabled(false);
    bus.counter = 5 * k2p32 + 9;
    EXPECT_EQ(stampNow(), 5 * k2p32 + 9);
}

TEST(TimeStamp, ReadCostsOneCounterReadWithoutAnUpdate)
{
    CounterBus bus;
    platform::setInterruptsEnabled(true);
    bus.counter = 1000;
    INTERRUPT_HardwareTimestampUpdate();
    uint64_t before = bus.reads.load();
    stampNow();
    EXPECT_EQ(bus.reads.load() - before, 1u);
}

// One writer thread plays the alarm path (the counter moves, then the
// update runs, at least once per 2^32 counts); readers check that what they
// read never goes backwards, never jumps by 2^32, and lies between the true
// counts before and after the read.
TEST(TimeStampThreads, LockFreeReadAcrossManyWraps)
{
    CounterBus bus;
    platform::setInterruptsEnabled(true);
    INTERRUPT_HardwareTimestampUpdate();
    const uint64_t wraps = static_cast<uint64_t>(std::max(40.0, 400 * testing_support::testScale()));
    // Steps of about 2^22 with an odd part, so that wraps land at every
    // distance from an update.
    const uint64_t step = (1ull << 22) + 12345;
    const uint64_t end = wraps * k2p32;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> failures{0};
    std::atomic<uint64_t> readsDone{0};

    auto reader = [&] {
        uint64_t last = 0;
        while (!done.load(std::memory_order_acquire)) {
            uint64_t low = bus.counter.load(std::memory_order_acquire);
            uint64_t s = stampNow();
            uint64_t high = bus.counter.load(std::memory_order_acquire);
            if (s < last || s < low || s > high)
                failures.fetch_add(1);
            last = s;
            readsDone.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back(reader);
    uint64_t updates = 0;
    for (uint64_t t = 0; t < end; t += step) {
        bus.counter.store(t, std::memory_order_release);
        INTERRUPT_HardwareTimestampUpdate();
        ++updates;
        if ((updates & 63) == 0)
            std::this_thread::yield();
    }
    done = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(failures.load(), 0u);
    EXPECT_GT(readsDone.load(), 1000u);
    EXPECT_EQ(stampNow(), bus.counter.load());
}

} // namespace
