// Chained handlers on the plain vector table, for builds without the
// interrupt-controller framework (whose definition replaces this weak one).
#include "platform/chained_handler.h"
#include "platform/kernel_state.h"

namespace {

constexpr Value kVectors = 256;
constexpr Value kFirstVector = 5;
constexpr Error kArgumentError = 133;
KERNEL_STATE ChainedExceptionHandlerStruct* g_chains[kVectors];

Value runChain(void*, void* data)
{
    Value answer = 1;
    for (auto* r = *static_cast<ChainedExceptionHandlerStruct**>(data); r != nullptr; r = r->Next)
        if (r->Handler(r) == 0)
            answer = 0;
    return answer;
}

} // namespace

__attribute__((weak)) Error SetChainedExceptionHandler(ChainedExceptionHandlerStruct* record, const char* name)
{
    if (record == nullptr || record->Handler == nullptr || record->Vector < kFirstVector ||
        record->Vector >= kVectors)
        return kArgumentError;
    ChainedExceptionHandlerStruct** link = &g_chains[record->Vector];
    for (; *link != nullptr; link = &(*link)->Next)
        if (*link == record)
            return kArgumentError;
    record->Next = nullptr;
    record->Name = name;
    *link = record;
    return SetExceptionHandler(record->Vector, runChain, &g_chains[record->Vector], name);
}
