// Host stand-ins for the kernel's console, cache maintenance, panic and the
// boot's driver initialisation.
#include "chip/dma.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/host_board.h"
#include "platform/host_internal.h"
#include "platform/integrity.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
extern uint8_t __start_kernel_state[];
extern uint8_t __stop_kernel_state[];
extern uint8_t __start_dma_memory[];
extern uint8_t __stop_dma_memory[];
}

namespace {

std::string g_console;
bool g_echo = false;
unsigned long long g_cacheFlushes = 0;

// Keeps the kernel_state section (and its start/stop symbols) in every
// program, even one that links no driver.
__attribute__((section("kernel_state"), used)) uint8_t g_kernelStateAnchor[4];

} // namespace

extern "C" int console_printf(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0)
        return n;
    g_console.append(line, std::strlen(line));
    platform::detail::serialConsoleWrite(line, std::strlen(line));
    if (g_echo) {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
    return n;
}

void ASP_FlushCaches(const volatile void* address, Value length)
{
    // Cleans and invalidates the data cache lines of the range in the cache
    // model (a no-op while the model is off). The calls are counted so that
    // a test can see them.
    dma::cleanAndInvalidate(address, length);
    ++g_cacheFlushes;
}

void INTERRUPT_PanicHelper(Value, Value code)
{
    console_printf("Kernel panic: code %u, system stopped\n", code);
    throw platform::KernelPanic(code);
}

namespace platform {

KernelPanic::KernelPanic(Value code)
    : std::runtime_error("kernel panic " + std::to_string(code)), code_(code)
{
}

const std::string& consoleText() { return g_console; }
void clearConsole() { g_console.clear(); }
void setConsoleEcho(bool echo) { g_echo = echo; }
unsigned long long cacheFlushCount() { return g_cacheFlushes; }

void runBoardDriverInitTable(const BspUserInitFunction* table, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        table[i]();
}

void resetKernel()
{
    detail::resetTasks();
    detail::resetNandChipLayer();
    detail::resetDevices();
    detail::resetInterrupts();
    detail::clearKernelMemory();
    detail::resetBoardServices();
    detail::resetMemoryMap();
    detail::resetAddressSpaces();
    detail::resetBoot();
    detail::resetResources();
    detail::resetFlashLayer();
    detail::resetConnections();
    detail::resetPjfsServer();
    g_cacheFlushes = 0;
}

namespace detail {
void clearKernelMemory()
{
    std::memset(__start_kernel_state, 0, static_cast<size_t>(__stop_kernel_state - __start_kernel_state));
    std::memset(__start_dma_memory, 0, static_cast<size_t>(__stop_dma_memory - __start_dma_memory));
}
} // namespace detail

} // namespace platform
