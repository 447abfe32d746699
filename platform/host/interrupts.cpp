// Host interrupt framework: the vector table, the dispatcher in front of an
// interrupt-controller unit, and the atomic primitives.
#include "platform/host.h"
#include "platform/host_cpu.h"
#include "platform/host_internal.h"
#include "platform/console.h"
#include "platform/integrity.h"

namespace {

constexpr Value kVectorCount = 256;

struct VectorEntry {
    ExceptionHandler handler = nullptr;
    void* data = nullptr;
    const char* name = nullptr;
    platform::InterruptStatistics statistics;
};

VectorEntry g_vectors[kVectorCount];
platform::InterruptController* g_controller = nullptr;
bool g_inInterrupt = false;
int g_currentVector = -1;
std::function<void()> g_entry;
// Handler calls in one dispatch after which a source counts as stuck.
constexpr unsigned kStormLimit = 100000;
unsigned long long g_total = 0;

} // namespace

Error SetExceptionHandler(Value vector, ExceptionHandler handler, void* data, const char* name)
{
    if (vector >= kVectorCount)
        return IllegalParameter;
    g_vectors[vector].handler = handler;
    g_vectors[vector].data = data;
    g_vectors[vector].name = name;
    return Success;
}

Error EnableVector(Value vector)
{
    if (vector >= kVectorCount)
        return IllegalParameter;
    if (g_controller != nullptr)
        g_controller->enableVector(vector);
    // A source already pending interrupts as soon as it is unmasked.
    platform::dispatchInterrupts();
    return Success;
}

Error DisableVector(Value vector)
{
    if (vector >= kVectorCount)
        return IllegalParameter;
    if (g_controller != nullptr)
        g_controller->disableVector(vector);
    return Success;
}

Value INTERRUPT_AtomicModify(volatile Value* word, Value mask, Value add)
{
    // The target does this with interrupts masked; on the host the same rule
    // must also hold against real threads (the queue stress tests).
    Value old = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    while (!__atomic_compare_exchange_n(word, &old, (old & ~mask) + add, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
    }
    return old;
}

Value INTERRUPT_TestAndSet(volatile Value* word, Value expected, Value newValue)
{
    return __atomic_compare_exchange_n(word, &expected, newValue, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST)
               ? 0
               : 1;
}

namespace platform {

void setInterruptController(InterruptController* controller) { g_controller = controller; }

bool inInterrupt() { return g_inInterrupt; }

void setInterruptEntry(std::function<void()> entry) { g_entry = std::move(entry); }

int currentVector() { return g_currentVector; }

unsigned dispatchInterrupts()
{
    if (g_inInterrupt || g_controller == nullptr)
        return 0;
    unsigned calls = 0;
    g_inInterrupt = true;
    while (g_controller->requested()) {
        // The exception entry first: the controller's registers are read
        // by the first instructions after it.
        if (g_entry)
            g_entry();
        int vector = g_controller->takePending();
        if (vector < 0)
            break;
        VectorEntry& entry = g_vectors[vector];
        g_currentVector = vector;
        Value answer = 1;
        if (entry.handler != nullptr)
            answer = entry.handler(nullptr, entry.data);
        g_currentVector = -1;
        // Default handling: the interrupt is counted and ended; a level
        // source that stays asserted is served again.
        if (answer == 0)
            ++entry.statistics.handled;
        else
            ++entry.statistics.defaulted;
        ++g_total;
        ++calls;
        g_controller->endOfInterrupt(static_cast<Value>(vector));
        if (calls == kStormLimit) {
            // On the chip a source that is never cleared holds the processor
            // in its handler for ever; here it becomes a visible fault.
            console_printf("Interrupt storm on vector %d: vector disabled\n", vector);
            g_controller->disableVector(static_cast<Value>(vector));
            calls = 0;
        }
    }
    g_inInterrupt = false;
    return calls;
}

InterruptStatistics interruptStatistics(Value vector)
{
    return vector < kVectorCount ? g_vectors[vector].statistics : InterruptStatistics{};
}

unsigned long long totalInterrupts() { return g_total; }

namespace detail {
void resetInterrupts()
{
    for (auto& entry : g_vectors)
        entry = VectorEntry{};
    g_inInterrupt = false;
    g_currentVector = -1;
    g_total = 0;
}
} // namespace detail

} // namespace platform
