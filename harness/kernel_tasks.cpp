#include "harness/kernel_tasks.h"

#include "platform/host_tasks.h"

#include <memory>

namespace harness {

namespace {

class SchedulerTaskClock : public platform::TaskClock, public sim::EventTarget {
public:
    SchedulerTaskClock(sim::Scheduler& scheduler, sim::Bus& bus) : scheduler_(scheduler), bus_(bus) {}

    uint64_t now() override { return scheduler_.now(); }
    void wakeAt(uint64_t t) override { scheduler_.at(t, this, 0); }
    bool runUntil(uint64_t t, const std::function<bool()>& done) override { return scheduler_.runUntil(t, done); }
    void onEvent(uint32_t, uint64_t) override
    {
        if (bus_.spending() && platform::initialTaskHoldsProcessor()) {
            // Just after the stretch (an event at its very end would still
            // fall inside it).
            scheduler_.at(bus_.spendEnd() + 1, this, 0);
            return;
        }
        platform::runReadyTasks();
    }

private:
    sim::Scheduler& scheduler_;
    sim::Bus& bus_;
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
