// The kernel's tasks and semaphores on the simulated board's one processor:
// who runs when, what simulated time passes, and how tasks end.
#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "harness/settings.h"
#include "harness/simulated_board.h"
#include "platform/host_tasks.h"
#include "platform/tasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sim::kMs;
using sim::kUs;

// What the test tasks see; entries are plain functions, as the kernel's are.
struct World {
    harness::SimulatedBoard* board = nullptr;
    std::vector<std::string> log;
    Semaphore semaphore = nullptr;
    Semaphore second = nullptr;
    Task peer = nullptr;
    Error lastError = Success;
    std::vector<sim::Time> times;
};
World g_world;

void note(const std::string& what) { g_world.log.push_back(what); }
sim::Time simNow() { return g_world.board->now(); }

class Tasks : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_world = World{};
        g_world.board = &board;
    }
    void TearDown() override { g_world.board = nullptr; }

    Task start(Value priority, ANSICTaskEntry entry, const char* name)
    {
        Task task = nullptr;
        EXPECT_EQ(CreateANSICTask(priority, entry, 0x4000, name, &task), Success);
        EXPECT_EQ(RunTask(task), Success);
        return task;
    }

    harness::SimulatedBoard board;
};

std::string currentName()
{
    Value priority = 0;
    GetPriorityAndWeight(CurrentTask(), &priority, nullptr);
    return std::to_string(priority);
}

void logThenSleep()
{
    for (int i = 0; i < 2; ++i) {
        note(currentName() + ":" + std::to_string(i));
        usleep(1000ul);
    }
}

TEST_F(Tasks, RunOnlyWhileTimePassesMostUrgentFirstThenInOrderOfStart)
{
    start(10, logThenSleep, "low");
    start(50, logThenSleep, "highA");
    Task b = start(50, logThenSleep, "highB");
    EXPECT_TRUE(g_world.log.empty()) << "created tasks wait until the initial task lets time pass";
    Value status = 99;
    ASSERT_EQ(GetTaskStatus(b, &status, nullptr), Success);
    EXPECT_EQ(status, StatusRunning);

    board.runFor(0);
    std::vector<std::string> first{"50:0", "50:0", "10:0"};
    EXPECT_EQ(g_world.log, first);
    board.runFor(999 * kUs);
    EXPECT_EQ(g_world.log.size(), 3u) << "usleep(1000) sleeps the whole millisecond";
    board.runFor(1 * kUs);
    EXPECT_EQ(g_world.log.size(), 6u);
    ASSERT_EQ(GetTaskStatus(b, &status, nullptr), Success);
    EXPECT_EQ(status, StatusBlocked);
    board.runFor(1 * kMs);
    ASSERT_EQ(GetTaskStatus(b, &status, nullptr), Success);
    EXPECT_EQ(status, StatusExited);
    EXPECT_EQ(platform::taskStatistics().live, 3u);
}

void sleepAndStamp()
{
    g_world.times.push_back(simNow());
    usleep(10000ul);
    g_world.times.push_back(simNow());
    usleep(0ul);
    g_world.times.push_back(simNow());
}

TEST_F(Tasks, UsleepIsSimulatedTime)
{
    board.runFor(5 * kUs);
    sim::Time started = board.now();
    start(10, sleepAndStamp, "sleeper");
    board.runFor(50 * kMs);
    ASSERT_EQ(g_world.times.size(), 3u);
    EXPECT_EQ(g_world.times[0], started);
    EXPECT_EQ(g_world.times[1], started + 10 * kMs);
    EXPECT_EQ(g_world.times[2], g_world.times[1]);

    // The initial task's own usleep lets the simulation run for that long.
    sim::Time before = board.now();
    usleep(2500ul);
    EXPECT_EQ(board.now(), before + 2500 * kUs);
}

