#include "bsp/vk_at91sam926x_lcd.h"

uint32_t AT91SAM926X_InitializeLCD(void) { return 1; }
