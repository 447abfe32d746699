// Host-only control of the task scheduler: how the simulated board gives the
// kernel's tasks their clock, and what tests read of the scheduler. Driver
// code never includes this header.
//
// Tasks are host threads, but only the one holding the simulated processor
// runs. The thread that is not a created task (a test, the tool: the board's
// outside world and the kernel's initial task) holds it between time steps:
// created tasks run only while that thread lets simulated time pass, at the
// simulated instant their clock event falls on, until every one of them is
// blocked again. So a task's code between two blocking calls takes no
// simulated time, as the outside world's own code does not.
#pragma once

#include "platform/tasks.h"

#include <cstdint>
#include <functional>
#include <stdexcept>

namespace platform {

// The simulated clock as the scheduler needs it (nanoseconds).
class TaskClock {
public:
    virtual uint64_t now() = 0;
    // Calls platform::runReadyTasks() from the simulation at time t.
    virtual void wakeAt(uint64_t t) = 0;
    // The initial task waits: lets simulated time pass until done() holds or
    // the time reaches t; answers done().
    virtual bool runUntil(uint64_t t, const std::function<bool()>& done) = 0;

protected:
    ~TaskClock() = default;
};

void setTaskClock(TaskClock* clock);

// Runs every task that is ready now (and every sleeper whose time has come)
// until all of them are blocked. The clock's wake-up event calls it.
void runReadyTasks();

// True when the calling thread is the initial task's (no created task
// holds the processor).
bool initialTaskHoldsProcessor();

// Raised by Exit() in the kernel's initial task: whoever plays that task
// (a test, the tool) sees the exit status.
class InitialTaskExit : public std::runtime_error {
public:
    explicit InitialTaskExit(Value status);
    Value status() const { return status_; }

private:
    Value status_;
};

// Stops and frees every created task and semaphore (a fresh boot).
void resetTasks();

struct TaskStatistics {
    unsigned long long switches = 0; // hand-overs of the processor between tasks
    unsigned created = 0;
    unsigned live = 0; // created and not yet closed
};
TaskStatistics taskStatistics();

// Failure injection: the next `count` creations of a task (or a semaphore)
// answer OutOfObjects.
void failTaskCreations(unsigned count);
void failSemaphoreCreations(unsigned count);

} // namespace platform