void takeFourCounts()
{
    for (int i = 0; i < 4; ++i) {
        g_world.lastError = WaitForSemaphore(g_world.semaphore);
        if (g_world.lastError != Success)
            return;
        note("took " + std::to_string(i));
    }
}

TEST_F(Tasks, CountingSemaphoreKeepsEveryRelease)
{
    ASSERT_EQ(CreateSemaphore(0, &g_world.semaphore), Success);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(ReleaseSemaphore(g_world.semaphore), Success);
    start(10, takeFourCounts, "taker");
    board.runFor(1 * kMs);
    EXPECT_EQ(g_world.log.size(), 3u) << "three counts taken without blocking, the fourth waits";
    ASSERT_EQ(ReleaseSemaphore(g_world.semaphore), Success);
    EXPECT_EQ(g_world.log.size(), 3u) << "the woken task runs once time passes";
    board.runFor(0);
    EXPECT_EQ(g_world.log.size(), 4u);
    EXPECT_EQ(g_world.lastError, Success);

    // The initial task takes counts too; with none there it waits in
    // simulated time for as long as nothing can give one.
    ASSERT_EQ(ReleaseSemaphore(g_world.semaphore), Success);
    EXPECT_EQ(WaitForSemaphore(g_world.semaphore), Success);
    EXPECT_EQ(WaitForSemaphore(g_world.semaphore), WaitWouldNeverEnd);
}

void urgentWaiter()
{
    note("urgent waits");
    WaitForSemaphore(g_world.semaphore);
    note("urgent woken");
}

void lowReleaser()
{
    note("low releases");
    ReleaseSemaphore(g_world.semaphore);
    note("low goes on");
}

TEST_F(Tasks, ReleaseToAMoreUrgentTaskGivesWayAtOnce)
{
    ASSERT_EQ(CreateSemaphore(0, &g_world.semaphore), Success);
    start(60, urgentWaiter, "urgent");
    start(10, lowReleaser, "low");
    board.runFor(0);
    std::vector<std::string> expected{"urgent waits", "low releases", "urgent woken", "low goes on"};
    EXPECT_EQ(g_world.log, expected);
}

void lessUrgentWaiter()
{
    WaitForSemaphore(g_world.semaphore);
    note("waiter woken");
}

void moreUrgentReleaser()
{
    ReleaseSemaphore(g_world.semaphore);
    note("releaser goes on");
    usleep(1ul);
    note("releaser back");
}

TEST_F(Tasks, ReleaseToALessUrgentTaskRunsItWhenTheReleaserBlocks)
{
    ASSERT_EQ(CreateSemaphore(0, &g_world.semaphore), Success);
    start(10, lessUrgentWaiter, "waiter");
    board.runFor(0);
    start(60, moreUrgentReleaser, "releaser");
    board.runFor(1 * kMs);
    std::vector<std::string> expected{"releaser goes on", "waiter woken", "releaser back"};
    EXPECT_EQ(g_world.log, expected);
}

void identifySelf()
{
    Task me = CurrentTask();
    Address id = 1;
    g_world.lastError = GetTaskIdentification(me, &id);
    note(me == g_world.peer ? "self" : "other");
    note(std::to_string(id));
    Exit(static_cast<Value>(id) + 1);
}

