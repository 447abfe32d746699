// Host task scheduler: the kernel's tasks and counting semaphores on the one
// simulated processor.
//
// Every created task is a host thread; a token (g_current) says which one
// holds the processor, and every other thread waits on its own condition
// variable until the token comes to it. The thread that is no created task
// plays the kernel's initial task and the world outside the board: it hands
// the processor to the ready tasks whenever the simulation calls
// runReadyTasks(), and gets it back once every task is blocked.
//
// Simplifications: a task's stack is the host thread's own (the requested
// size is kept, not enforced); a release from an interrupt handler makes the
// woken task ready but does not preempt the interrupted task, which keeps the
// processor until it blocks; the time a task's code takes between blocking
// calls is whatever the simulated bus charges for its register accesses.
#include "platform/host.h"
#include "platform/host_internal.h"
#include "platform/host_tasks.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct ObjectStruct {
    enum class Kind { Task, Semaphore, Closed };
    Kind kind;
    explicit ObjectStruct(Kind k) : kind(k) {}
};

namespace {

using Lock = std::unique_lock<std::mutex>;

constexpr unsigned kMaxLiveTasks = 64;
constexpr unsigned kMaxLiveSemaphores = 256;
constexpr Value kHighestPriority = 255;
// How long the initial task lets simulated time pass waiting for a count or
// a task's end before it judges that nothing will come.
constexpr uint64_t kInitialTaskWaitLimitNs = 60ull * 1000 * 1000 * 1000;

enum class State { Halted, Ready, Running, Waiting, Sleeping, Ended };

struct TaskRecord;

struct SemaphoreRecord : ObjectStruct {
    SemaphoreRecord(Value initial) : ObjectStruct(Kind::Semaphore), count(initial) {}
    Value count;
    std::deque<TaskRecord*> waiters; // most urgent first, then first come
};

struct TaskRecord : ObjectStruct {
    TaskRecord() : ObjectStruct(Kind::Task) {}
    std::string name;
    Value priority = kHighestPriority;
    Value weight = 1;
    ANSICTaskEntry entry = nullptr;
    Value stackSize = 0;
    Address identification = 0;
    State state = State::Halted;
    Value endStatus = StatusExited;
    Value endValue = 0;
    uint64_t wakeTime = 0;
    long long readyOrder = 0;
    TaskRecord* awaitedTask = nullptr; // in WaitForTaskEnd
    Error waitResult = Success;
    bool killed = false;
    TaskRecord* handBackTo = nullptr; // who gets the processor when it dies
    bool finished = false;            // the thread has given the processor back for good
    std::condition_variable turn;
    std::thread thread;
};

// Thrown inside a task's thread to unwind it: at its Exit, when it is
// closed, when the board is reset.
struct TaskExitSignal {
    Value status;
};
struct TaskKilledSignal {};

std::mutex g_mutex;
TaskRecord g_initial;
TaskRecord* g_current = &g_initial;
std::deque<std::unique_ptr<TaskRecord>> g_tasks;
std::deque<std::unique_ptr<SemaphoreRecord>> g_semaphores;
long long g_backOrder = 0;
long long g_frontOrder = 0;
platform::TaskClock* g_clock = nullptr;
bool g_stopping = false;
platform::TaskStatistics g_statistics;
unsigned g_failTaskCreations = 0;
unsigned g_failSemaphoreCreations = 0;

thread_local TaskRecord* t_self = nullptr;

TaskRecord* self() { return t_self != nullptr ? t_self : &g_initial; }
bool isInitial(const TaskRecord* task) { return task == &g_initial; }

uint64_t now() { return g_clock != nullptr ? g_clock->now() : 0; }

void requestWake(uint64_t t)
{
    if (g_clock != nullptr)
        g_clock->wakeAt(t);
}

TaskRecord* asTask(Object object)
{
    if (object == nullptr || object->kind != ObjectStruct::Kind::Task)
        return nullptr;
    return static_cast<TaskRecord*>(object);
}

SemaphoreRecord* asSemaphore(Object object)
{
    if (object == nullptr || object->kind != ObjectStruct::Kind::Semaphore)
        return nullptr;
    return static_cast<SemaphoreRecord*>(object);
}

void makeReady(TaskRecord* task, bool aheadOfItsPriority = false)
{
    task->state = State::Ready;
    task->readyOrder = aheadOfItsPriority ? --g_frontOrder : ++g_backOrder;
}

TaskRecord* mostUrgentReady()
{
    TaskRecord* best = nullptr;
    for (auto& task : g_tasks) {
        if (task->state != State::Ready || task->finished)
            continue;
        if (best == nullptr || task->priority > best->priority ||
            (task->priority == best->priority && task->readyOrder < best->readyOrder))
            best = task.get();
    }
    return best;
}

void wakeDueSleepers()
{
    uint64_t t = now();
    for (auto& task : g_tasks)
        if (task->state == State::Sleeping && task->wakeTime <= t)
            makeReady(task.get());
}

// Gives the processor to `next` and waits until it comes back to the caller.
void handOver(Lock& lock, TaskRecord* next)
{
    TaskRecord* me = self();
    if (next == me) {
        me->state = State::Running;
        return;
    }
    g_current = next;
    if (!isInitial(next))
        next->state = State::Running;
    ++g_statistics.switches;
    next->turn.notify_one();
    me->turn.wait(lock, [me] { return g_current == me; });
    if (!isInitial(me) && me->killed)
        throw TaskKilledSignal{};
    me->state = State::Running;
}

// The calling task has marked itself waiting or sleeping: run whoever is
// next, or give the processor back to the initial task.
void block(Lock& lock)
{
    TaskRecord* next = g_stopping ? nullptr : mostUrgentReady();
    handOver(lock, next != nullptr ? next : &g_initial);
}

// A task has become ready through the caller: a task caller that is less
// urgent gives way at once; otherwise the new task runs at the next chance.
void afterMadeReady(Lock& lock, TaskRecord* woken)
{
    TaskRecord* me = self();
    if (!isInitial(me) && !platform::inInterrupt() && woken->priority > me->priority) {
        makeReady(me, true);
        handOver(lock, woken);
        return;
    }
    requestWake(now());
}

void finishTask(Lock& lock, TaskRecord* task, Value status, Value value)
{
    (void)lock;
    task->state = State::Ended;
    task->endStatus = status;
    task->endValue = value;
    for (auto& other : g_tasks) {
        if (other->state == State::Waiting && other->awaitedTask == task) {
            other->awaitedTask = nullptr;
            other->waitResult = Success;
            makeReady(other.get());
        }
    }
    TaskRecord* next = task->handBackTo;
    if (next == nullptr)
        next = g_stopping ? nullptr : mostUrgentReady();
    if (next == nullptr)
        next = &g_initial;
    task->finished = true;
    g_current = next;
    ++g_statistics.switches;
    next->turn.notify_one();
}

void taskMain(TaskRecord* task)
{
    t_self = task;
    Lock lock(g_mutex);
    task->turn.wait(lock, [task] { return g_current == task; });
    Value status = StatusExited;
    Value value = 0;
    if (!task->killed) {
        task->state = State::Running;
        lock.unlock();
        try {
            task->entry();
        } catch (const TaskExitSignal& exit) {
            value = exit.status;
        } catch (const TaskKilledSignal&) {
        } catch (const platform::KernelPanic& panic) {
            status = StatusException;
            value = panic.code();
        } catch (...) {
            status = StatusException;
        }
        lock.lock();
    }
    finishTask(lock, task, status, value);
}

// Stops a task that has not finished: it unwinds in its own thread and gives
// the processor straight back to the caller.
void stopTask(Lock& lock, TaskRecord* task)
{
    if (!task->finished) {
        task->killed = true;
        task->handBackTo = self();
        handOver(lock, task);
    }
    if (task->thread.joinable())
        task->thread.join();
}

// The initial task waits for `done` while simulated time passes.
Error waitAsInitialTask(Lock& lock, const std::function<bool()>& done)
{
    if (done())
        return Success;
    if (g_clock == nullptr)
        return WaitWouldNeverEnd;
    platform::TaskClock* clock = g_clock;
    uint64_t limit = clock->now() + kInitialTaskWaitLimitNs;
    lock.unlock();
    bool ended = clock->runUntil(limit, [&lock, &done] {
        lock.lock();
        bool result = done();
        lock.unlock();
        return result;
    });
    lock.lock();
    return ended ? Error{Success} : Error{WaitWouldNeverEnd};
}

unsigned liveSemaphores()
{
    unsigned n = 0;
    for (auto& semaphore : g_semaphores)
        if (semaphore->kind == ObjectStruct::Kind::Semaphore)
            ++n;
    return n;
}

} // namespace

