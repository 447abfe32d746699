// Host interrupt-controller framework: the registered controllers, vector
// levels and chained handlers, and dispatch through the controllers'
// methods in front of the processor.
#include "platform/interrupt_controller.h"

#include "platform/interrupt_controller_host.h"
#include "platform/kernel_state.h"

namespace {

constexpr Value kVectorCount = 133;
constexpr Value kFirstControllerVector = 5;
constexpr unsigned kMaxControllers = 8;

// The interrupt in service: the vector and the controllers it came through,
// with the levels they had before it.
struct DispatchPath {
    InterruptControllerRecord* cascade;  // the cascaded controller being asked, or 0
    Value rootOpen;                      // the root interrupt awaits its end
    Value inService;                     // a vector's handlers are running
    Value rootLevel;
    Value cascadeLevel;
};

// Zero at every boot, as the kernel's data is.
KERNEL_STATE InterruptControllerRecord* g_controllers[kMaxControllers];
KERNEL_STATE unsigned g_controllerCount;
KERNEL_STATE InterruptControllerRecord* g_root;
KERNEL_STATE Value g_prepared;
KERNEL_STATE Value g_masked;
KERNEL_STATE DispatchPath g_path;
KERNEL_STATE unsigned long long g_spurious;
KERNEL_STATE ChainedExceptionHandlerStruct* g_chains[kVectorCount];

std::function<bool()> g_irqLine;

// The framework's calls from task level run with the processor's interrupt
// masked; what became pending meanwhile is taken when the outermost returns.
class ProcessorMask {
public:
    ProcessorMask() { ++g_masked; }
    ~ProcessorMask()
    {
        if (--g_masked == 0 && !platform::inInterrupt())
            platform::dispatchInterrupts();
    }
    ProcessorMask(const ProcessorMask&) = delete;
    ProcessorMask& operator=(const ProcessorMask&) = delete;
};

InterruptControllerRecord* controllerOf(Value vector)
{
    for (unsigned i = 0; i < g_controllerCount; ++i) {
        InterruptControllerRecord* c = g_controllers[i];
        if (vector >= c->FirstVector && vector - c->FirstVector < c->NumberOfVectors)
            return c;
    }
    return nullptr;
}

Value levelOfPriority(Value priority, Value highest)
{
    int64_t level = static_cast<int64_t>(priority) - 240;
    if (level < 1)
        level = 1;
    if (level > static_cast<int64_t>(highest))
        level = highest;
    return static_cast<Value>(level);
}

bool complete(const InterruptControllerRecord* c)
{
    return c->ApplyLevel != nullptr && c->UpdateMasks != nullptr && c->GetPendingVector != nullptr &&
           c->EndOfInterrupt != nullptr && c->ClearLevelMask != nullptr && c->SetLevelMask != nullptr &&
           c->DisableVector != nullptr && c->EnableVector != nullptr && c->VectorTable != nullptr &&
           c->NumberOfVectors >= 1 && c->NumberOfVectors <= kControllerVectors &&
           c->HighestLevel < kInterruptLevels && c->FirstVector >= kFirstControllerVector &&
           c->FirstVector + c->NumberOfVectors <= kVectorCount;
}

bool overlapsRegistered(const InterruptControllerRecord* c)
{
    for (unsigned i = 0; i < g_controllerCount; ++i) {
        const InterruptControllerRecord* other = g_controllers[i];
        if (other == c)
            return true;
        if (c->FirstVector < other->FirstVector + other->NumberOfVectors &&
            other->FirstVector < c->FirstVector + c->NumberOfVectors)
            return true;
    }
    return false;
}

Value runChain(void*, void* data)
{
    Value answer = 1;
    for (auto* r = *static_cast<ChainedExceptionHandlerStruct**>(data); r != nullptr; r = r->Next)
        if (r->Handler(r) == 0)
            answer = 0;
    return answer;
}

// --- dispatch -----------------------------------------------------------

void enterVector(Value vector, InterruptControllerRecord* cascade)
{
    InterruptControllerRecord* owner = cascade != nullptr ? cascade : g_root;
    Value level = owner->VectorTable[vector - owner->FirstVector].Level;
    g_path.rootLevel = g_root->CurrentLevel;
    g_root->ApplyLevel(g_root, level);
    if (cascade != nullptr) {
        g_path.cascadeLevel = cascade->CurrentLevel;
        cascade->ApplyLevel(cascade, level);
    }
    g_path.inService = 1;
}

void endAtRoot()
{
    g_root->EndOfInterrupt(g_root);
    g_path = DispatchPath{};
}

// The next line the cascaded controller reports, as a vector, or -1.
int nextCascadedVector()
{
    InterruptControllerRecord* c = g_path.cascade;
    Value line = c->GetPendingVector(c);
    if (line >= c->NumberOfVectors)
        return -1;
    Value vector = c->FirstVector + line;
    enterVector(vector, c);
    return static_cast<int>(vector);
}

class FrameworkDispatch : public platform::InterruptController {
public:
    void enableVector(Value vector) override
    {
        if (InterruptControllerRecord* c = controllerOf(vector)) {
            ProcessorMask mask;
            c->EnableVector(c, vector - c->FirstVector);
        }
    }

    void disableVector(Value vector) override
    {
        if (InterruptControllerRecord* c = controllerOf(vector)) {
            ProcessorMask mask;
            c->DisableVector(c, vector - c->FirstVector);
        }
    }