TEST_F(Tasks, IdentificationAndExitStatus)
{
    Task task = nullptr;
    ASSERT_EQ(CreateANSICTask(20, identifySelf, 0x4000, "ident", &task), Success);
    g_world.peer = task;
    ASSERT_EQ(SetTaskIdentification(task, 41), Success);
    Value priority = 0, weight = 0;
    ASSERT_EQ(GetPriorityAndWeight(task, &priority, &weight), Success);
    EXPECT_EQ(priority, 20u);
    Value status = 99;
    ASSERT_EQ(GetTaskStatus(task, &status, nullptr), Success);
    EXPECT_EQ(status, StatusHalted);
    ASSERT_EQ(RunTask(task), Success);
    EXPECT_EQ(RunTask(task), TaskAlreadyRunning);

    EXPECT_EQ(WaitForTaskEnd(task), Success) << "the initial task waits in simulated time";
    std::vector<std::string> expected{"self", "41"};
    EXPECT_EQ(g_world.log, expected);
    EXPECT_EQ(g_world.lastError, Success);
    Value value = 0;
    ASSERT_EQ(GetTaskStatus(task, &status, &value), Success);
    EXPECT_EQ(status, StatusExited);
    EXPECT_EQ(value, 42u);

    EXPECT_NE(CurrentTask(), nullptr) << "the initial task is a task too";
    EXPECT_NE(CurrentTask(), task);
    try {
        Exit(7);
        ADD_FAILURE() << "Exit returned";
    } catch (const platform::InitialTaskExit& exit) {
        EXPECT_EQ(exit.status(), 7u);
    }
}

void waitForPeerThenNote()
{
    g_world.lastError = WaitForTaskEnd(g_world.peer);
    note("peer ended");
}

void sleepLong()
{
    usleep(5000ul);
    note("long sleeper done");
}

void blockForever()
{
    note("blocking");
    WaitForSemaphore(g_world.second);
    note("never");
}

TEST_F(Tasks, ATaskWaitsForAnotherOnesEnd)
{
    g_world.peer = start(10, sleepLong, "long");
    start(30, waitForPeerThenNote, "waiter");
    board.runFor(4 * kMs);
    EXPECT_TRUE(g_world.log.empty());
    board.runFor(1 * kMs);
    std::vector<std::string> expected{"long sleeper done", "peer ended"};
    EXPECT_EQ(g_world.log, expected);
    EXPECT_EQ(g_world.lastError, Success);
}

TEST_F(Tasks, ClosingStopsTasksAndWakesWaitersOfAClosedSemaphore)
{
    ASSERT_EQ(CreateSemaphore(0, &g_world.second), Success);
    Task blocked = start(10, blockForever, "blocked");
    board.runFor(1 * kMs);
    ASSERT_EQ(CloseANSICTask(blocked), Success);
    ASSERT_EQ(ReleaseSemaphore(g_world.second), Success);
    board.runFor(1 * kMs);
    std::vector<std::string> expected{"blocking"};
    EXPECT_EQ(g_world.log, expected) << "a closed task never runs again";
    EXPECT_EQ(GetTaskStatus(blocked, nullptr, nullptr), InvalidObject);
    EXPECT_EQ(CloseANSICTask(blocked), InvalidObject);

    // A never-started task closes too.
    Task halted = nullptr;
    ASSERT_EQ(CreateANSICTask(10, blockForever, 0x4000, "halted", &halted), Success);
    EXPECT_EQ(CloseANSICTask(halted), Success);
    EXPECT_EQ(platform::taskStatistics().live, 0u);

    // Closing a semaphore ends its waiters' waits with an error.
    ASSERT_EQ(CreateSemaphore(0, &g_world.semaphore), Success);
    start(10, takeFourCounts, "taker");
    board.runFor(1 * kMs);
    EXPECT_EQ(Close(g_world.semaphore), Success);
    board.runFor(1 * kMs);
    EXPECT_EQ(g_world.lastError, ObjectClosedWhileWaiting);
    EXPECT_EQ(ReleaseSemaphore(g_world.semaphore), InvalidObject);
    EXPECT_EQ(Close(g_world.semaphore), InvalidObject);
}

void closeSelf()
{
    note("closing myself");
    CloseANSICTask(CurrentTask());
    note("after close");
}

TEST_F(Tasks, ATaskClosesItself)
{
    start(10, closeSelf, "selfcloser");
    board.runFor(1 * kMs);
    std::vector<std::string> expected{"closing myself"};
    EXPECT_EQ(g_world.log, expected);
    EXPECT_EQ(platform::taskStatistics().live, 0u);
}

