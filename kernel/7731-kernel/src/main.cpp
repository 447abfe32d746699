// The kernel program's entry: every driver starts from the boot tables, so
// main only ends the kernel's initial task.
#include "kernel/7731-kernel/src/main.h"

#include "platform/tasks.h"

namespace kernel {
int main()
{
    Exit(0);
}
} // namespace kernel
