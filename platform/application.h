// The application's side of the device framework: what a task in another
// address space uses to reach a kernel device and its shared region by name.
#pragma once

#include "platform/integrity.h"

struct IODeviceObject;
typedef IODeviceObject* IODevice;

// Looks a registered device up by name (the resource manager's job).
Error RequestIODevice(const char* name, IODevice* device);

// Maps the named memory region into the caller: start and length out.
Error RequestMemoryRegion(const char* name, void** start, Value* length);

Error ReadIODeviceRegister(IODevice device, Value reg, Value* value);
Error WriteIODeviceRegister(IODevice device, Value reg, Value value);
Error ReadIODeviceStatus(IODevice device, Value status, void* buffer, Value length);
Error WriteIODeviceStatus(IODevice device, Value status, const void* buffer, Value length);

// The receive half of the device notification: answers true and clears the
// notification when the device has been notified since the last call. The
// blocking wait is built on it by whoever drives time (the simulated board).
bool TakeIODeviceNotification(IODevice device);
