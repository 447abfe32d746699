#include "kernel/7731-kernel/pjfs_server/pjfs_server.h"

#include "platform/connections.h"
#include "platform/console.h"
#include "platform/flash_layer.h"
#include "platform/kernel_state.h"
#include "platform/klib.h"
#include "platform/pjfs.h"
#include "platform/resource_manager.h"
#include "platform/task_checks.h"
#include "platform/tasks.h"

#define printf console_printf

namespace {

// Start-up state: one word, written with plain stores by the starting task
// and read by the command task.
KERNEL_STATE volatile Value pjfs_state;
// The end of the control connection the service keeps, and the end
// registered as "PJFSConnection" (0 until created).
KERNEL_STATE Connection keptConnection;
KERNEL_STATE Connection registeredConnection;
// The first-start flag is 1 at start; kept here as its complement so that
// it starts at zero with the rest of the state.
KERNEL_STATE uint8_t firstStartDone;
// Set once the initial start (and its format, when it needed one) is over.
KERNEL_STATE volatile uint8_t initialStartDone;

constexpr Value kClientMemorySize = 294400;
KERNEL_STATE uint8_t clientMemory[kClientMemorySize];

constexpr Value kTransferFlags = 0x81;
constexpr unsigned kCommandLength = 16;
// Pause before a failed receive is retried, so that a receive that keeps
// failing does not hold the processor.
constexpr unsigned long kReceiveRetryMicroseconds = 10000;
constexpr unsigned long kStartPollMicroseconds = 10000;

const char* const stateTexts[] = {
    "PJFS_Uninitialized", "PJFS_Initializing", "PJFS_FormattingMedia",
    "PJFS_FormattingPJFS", "PJFS_Ready", "PJFS_Error",
};
constexpr Value kStateCount = sizeof stateTexts / sizeof stateTexts[0];

struct Command {
    const char* text;
    void (*handler)(void);
};
const Command commands[] = {
    {"PJFS_State?", PJFSInit_ReportState},
    {"PJFS_WLFSFormat", PJFSInit_FormatAndRun},
};

PJFS_Disk flashDisk = {"i", "FlashDisk1", &PJFS_WLFS2_Driver, 0, "WLFSDev0", {0, 0, 0, 0}};
PJFS_Disk* diskList[] = {&flashDisk, nullptr};

PJFS_Client client = {nullptr, {0, 0}, clientMemory, clientMemory + kClientMemorySize, {0, 0}, 100, 4};
PJFS_Client* clientList[] = {&client, nullptr};

PJFS_Volume volume = {"i", {0, 0}, 1, "vol0", 100, {0, 0}};
PJFS_Volume* volumeList[] = {&volume, nullptr};

char formatName[] = "pjfs_example_flash";
char formatNoPrompt[] = "-n";
char formatNoBadBlockScan[] = "-B-";
char formatAll[] = "-a";
char formatDevice[] = "WLFSDev0";
char* formatArguments[] = {formatName, formatNoPrompt, formatNoBadBlockScan, formatAll, formatDevice};
constexpr int kFormatArgumentCount = sizeof formatArguments / sizeof formatArguments[0];

// What the trampoline of PJFSInit_RunTaskAndWait calls.
struct TaskEntry {
    int (*entry)(int, char**);
    int argc;
    char** argv;
};

void runTaskTrampoline(void)
{
    Address identification = 0;
    CheckSuccess(GetTaskIdentification(CurrentTask(), &identification));
    const TaskEntry* task = reinterpret_cast<const TaskEntry*>(identification);
    Exit(static_cast<Value>(task->entry(task->argc, task->argv)));
}

void waitForInitialStart(void)
{
    while (initialStartDone == 0)
        usleep(kStartPollMicroseconds);
}

} // namespace

namespace pjfs_server {
int main()
{
    PJFSInit();
    Exit(0);
}
} // namespace pjfs_server

void PJFSInit(void)
{
    Connection first = nullptr;
    Connection second = nullptr;
    if (CreateConnection(&first, &second) != Success) {
        // Without the control connection the service has no commands, but
        // the file system still comes up for its other clients.
        printf("PJFSInit failed to create connection!!!\n\r");
    } else {
        keptConnection = first;
        registeredConnection = second;
        if (RegisterLinkableResource(second, "PJFSConnection", SystemResourcePassword()) != Success)
            printf("PJFSInit failed to register connection with the resource manager!!!\n\r");
        Value priority = 0;
        Value weight = 0;
        Task task = nullptr;
        if (GetPriorityAndWeight(CurrentTask(), &priority, &weight) != Success ||
            CreateANSICTask(priority, PJFSInit_CommandLoop, 0x1000, "PJFSInitTask", &task) != Success ||
            RunTask(task) != Success)
            printf("PJFSInit failed to spawn task!!!\n\r");
    }
    // A start that failed for want of a file system formats the flash and
    // starts again. Any other failure (no flash device, the server not
    // configured) leaves the flash as it is: a format could not help, and
    // would erase the user's data.
    if (PJFSInit_StartServer(0) == PJFS_NoFileSystem)
        PJFSInit_StartServer(1);
    initialStartDone = 1;
}

