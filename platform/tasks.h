// The kernel's tasks, counting semaphores and sleeping, as the drivers and
// the kernel's services call them.
//
// Priorities run from 0 to 255; a larger number is more urgent. One task
// runs at a time; the scheduler switches only when the running task blocks
// (a semaphore wait, a sleep, its end) or makes a more urgent task ready
// (a release, a start). Among ready tasks of one priority the one that has
// waited longest runs first.
#pragma once

#include "platform/integrity.h"

struct ObjectStruct;
typedef ObjectStruct* Object;
typedef Object Task;
typedef Object Semaphore;

typedef void (*ANSICTaskEntry)(void);

// Error numbers of the task services.
enum : Error {
    InvalidObject = 0x110,   // null, closed, or an object of another kind
    OutOfObjects = 0x111,    // no task or semaphore can be created now
    TaskAlreadyRunning = 0x112,
    ObjectClosedWhileWaiting = 0x113,
    WaitWouldNeverEnd = 0x114, // nothing left that could end the wait
};

// Task states answered by GetTaskStatus.
enum : Value {
    StatusHalted = 0,    // created, not yet run
    StatusRunning = 1,   // running or ready to run
    StatusBlocked = 2,   // waiting on a semaphore, a task or the clock
    StatusException = 3, // stopped by an exception; the value is its code
    StatusExited = 5,    // returned or called Exit; the value is its exit status
};

// Creates a halted task that will run entry() on a stack of stackSize bytes.
Error CreateANSICTask(Value priority, ANSICTaskEntry entry, Value stackSize, const char* name, Task* task);
// Starts a halted task.
Error RunTask(Task task);
// The calling task (the kernel's initial task outside any created task).
Task CurrentTask(void);
Error GetTaskIdentification(Task task, Address* identification);
Error SetTaskIdentification(Task task, Address identification);
Error GetPriorityAndWeight(Task task, Value* priority, Value* weight);
Error GetTaskStatus(Task task, Value* status, Value* value);
// Blocks the caller until the task has exited or stopped on an exception.
Error WaitForTaskEnd(Task task);
// Ends the calling task with the exit status.
[[noreturn]] void Exit(Value status);
// Stops the task (when it still runs) and frees it; a task may close itself.
Error CloseANSICTask(Task task);

Error CreateSemaphore(Value initialCount, Semaphore* semaphore);
// Takes one count, blocking while the count is 0.
Error WaitForSemaphore(Semaphore semaphore);
// Gives one count, or passes it straight to the most urgent waiting task.
Error ReleaseSemaphore(Semaphore semaphore);

// Frees a semaphore; its waiting tasks get ObjectClosedWhileWaiting. Tasks
// end through CloseANSICTask (Close answers InvalidObject for them).
Error Close(Object object);

// Blocks the calling task for at least the given time. On the host the
// declaration is a C++ overload apart from the C library's usleep, so the
// host's own stays untouched.
#if defined(BOARD_TARGET)
extern "C" int usleep(unsigned int microseconds);
#else
int usleep(unsigned long microseconds);
#endif
