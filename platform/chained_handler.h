// Handlers that share one vector, as the interrupt-controller framework
// offers them: each handler answers 1 when its source did not raise the
// interrupt, and the interrupt is handled when one answers 0.
//
// The framework's own header declares the same record and call; until it
// is part of the build, this declaration and the host's weak definition let
// the timer install its handler through the plain vector table.
#pragma once

#include "platform/integrity.h"

struct ChainedExceptionHandlerStruct;
typedef Value (*ChainedExceptionHandlerFn)(ChainedExceptionHandlerStruct* record);
struct ChainedExceptionHandlerStruct {
    ChainedExceptionHandlerFn Handler;
    Value Vector;
    ChainedExceptionHandlerStruct* Next; // the framework's link
    const char* Name;                    // set by the framework
};
// Installs the record on its vector: 0, or 133 (ArgumentError) for vectors
// 0-4, an empty handler or a record already installed.
Error SetChainedExceptionHandler(ChainedExceptionHandlerStruct* record, const char* name);