// ---------------------------------------------------------------------------
// Tasks

Error CreateANSICTask(Value priority, ANSICTaskEntry entry, Value stackSize, const char* name, Task* task)
{
    if (entry == nullptr || task == nullptr || priority > kHighestPriority)
        return IllegalParameter;
    Lock lock(g_mutex);
    if (g_failTaskCreations > 0) {
        --g_failTaskCreations;
        return OutOfObjects;
    }
    if (g_statistics.live >= kMaxLiveTasks)
        return OutOfObjects;
    auto record = std::make_unique<TaskRecord>();
    record->name = name != nullptr ? name : "";
    record->priority = priority;
    record->entry = entry;
    record->stackSize = stackSize;
    TaskRecord* raw = record.get();
    raw->thread = std::thread(taskMain, raw);
    g_tasks.push_back(std::move(record));
    ++g_statistics.created;
    ++g_statistics.live;
    *task = raw;
    return Success;
}

Error RunTask(Task task)
{
    Lock lock(g_mutex);
    TaskRecord* record = asTask(task);
    if (record == nullptr || isInitial(record))
        return InvalidObject;
    if (record->state != State::Halted)
        return TaskAlreadyRunning;
    makeReady(record);
    afterMadeReady(lock, record);
    return Success;
}

Task CurrentTask(void) { return self(); }