Value PJFSInit_StartServer(uint8_t format)
{
    PJFSInit_SetState(PJFS_Initializing);
    if (firstStartDone == 0) {
        Error r = PJFS_Server_RequestResources(diskList, clientList);
        if (r != Success)
            printf("PJFS Server : PJFS_Server_RequestResources failed with error %i\n", static_cast<int>(r));
        r = PJFS_Server_Configure(8192, 32768, 1, diskList, clientList, 0);
        if (r != Success)
            printf("PJFS Server : PJFS_Server_Configure failed with error %i\n", static_cast<int>(r));
        firstStartDone = 1;
    }
    if (format != 0) {
        PJFSInit_SetState(PJFS_FormattingMedia);
        PJFSInit_FormatFlash();
        PJFSInit_SetState(PJFS_FormattingPJFS);
        PJFS_Server_FormatVolumes(volumeList);
    }
    Error r = PJFS_Server_Run(1);
    if (r == Success) {
        PJFSInit_SetState(PJFS_Ready);
    } else {
        printf("PJFS Server : PJFS_Server_Run failed with error %i\n\r", static_cast<int>(r));
        PJFSInit_SetState(PJFS_Error);
    }
    return r;
}

void PJFSInit_SetState(Value state)
{
    if (state < kStateCount)
        pjfs_state = state;
}

void PJFSInit_CommandLoop(void)
{
    for (;;) {
        char text[kCommandLength + 1];
        memset(text, 0, sizeof text);
        Buffer buffer = {kTransferFlags, reinterpret_cast<Address>(text), kCommandLength, 0};
        if (SynchronousReceive(keptConnection, &buffer) != Success) {
            usleep(kReceiveRetryMicroseconds);
            continue;
        }
        text[kCommandLength] = 0;
        PJFSInit_DispatchCommand(text);
    }
}

Value PJFSInit_DispatchCommand(const char* text)
{
    for (const Command& command : commands) {
        if (strcmp(text, command.text) == 0) {
            command.handler();
            return 0;
        }
    }
    printf("PJFSInit cmd unknown : %s\n", text);
    return 1;
}

void PJFSInit_ReportState(void)
{
    Value state = pjfs_state;
    if (state < kStateCount)
        PJFSInit_SendCommand(stateTexts[state]);
    else
        printf("pjfs_state range error\n");
}

void PJFSInit_FormatAndRun(void)
{
    // A format ordered while the initial start still runs waits until that
    // start is over, so the two never touch the flash at once.
    waitForInitialStart();
    Value r = PJFSInit_StartServer(1);
    PJFSInit_SetState(r != 0 ? PJFS_Error : PJFS_Ready);
    PJFSInit_SendCommand(stateTexts[pjfs_state]);
}

void PJFSInit_SendCommand(const char* text)
{
    if (keptConnection == nullptr) {
        printf("PJFSInit_SendCommand : connection uninitialized\n");
        return;
    }
    Buffer buffer = {kTransferFlags, reinterpret_cast<Address>(text), static_cast<Value>(strlen(text)), 0};
    Time timeout = {1, 0};
    if (TimedSynchronousSend(keptConnection, &buffer, &timeout) != Success)
        printf("PJFSInit_SendCommand : unable to send correctly over the linked connection!!!\n");
}

int PJFSInit_FormatFlash(void)
{
    printf("Attempting to format flash.\n");
    int status = PJFSInit_RunTaskAndWait("wlfs2_format", 0x4000, wlfs2_format, kFormatArgumentCount, formatArguments);
    if (status != 0)
        printf("Flash was NOT successfully formatted.\n");
    else
        printf("Flash was successfully formatted.\n");
    return status;
}

int PJFSInit_RunTaskAndWait(const char* name, Value stackSize, int (*entry)(int, char**), int argc, char** argv)
{
    Value priority = 0;
    Value weight = 0;
    CheckSuccess(GetPriorityAndWeight(CurrentTask(), &priority, &weight));
    Task task = nullptr;
    Error created = CreateANSICTask(priority, runTaskTrampoline, stackSize, name, &task);
    if (created != Success)
        return static_cast<int>(created);
    TaskEntry taskEntry = {entry, argc, argv};
    CheckSuccess(SetTaskIdentification(task, reinterpret_cast<Address>(&taskEntry)));
    CheckSuccess(RunTask(task));
    CheckSuccess(WaitForTaskEnd(task));
    Value status = 0;
    Value value = 0;
    CheckSuccess(GetTaskStatus(task, &status, &value));
    int answer = 0;
    if (status == StatusExited) {
        answer = static_cast<int>(value);
    } else if (status == StatusException) {
        printf("WARNING: Task %s encountered an exception (%d)\n", name, static_cast<int>(value));
        // The negated code; an exception without a code must not read as success.
        answer = value != 0 ? -static_cast<int>(value) : -1;
    } else {
        CheckSuccess(status);
    }
    CloseANSICTask(task);
    return answer;
}
