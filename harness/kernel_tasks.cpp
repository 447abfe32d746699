#include "harness/kernel_tasks.h"

#include "platform/host_tasks.h"

#include <memory>

namespace harness {

namespace {

class SchedulerTaskClock : public platform::TaskClock, public sim::EventTarget {
public:
    explicit SchedulerTaskClock(sim::Scheduler& scheduler) : scheduler_(scheduler) {}

    uint64_t now() override { return scheduler_.now(); }
    void wakeAt(uint64_t t) override { scheduler_.at(t, this, 0); }
    bool runUntil(uint64_t t, const std::function<bool()>& done) override { return scheduler_.runUntil(t, done); }
    void onEvent(uint32_t, uint64_t) override { platform::runReadyTasks(); }

private:
    sim::Scheduler& scheduler_;
};

std::unique_ptr<SchedulerTaskClock> g_clock;

} // namespace

void attachKernelTasks(sim::Scheduler& scheduler)
{
    g_clock = std::make_unique<SchedulerTaskClock>(scheduler);
    platform::setTaskClock(g_clock.get());
}

void detachKernelTasks()
{
    platform::resetTasks();
    platform::setTaskClock(nullptr);
    g_clock.reset();
}

} // namespace harness
