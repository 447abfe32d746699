// The shutdown controller's boot-time entry: the system controller's
// peripheral clock.
#pragma once

void ShutDownControllerInit(void);
