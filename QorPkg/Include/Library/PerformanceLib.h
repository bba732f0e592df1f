// Performance-measurement hooks. The images link the empty instance (BasePerformanceLibNull):
// nothing is measured and no record is kept.
#pragma once

#include <Base.h>

RETURN_STATUS EFIAPI PerfMarkStart(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp);
RETURN_STATUS EFIAPI PerfMarkEnd(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp);
RETURN_STATUS EFIAPI PerfMarkStartEx(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                                     UINT32 Identifier);
RETURN_STATUS EFIAPI PerfMarkEndEx(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                                   UINT32 Identifier);
// The record after LogEntryKey; 0 when there is none (always, here).
UINTN EFIAPI PerfGetMeasurement(UINTN LogEntryKey, CONST VOID **Handle, CONST CHAR8 **Token, CONST CHAR8 **Module,
                                UINT64 *StartTimeStamp, UINT64 *EndTimeStamp);
BOOLEAN EFIAPI PerfMeasurementEnabled(VOID);

// The debug-agent hook of the timer interrupt: no debug agent, nothing to do; FALSE.
BOOLEAN EFIAPI DebugAgentTimerInterruptHook(BOOLEAN InterruptState);
