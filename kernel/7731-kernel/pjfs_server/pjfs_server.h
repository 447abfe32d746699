// The control layer of the flash file-system server (address space
// pjfs_server): its main, the start-up that configures and starts the
// server, and the control service task "PJFSInitTask" answering commands on
// the connection "PJFSConnection".
#pragma once

#include "platform/integrity.h"

// Start-up states, 0 at start.
enum : Value {
    PJFS_Uninitialized = 0,
    PJFS_Initializing = 1,
    PJFS_FormattingMedia = 2,
    PJFS_FormattingPJFS = 3,
    PJFS_Ready = 4,
    PJFS_Error = 5,
};

namespace pjfs_server {
// The address space's entry: PJFSInit, then the initial task ends with 0.
int main();
} // namespace pjfs_server

void PJFSInit(void);
Value PJFSInit_StartServer(uint8_t format);
void PJFSInit_SetState(Value state);
void PJFSInit_CommandLoop(void);
Value PJFSInit_DispatchCommand(const char* text);
void PJFSInit_ReportState(void);
void PJFSInit_FormatAndRun(void);
void PJFSInit_SendCommand(const char* text);
int PJFSInit_FormatFlash(void);
int PJFSInit_RunTaskAndWait(const char* name, Value stackSize, int (*entry)(int, char**), int argc, char** argv);