Error GetTaskIdentification(Task task, Address* identification)
{
    Lock lock(g_mutex);
    TaskRecord* record = asTask(task);
    if (record == nullptr || identification == nullptr)
        return record == nullptr ? Error{InvalidObject} : Error{IllegalParameter};
    *identification = record->identification;
    return Success;
}

Error SetTaskIdentification(Task task, Address identification)
{
    Lock lock(g_mutex);
    TaskRecord* record = asTask(task);
    if (record == nullptr)
        return InvalidObject;
    record->identification = identification;
    return Success;
}

Error GetPriorityAndWeight(Task task, Value* priority, Value* weight)
{
    Lock lock(g_mutex);
    TaskRecord* record = asTask(task);
    if (record == nullptr)
        return InvalidObject;
    if (priority != nullptr)
        *priority = record->priority;
    if (weight != nullptr)
        *weight = record->weight;
    return Success;
}

Error GetTaskStatus(Task task, Value* status, Value* value)
{
    Lock lock(g_mutex);
    TaskRecord* record = asTask(task);
    if (record == nullptr)
        return InvalidObject;
    Value s = StatusRunning;
    Value v = 0;
    switch (record->state) {
    case State::Halted:
        s = StatusHalted;
        break;
    case State::Ready:
    case State::Running:
        s = StatusRunning;
        break;
    case State::Waiting:
    case State::Sleeping:
        s = StatusBlocked;
        break;
    case State::Ended:
        s = record->endStatus;
        v = record->endValue;
        break;
    }
    if (status != nullptr)
        *status = s;
    if (value != nullptr)
        *value = v;
    return Success;
}

Error WaitForTaskEnd(Task task)
{
    Lock lock(g_mutex);
    TaskRecord* record = asTask(task);
    TaskRecord* me = self();
    if (record == nullptr || isInitial(record))
        return InvalidObject;
    if (record == me)
        return WaitWouldNeverEnd;
    if (record->state == State::Ended)
        return Success;
    if (isInitial(me))
        return waitAsInitialTask(lock, [record] { return record->state == State::Ended; });
    me->state = State::Waiting;
    me->awaitedTask = record;
    block(lock);
    return me->waitResult;
}

void Exit(Value status)
{
    if (isInitial(self()))
        throw platform::InitialTaskExit(status);
    throw TaskExitSignal{status};
}

Error CloseANSICTask(Task task)
{
    Lock lock(g_mutex);
    TaskRecord* record = asTask(task);
    if (record == nullptr || isInitial(record))
        return InvalidObject;
    record->kind = ObjectStruct::Kind::Closed;
    --g_statistics.live;
    if (record == self()) {
        // The task closes itself: it ends here; its thread is joined at the
        // next reset.
        lock.unlock();
        throw TaskKilledSignal{};
    }
    stopTask(lock, record);
    return Success;
}

// ---------------------------------------------------------------------------
// Semaphores

Error CreateSemaphore(Value initialCount, Semaphore* semaphore)
{
    if (semaphore == nullptr)
        return IllegalParameter;
    Lock lock(g_mutex);
    if (g_failSemaphoreCreations > 0) {
        --g_failSemaphoreCreations;
        return OutOfObjects;
    }
    if (liveSemaphores() >= kMaxLiveSemaphores)
        return OutOfObjects;
    g_semaphores.push_back(std::make_unique<SemaphoreRecord>(initialCount));
    *semaphore = g_semaphores.back().get();
    return Success;
}

