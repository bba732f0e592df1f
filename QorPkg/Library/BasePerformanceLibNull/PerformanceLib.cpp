// The empty performance-measurement and debug-agent hooks.
#include <Library/DebugLib.h>
#include <Library/PerformanceLib.h>

// Reports success although nothing is recorded, so a caller that checks the status carries on as
// usual.
RETURN_STATUS EFIAPI PerfMarkStart(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp) {
  return RETURN_SUCCESS;
}

RETURN_STATUS EFIAPI PerfMarkEnd(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp) {
  return RETURN_SUCCESS;
}

RETURN_STATUS EFIAPI PerfMarkStartEx(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                                     UINT32 Identifier) {
  return RETURN_SUCCESS;
}

RETURN_STATUS EFIAPI PerfMarkEndEx(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                                   UINT32 Identifier) {
  return RETURN_SUCCESS;
}

// The assertions hold callers to valid output pointers even though nothing is written through
// them; after the call the five outputs keep their old contents.
UINTN EFIAPI PerfGetMeasurement(UINTN LogEntryKey, CONST VOID **Handle, CONST CHAR8 **Token, CONST CHAR8 **Module,
                                UINT64 *StartTimeStamp, UINT64 *EndTimeStamp) {
  ASSERT (Handle != NULL);
  ASSERT (Token != NULL);
  ASSERT (Module != NULL);
  ASSERT (StartTimeStamp != NULL);
  ASSERT (EndTimeStamp != NULL);
  // Key 0 means that there are no further entries, so a loop over the log ends at its first call.
  return 0;
}

// Lets callers skip taking measurements that would be dropped anyway.
BOOLEAN EFIAPI PerfMeasurementEnabled(VOID) {
  return FALSE;
}

BOOLEAN EFIAPI DebugAgentTimerInterruptHook(BOOLEAN InterruptState) {
  return FALSE;
}
