// SPI0 set-up: master mode, its pins, chip selects 0 and 3.
#pragma once

#include <stdint.h>

// Answers the last value of SPI0's receive register.
uint32_t AT91SAM926X_SpiInit(void);
