// The LCD controller: no frame buffer is configured on this board.
#pragma once

#include <stdint.h>

// Answers 1 (no display); the LCD controller is not touched.
uint32_t AT91SAM926X_InitializeLCD(void);