    bool requested() override
    {
        if (g_prepared == 0 || g_masked != 0 || g_root == nullptr || g_path.inService != 0)
            return false;
        return g_path.rootOpen != 0 || (g_irqLine && g_irqLine());
    }

    int takePending() override
    {
        if (!requested())
            return -1;
        if (g_path.rootOpen != 0) {
            // Every line the cascaded controller still reports is served
            // before the root interrupt ends.
            int vector = nextCascadedVector();
            if (vector >= 0)
                return vector;
            endAtRoot();
        }
        if (!g_irqLine || !g_irqLine())
            return -1;
        Value source = g_root->GetPendingVector(g_root);
        if (source >= g_root->NumberOfVectors) {
            // Spurious: the root's method 2 has ended it.
            ++g_spurious;
            return -1;
        }
        Value vector = g_root->FirstVector + source;
        InterruptControllerRecord* cascade = g_root->VectorTable[source].Cascade;
        if (cascade == nullptr) {
            enterVector(vector, nullptr);
            return static_cast<int>(vector);
        }
        g_path.cascade = cascade;
        g_path.rootOpen = 1;
        int line = nextCascadedVector();
        if (line >= 0)
            return line;
        // The cascaded controller has nothing: ended at the root only.
        ++g_spurious;
        endAtRoot();
        return -1;
    }

    void endOfInterrupt(Value) override
    {
        if (g_path.inService == 0)
            return;
        g_path.inService = 0;
        if (InterruptControllerRecord* c = g_path.cascade) {
            c->EndOfInterrupt(c);
            c->ApplyLevel(c, g_path.cascadeLevel);
            g_root->ApplyLevel(g_root, g_path.rootLevel);
            return; // the root ends once the cascaded controller is drained
        }
        g_root->EndOfInterrupt(g_root);
        g_root->ApplyLevel(g_root, g_path.rootLevel);
        g_path = DispatchPath{};
    }
};

FrameworkDispatch g_dispatch;

} // namespace

Error RegisterInterruptController(InterruptControllerRecord* controller, Value parentVector)
{
    if (controller == nullptr || !complete(controller) || overlapsRegistered(controller) ||
        g_controllerCount == kMaxControllers)
        return ArgumentError;
    if (parentVector == 0) {
        if (g_root != nullptr)
            return ArgumentError;
        g_root = controller;
        g_controllers[g_controllerCount++] = controller;
        return Success;
    }
    InterruptControllerRecord* parent = controllerOf(parentVector);
    if (parent == nullptr)
        return NotRegistered;
    Value local = parentVector - parent->FirstVector;
    if (parent->VectorTable[local].Cascade != nullptr)
        return ArgumentError;
    parent->VectorTable[local].Cascade = controller;
    g_controllers[g_controllerCount++] = controller;
    ProcessorMask mask;
    parent->EnableVector(parent, local);
    return Success;
}

void UpdateInterruptMasks(InterruptControllerRecord* controller, Value localVector)
{
    if (controller == nullptr || localVector >= controller->NumberOfVectors)
        return;
    Value level = controller->VectorTable[localVector].Level;
    for (Value l = 0; l <= controller->HighestLevel; ++l) {
        if (l < level)
            controller->SetLevelMask(controller, localVector, l);
        else
            controller->ClearLevelMask(controller, localVector, l);
    }
}

Error SetExceptionPriority(Value vector, Value priority)
{
    if (vector < kFirstControllerVector)
        return ArgumentError;
    InterruptControllerRecord* c = controllerOf(vector);
    if (c == nullptr)
        return NotRegistered;
    Value local = vector - c->FirstVector;
    ProcessorMask mask;
    c->VectorTable[local].Level = levelOfPriority(priority, c->HighestLevel);
    c->UpdateMasks(c, local);
    return Success;
}

Error SetExceptionSense(Value vector, Value value)
{
    InterruptControllerRecord* c = controllerOf(vector);
    if (c == nullptr)
        return NotRegistered;
    if (c->SetSense == nullptr)
        return OperationNotImplemented;
    ProcessorMask mask;
    return c->SetSense(c, vector - c->FirstVector, value);
}

Error SetChainedExceptionHandler(ChainedExceptionHandlerStruct* record, const char* name)
{
    if (record == nullptr || record->Handler == nullptr || record->Vector < kFirstControllerVector)
        return ArgumentError;
    if (controllerOf(record->Vector) == nullptr)
        return NotRegistered;
    ChainedExceptionHandlerStruct** link = &g_chains[record->Vector];
    for (; *link != nullptr; link = &(*link)->Next)
        if (*link == record)
            return ArgumentError;
    record->Next = nullptr;
    record->Name = name;
    *link = record;
    return SetExceptionHandler(record->Vector, runChain, &g_chains[record->Vector], name);
}

void PrepareInterruptControllers(void)
{
    ProcessorMask mask;
    for (unsigned i = 0; i < g_controllerCount; ++i)
        g_controllers[i]->ApplyLevel(g_controllers[i], g_controllers[i]->CurrentLevel);
    g_prepared = 1;
}

Value BSP_NumVects(void) { return kVectorCount; }

namespace platform {

void setProcessorIrqLine(std::function<bool()> asserted) { g_irqLine = std::move(asserted); }

InterruptController& interruptControllerFramework() { return g_dispatch; }

unsigned long long spuriousInterrupts() { return g_spurious; }

Value vectorLevel(Value vector)
{
    InterruptControllerRecord* c = controllerOf(vector);
    return c != nullptr ? c->VectorTable[vector - c->FirstVector].Level : 0;
}

} // namespace platform
