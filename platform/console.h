// Formatted console output of the kernel.
#pragma once

extern "C" int console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
