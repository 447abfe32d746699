// The kernel's C library: block copy and fill, string compare.
#pragma once

#include <stddef.h>

#if defined(BOARD_TARGET)
extern "C" {
void* memcpy(void* destination, const void* source, size_t count);
void* memset(void* destination, int value, size_t count);
int memcmp(const void* a, const void* b, size_t count);
int strcmp(const char* a, const char* b);
size_t strlen(const char* text);
}
#else
#include <string.h>
#endif
