// The simulated clock and its event queue: time order, first-in first-out
// among events of one instant, and the runs up to a time or a condition.
#include "sim/scheduler.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using sim::kUs;
using sim::Time;

struct Fired {
    Time time;
    uint32_t tag;
    uint64_t arg;
    bool operator==(const Fired& o) const { return time == o.time && tag == o.tag && arg == o.arg; }
};

class Recorder : public sim::EventTarget {
public:
    explicit Recorder(sim::Scheduler& scheduler) : scheduler_(scheduler) {}
    void onEvent(uint32_t tag, uint64_t arg) override
    {
        fired.push_back({scheduler_.now(), tag, arg});
        if (then)
            then(tag);
    }
    std::vector<Fired> fired;
    std::function<void(uint32_t)> then;

private:
    sim::Scheduler& scheduler_;
};

TEST(SimScheduler, EventsRunInTimeOrderWhateverTheOrderTheyWereScheduledIn)
{
    sim::Scheduler s;
    Recorder r(s);
    s.at(30 * kUs, &r, 3);
    s.at(10 * kUs, &r, 1);
    s.at(20 * kUs, &r, 2);
    s.at(5 * kUs, &r, 0);
    s.runUntil(100 * kUs);
    EXPECT_EQ(r.fired, (std::vector<Fired>{{5 * kUs, 0, 0}, {10 * kUs, 1, 0}, {20 * kUs, 2, 0}, {30 * kUs, 3, 0}}));
    EXPECT_EQ(s.now(), 100 * kUs);
    EXPECT_EQ(s.eventsRun(), 4u);
    EXPECT_EQ(s.pendingEvents(), 0u);
}

TEST(SimScheduler, EventsOfOneInstantRunInTheOrderTheyWereScheduled)
{
    sim::Scheduler s;
    Recorder r(s);
    // Enough of them to exercise the heap, interleaved with other times.
    for (uint64_t i = 0; i < 200; ++i) {
        s.at(7 * kUs, &r, 1, i);
        s.at(3 * kUs + i, &r, 2, i);
    }
    // An event scheduled at the current instant from inside an event runs
    // after the ones already waiting for that instant.
    r.then = [&](uint32_t tag) {
        if (tag == 1 && r.fired.back().arg == 0)
            s.at(s.now(), &r, 3, 0);
    };
    s.runUntil(10 * kUs);
    std::vector<uint64_t> sameInstant;
    for (const auto& f : r.fired)
        if (f.time == 7 * kUs && f.tag != 2)
            sameInstant.push_back(f.tag == 3 ? 1000 : f.arg);
    ASSERT_EQ(sameInstant.size(), 201u);
    for (uint64_t i = 0; i < 200; ++i)
        EXPECT_EQ(sameInstant[i], i);
    EXPECT_EQ(sameInstant.back(), 1000u);
}

TEST(SimScheduler, RunUntilIncludesTheLimitAndLeavesLaterEvents)
{
    sim::Scheduler s;
    Recorder r(s);
    s.at(10 * kUs, &r, 1);
    s.at(10 * kUs + 1, &r, 2);
    s.runUntil(10 * kUs);
    EXPECT_EQ(r.fired, (std::vector<Fired>{{10 * kUs, 1, 0}}));
    EXPECT_EQ(s.now(), 10 * kUs);
    EXPECT_EQ(s.pendingEvents(), 1u);
    // Scheduling in the past means now; after() counts from now.
    s.at(1 * kUs, &r, 3);
    s.after(5, &r, 4);
    s.runUntil(20 * kUs);
    EXPECT_EQ(r.fired, (std::vector<Fired>{{10 * kUs, 1, 0}, {10 * kUs, 3, 0}, {10 * kUs + 1, 2, 0}, {10 * kUs + 5, 4, 0}}));
    // A run to an earlier time than now changes nothing.
    s.runUntil(5 * kUs);
    EXPECT_EQ(s.now(), 20 * kUs);
}

TEST(SimScheduler, RunUntilAConditionStopsAtTheEventThatMadeItTrue)
{
    sim::Scheduler s;
    Recorder r(s);
    int counter = 0;
    r.then = [&](uint32_t) { ++counter; };
    for (int i = 1; i <= 10; ++i)
        s.at(static_cast<Time>(i) * kUs, &r, static_cast<uint32_t>(i));

    EXPECT_TRUE(s.runUntil(100 * kUs, [&] { return counter == 3; }));
    EXPECT_EQ(s.now(), 3 * kUs) << "the clock stays at the event that made the condition true";
    EXPECT_EQ(r.fired.size(), 3u);

    // Already true: nothing runs.
    EXPECT_TRUE(s.runUntil(100 * kUs, [&] { return counter >= 3; }));
    EXPECT_EQ(r.fired.size(), 3u);
    EXPECT_EQ(s.now(), 3 * kUs);

    // Never true within the limit: every event up to it runs, the clock
    // ends at the limit and the answer is false.
    EXPECT_FALSE(s.runUntil(6 * kUs + 500, [&] { return counter == 100; }));
    EXPECT_EQ(r.fired.size(), 6u);
    EXPECT_EQ(s.now(), 6 * kUs + 500);
}

TEST(SimScheduler, TheHookRunsAfterEveryEvent)
{
    sim::Scheduler s;
    Recorder r(s);
    std::vector<size_t> seenAfter;
    s.setAfterEvent([&] { seenAfter.push_back(r.fired.size()); });
    s.at(1, &r, 1);
    s.at(1, &r, 2);
    s.at(2, &r, 3);
    s.runUntil(10);
    EXPECT_EQ(seenAfter, (std::vector<size_t>{1, 2, 3}));
}

} // namespace