TEST_F(Tasks, CreationFailuresAndBadHandles)
{
    Task task = nullptr;
    platform::failTaskCreations(1);
    EXPECT_EQ(CreateANSICTask(10, blockForever, 0x4000, "t", &task), OutOfObjects);
    EXPECT_EQ(CreateANSICTask(10, blockForever, 0x4000, "t", &task), Success);
    EXPECT_EQ(CreateANSICTask(256, blockForever, 0x4000, "t", &task), IllegalParameter);
    EXPECT_EQ(CreateANSICTask(10, nullptr, 0x4000, "t", &task), IllegalParameter);
    Semaphore semaphore = nullptr;
    platform::failSemaphoreCreations(1);
    EXPECT_EQ(CreateSemaphore(0, &semaphore), OutOfObjects);
    ASSERT_EQ(CreateSemaphore(0, &semaphore), Success);
    EXPECT_EQ(RunTask(semaphore), InvalidObject);
    EXPECT_EQ(WaitForSemaphore(task), InvalidObject);
    EXPECT_EQ(Close(task), InvalidObject) << "tasks end through CloseANSICTask";
    EXPECT_EQ(RunTask(CurrentTask()), InvalidObject);
}

void panicInTask() { INTERRUPT_PanicHelper(0, 33); }

TEST_F(Tasks, APanicEndsTheTaskWithAnException)
{
    Task task = start(10, panicInTask, "panicker");
    board.runFor(1 * kMs);
    Value status = 0, value = 0;
    ASSERT_EQ(GetTaskStatus(task, &status, &value), Success);
    EXPECT_EQ(status, StatusException);
    EXPECT_EQ(value, 33u);
    EXPECT_NE(board.console().find("Kernel panic"), std::string::npos);
}

} // namespace

// A board that goes away takes its tasks with it, whatever they wait for.
TEST(TasksAcrossBoards, ANewBoardStartsWithNoTasks)
{
    {
        harness::SimulatedBoard board;
        g_world = World{};
        g_world.board = &board;
        ASSERT_EQ(CreateSemaphore(0, &g_world.second), Success);
        Task task = nullptr;
        ASSERT_EQ(CreateANSICTask(10, blockForever, 0x4000, "blocked", &task), Success);
        ASSERT_EQ(RunTask(task), Success);
        ASSERT_EQ(CreateANSICTask(10, sleepLong, 0x4000, "sleeping", &task), Success);
        ASSERT_EQ(RunTask(task), Success);
        board.runFor(1 * kMs);
        g_world.board = nullptr;
    }
    harness::SimulatedBoard board;
    EXPECT_EQ(platform::taskStatistics().live, 0u);
    EXPECT_EQ(platform::taskStatistics().created, 0u);
    std::vector<std::string> expected{"blocking"};
    EXPECT_EQ(g_world.log, expected);
}

// With code taking time, the initial task's register accesses let simulated
// time pass; a task made ready meanwhile still waits until the initial task
// waits.
TEST(TasksWithCpuTime, ACreatedTaskNeverRunsInsideTheInitialTasksRegisterAccesses)
{
    harness::BoardSettings settings;
    settings.timing = harness::CpuTiming::realistic();
    harness::SimulatedBoard board(settings);
    g_world = World{};
    g_world.board = &board;
    Task task = nullptr;
    ASSERT_EQ(CreateANSICTask(10, logThenSleep, 0x4000, "low", &task), Success);
    ASSERT_EQ(RunTask(task), Success);
    sim::Time before = board.now();
    for (int i = 0; i < 100; ++i)
        mmio::read32(at91::kPmcBase + 0x30);
    EXPECT_GT(board.now(), before) << "the accesses took time";
    EXPECT_TRUE(g_world.log.empty());
    board.runFor(1 * kUs);
    std::vector<std::string> expected{"10:0"};
    EXPECT_EQ(g_world.log, expected);
    g_world.board = nullptr;
}
