// The kernel program's main: ends the kernel's initial task with status 0.
#pragma once

namespace kernel {
int main();
} // namespace kernel