Error WaitForSemaphore(Semaphore semaphore)
{
    Lock lock(g_mutex);
    SemaphoreRecord* record = asSemaphore(semaphore);
    if (record == nullptr)
        return InvalidObject;
    if (record->count > 0) {
        --record->count;
        return Success;
    }
    TaskRecord* me = self();
    if (isInitial(me)) {
        Error answer = waitAsInitialTask(
            lock, [record] { return record->kind != ObjectStruct::Kind::Semaphore || record->count > 0; });
        if (answer != Success)
            return answer;
        if (record->kind != ObjectStruct::Kind::Semaphore)
            return ObjectClosedWhileWaiting;
        --record->count;
        return Success;
    }
    auto place = record->waiters.begin();
    while (place != record->waiters.end() && (*place)->priority >= me->priority)
        ++place;
    record->waiters.insert(place, me);
    me->state = State::Waiting;
    block(lock);
    return me->waitResult;
}

Error ReleaseSemaphore(Semaphore semaphore)
{
    Lock lock(g_mutex);
    SemaphoreRecord* record = asSemaphore(semaphore);
    if (record == nullptr)
        return InvalidObject;
    if (record->waiters.empty()) {
        if (record->count == 0xFFFFFFFFu)
            return IllegalParameter;
        ++record->count;
        return Success;
    }
    TaskRecord* woken = record->waiters.front();
    record->waiters.pop_front();
    woken->waitResult = Success;
    makeReady(woken);
    afterMadeReady(lock, woken);
    return Success;
}

Error Close(Object object)
{
    Lock lock(g_mutex);
    SemaphoreRecord* record = asSemaphore(object);
    if (record == nullptr)
        return InvalidObject;
    record->kind = ObjectStruct::Kind::Closed;
    for (TaskRecord* waiter : record->waiters) {
        waiter->waitResult = ObjectClosedWhileWaiting;
        makeReady(waiter);
    }
    bool wokeAny = !record->waiters.empty();
    record->waiters.clear();
    if (wokeAny)
        requestWake(now());
    return Success;
}

// ---------------------------------------------------------------------------
// Sleeping

int usleep(unsigned long microseconds)
{
    Lock lock(g_mutex);
    uint64_t until = now() + static_cast<uint64_t>(microseconds) * 1000u;
    TaskRecord* me = self();
    if (isInitial(me)) {
        if (g_clock == nullptr)
            return 0;
        platform::TaskClock* clock = g_clock;
        lock.unlock();
        clock->runUntil(until, [] { return false; });
        return 0;
    }
    me->state = State::Sleeping;
    me->wakeTime = until;
    requestWake(until);
    block(lock);
    return 0;
}

// ---------------------------------------------------------------------------
// Host control

namespace platform {

InitialTaskExit::InitialTaskExit(Value status)
    : std::runtime_error("initial task exit " + std::to_string(status)), status_(status)
{
}

void setTaskClock(TaskClock* clock)
{
    Lock lock(g_mutex);
    g_clock = clock;
}

bool initialTaskHoldsProcessor() { return t_self == nullptr; }

void runReadyTasks()
{
    Lock lock(g_mutex);
    if (g_stopping)
        return;
    wakeDueSleepers();
    TaskRecord* me = self();
    if (isInitial(me)) {
        while (TaskRecord* next = mostUrgentReady()) {
            handOver(lock, next);
            wakeDueSleepers();
        }
        return;
    }
    // Simulated time passed inside a task's own register access: a more
    // urgent task whose time has come takes over.
    TaskRecord* next = mostUrgentReady();
    if (next != nullptr && next->priority > me->priority) {
        makeReady(me, true);
        handOver(lock, next);
    }
}

void resetTasks()
{
    if (t_self != nullptr) {
        std::fprintf(stderr, "tasks: reset from inside a task\n");
        std::abort();
    }
    Lock lock(g_mutex);
    g_stopping = true;
    for (auto& task : g_tasks)
        stopTask(lock, task.get());
    g_tasks.clear();
    g_semaphores.clear();
    g_current = &g_initial;
    g_initial.identification = 0;
    g_initial.state = State::Running;
    g_backOrder = g_frontOrder = 0;
    g_statistics = TaskStatistics{};
    g_failTaskCreations = g_failSemaphoreCreations = 0;
    g_stopping = false;
}

TaskStatistics taskStatistics()
{
    Lock lock(g_mutex);
    return g_statistics;
}

void failTaskCreations(unsigned count)
{
    Lock lock(g_mutex);
    g_failTaskCreations = count;
}

void failSemaphoreCreations(unsigned count)
{
    Lock lock(g_mutex);
    g_failSemaphoreCreations = count;
}

} // namespace platform

namespace platform::detail {
void resetTasks() { platform::resetTasks(); }
} // namespace platform::detail
