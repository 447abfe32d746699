// Early start-up: the external bus timings, set before any memory other
// than the internal SRAM is used.
#pragma once

void BSP_StartUp(void);
