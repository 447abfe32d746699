#include "harness/kernel_tasks.h"

#include "platform/host_tasks.h"

#include <memory>
#include <set>

namespace harness {

namespace {

class SchedulerTaskClock : public platform::TaskClock, public sim::EventTarget {
public:
    SchedulerTaskClock(sim::Scheduler& scheduler, sim::Bus& bus) : scheduler_(scheduler), bus_(bus) {}

    uint64_t now() override { return scheduler_.now(); }
    void wakeAt(uint64_t t) override { schedule(t); }
    bool runUntil(uint64_t t, const std::function<bool()>& done) override { return scheduler_.runUntil(t, done); }
    void onEvent(uint32_t, uint64_t t) override
    {
        pending_.erase(t);
        if (bus_.spending() && platform::initialTaskHoldsProcessor()) {
            // Just after the stretch (an event at its very end would still
            // fall inside it).
            schedule(bus_.spendEnd() + 1);
            return;
        }
        platform::runReadyTasks();
    }

private:
    // One event per instant: runReadyTasks wakes every sleeper that is due,
    // so a second event at the same time would only repeat it (and while
    // the initial task spends a long stretch, every pending wake would hop
    // to its end one by one).
    void schedule(uint64_t t)
    {
        if (pending_.insert(t).second)
            scheduler_.at(t, this, 0, t);
    }

    sim::Scheduler& scheduler_;
    sim::Bus& bus_;
    std::set<uint64_t> pending_;
};

std::unique_ptr<SchedulerTaskClock> g_clock;

} // namespace

void attachKernelTasks(sim::Scheduler& scheduler, sim::Bus& bus)
{
    g_clock = std::make_unique<SchedulerTaskClock>(scheduler, bus);
    platform::setTaskClock(g_clock.get());
}

void detachKernelTasks()
{
    platform::resetTasks();
    platform::setTaskClock(nullptr);
    g_clock.reset();
}

} // namespace harness
