// The OS's start-up on the simulated board: the steps of the boot in their
// order, each named in the boot trace.
#include "platform/boot.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/host_internal.h"
#include "platform/host_tasks.h"
#include "platform/network.h"
#include "platform/tasks.h"

#include <cstring>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_trace;
NetDevsEntry g_debugEthernetIdentity;

void trace(const std::string& step) { g_trace.push_back(step); }

// A table the OS cannot apply stops the start-up inside the OS.
[[noreturn]] void refuseTable(const std::string& reason)
{
    console_printf("Boot: %s\n", reason.c_str());
    INTERRUPT_PanicHelper(0, platform::kBootTablePanic);
}

void runStep(const char* name, void (*step)())
{
    if (step == nullptr)
        return;
    trace(name);
    step();
}

void runDriverTable(const char* name, const BspUserInitFunction* table)
{
    for (unsigned i = 0; table != nullptr && table[i] != nullptr; ++i) {
        trace(std::string(name) + " " + std::to_string(i + 1));
        table[i]();
    }
}

// The OS's debug Ethernet: it starts on the identity the board left in the
// network table. On the simulated board there is no Ethernet controller to
// drive; the identity it read is kept for whoever asks.
void startDebugEthernet()
{
    trace("debug Ethernet");
    g_debugEthernetIdentity = NetDevs[0];
}

void runBootModules(const BootModuleEntry* modules)
{
    console_printf("Initializing boot modules:\n");
    for (unsigned i = 0; modules != nullptr && modules[i].start != nullptr; ++i) {
        const BootModuleEntry& module = modules[i];
        trace(std::string("boot module ") + (module.name != nullptr ? module.name : ""));
        module.start(module.argument);
        if (module.second != nullptr)
            module.second(module.argument);
    }
}

const UserProgram* programOf(const KernelImage& image, const char* initialTask)
{
    for (unsigned i = 0; i < image.programCount; ++i)
        if (std::strcmp(image.programs[i].initialTask, initialTask) == 0)
            return &image.programs[i];
    return nullptr;
}

// The initial task of a user address space runs its program's main; a space
// without a program ends its initial task at once.
void runProgram(void)
{
    Address identification = 0;
    if (GetTaskIdentification(CurrentTask(), &identification) == Success && identification != 0)
        reinterpret_cast<const UserProgram*>(identification)->main();
    Exit(0);
}

void startInitialTasks(const KernelImage& image, const platform::BootTableView& view)
{
    for (unsigned t = 0; t < view.taskCount; ++t) {
        const BootInitialTask& record = view.tasks[t];
        const char* name = view.text(record.name);
        const BootMapEntry& stack = view.map(record.addressSpace)[record.stackMapEntry];
        Task task = nullptr;
        if (CreateANSICTask(record.priority, runProgram, stack.size, name, &task) != Success ||
            SetTaskIdentification(task, reinterpret_cast<Address>(programOf(image, name))) != Success ||
            RunTask(task) != Success)
            refuseTable(std::string("initial task ") + name + " cannot be started");
        trace(std::string("initial task ") + name);
    }
}

// The kernel's initial task: the address spaces and their initial tasks,
// then the boot modules, then the kernel program's main, which ends it.
void kernelInitialTask(const KernelImage& image)
{
    platform::BootTableView view;
    std::string reason;
    if (!platform::readBootTable(image.bootTable, image.bootTableSize, &view, &reason))
        refuseTable(reason);
    trace("address spaces");
    platform::buildAddressSpaces(view);
    startInitialTasks(image, view);
    runBootModules(image.bootModules);
    if (image.main != nullptr) {
        trace("main");
        try {
            image.main();
        } catch (const platform::InitialTaskExit& exit) {
            trace("kernel initial task ended with " + std::to_string(exit.status()));
        }
    }
}

} // namespace

namespace platform {

void bootKernelImage(const KernelImage& image)
{
    g_trace.clear();
    runStep("BSP_StartUp", image.startUp);
    runStep("BSP_MMUAndCacheInitialization", image.mmuAndCacheInitialization);
    std::string reason;
    if (!placeMemoryRegions(image, &reason))
        refuseTable(reason);
    runStep("BSP_Initialize", image.initialize);
    runDriverTable("bspuserinit", image.bspUserInit);
    startDebugEthernet();
    if (image.initializeDevices != nullptr) {
        trace("BSP_InitializeDevices");
        image.initializeDevices();
    }
    runDriverTable("bspuserinitdevice", image.bspUserInitDevice);
    trace("banner");
    console_printf("Kernel started on %s\n", image.targetName != nullptr ? image.targetName() : "(no target name)");
    kernelInitialTask(image);
}

const std::vector<std::string>& bootTrace() { return g_trace; }

const NetDevsEntry& debugEthernetIdentity() { return g_debugEthernetIdentity; }

void traceBootStep(const std::string& step) { trace(step); }

namespace detail {
void resetBoot()
{
    g_trace.clear();
    g_debugEthernetIdentity = NetDevsEntry{};
}
} // namespace detail

} // namespace platform
