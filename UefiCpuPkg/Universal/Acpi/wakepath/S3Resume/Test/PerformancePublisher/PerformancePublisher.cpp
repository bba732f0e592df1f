// The boot manager's part of the DXE phase in a build that measures performance, before a
// suspend on the testbed: the table's allocation as the older boot-device selection does it at
// its entry (4 reserved pages below 4 GiB, their address in "PerfDataMemAddr"), then the writer
// the boot manager runs before a boot option starts. The measurements it writes are this image's
// own steps, timed on the performance counter: the allocation and a 3 ms delay. Returns the
// status of reading "PerfDataMemAddr" back.
#include <Uefi.h>

#include <Library/PerformanceLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "InternalBm.h"

namespace {

struct Step {
  CONST CHAR8 *Token;
  UINT64 Start;
  UINT64 End;
};
Step mSteps[2];
UINTN mStepCount;

template <typename Work>
VOID Measure(CONST CHAR8 *Token, Work Run) {
  Step &Taken = mSteps[mStepCount++];
  Taken.Token = Token;
  Taken.Start = ReadPerformanceCounter();
  Run();
  Taken.End = ReadPerformanceCounter();
}

}  // namespace

// The measurement service the writer reads: the steps in order (keys 1..n), 0 after the last.
UINTN EFIAPI PerfGetMeasurement(UINTN LogEntryKey, CONST VOID **Handle, CONST CHAR8 **Token, CONST CHAR8 **Module,
                                UINT64 *StartTimeStamp, UINT64 *EndTimeStamp) {
  if (LogEntryKey >= mStepCount) {
    return 0;
  }
  *Handle = NULL;
  *Token = mSteps[LogEntryKey].Token;
  *Module = NULL;
  *StartTimeStamp = mSteps[LogEntryKey].Start;
  *EndTimeStamp = mSteps[LogEntryKey].End;
  return LogEntryKey + 1;
}

EFI_STATUS EFIAPI PerformancePublisherMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  mStepCount = 0;
  Measure("Allocate", [] { BmAllocateBootPerformanceTable(); });
  Measure("Delay", [] { DelayMicroseconds(3000); });
  BmWriteBootPerformanceData(NULL, NULL);
  UINT64 Table = 0;
  UINTN Size = sizeof(Table);
  return gRT->GetVariable((CHAR16 *) u"PerfDataMemAddr", &mBmPerformanceProtocolGuid, NULL, &Size, &Table);
}
