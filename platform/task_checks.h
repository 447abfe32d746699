// The platform's success check: a failing OS call stops the calling task.
#pragma once

#include "platform/console.h"
#include "platform/tasks.h"

inline void CheckSuccess(Error error)
{
    if (error != Success) {
        console_printf("CheckSuccess failed with error %u: task stopped\n", static_cast<unsigned>(error));
        Exit(error);
    }
}
