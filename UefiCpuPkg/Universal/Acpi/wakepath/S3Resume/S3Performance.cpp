// The resume times appended to the boot performance table the boot managers published before the
// suspend: the time since the performance counter's start value and the early phase's
// measurements of more than a millisecond. Written only when performance measurement is on.
#include "S3Resume.h"

#include <Guid/Performance.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PerformanceLib.h>
#include <Library/PrintLib.h>
#include <Library/TimerLib.h>
#include <Ppi/ReadOnlyVariable2.h>

extern "C" {
extern const UINT8 _gPcd_FixedAtBuild_PcdPerformanceLibraryPropertyMask;
}

BOOLEAN S3ResumePerformanceEnabled(VOID) { return (FixedPcdGet8(PcdPerformanceLibraryPropertyMask) & 1) != 0; }

VOID WriteToOsS3PerformanceData(VOID) {
  EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variables = NULL;
  UINT64 TableAddress = 0;
  UINTN Size = sizeof(TableAddress);
  EFI_STATUS Status = PeiServicesLocatePpi(&gEfiPeiReadOnlyVariable2PpiGuid, 0, NULL, (VOID **) &Variables);
  if (!EFI_ERROR(Status)) {
    Status = Variables->GetVariable(Variables, u"PerfDataMemAddr", &gPerformanceProtocolGuid, NULL, &Size,
                                    &TableAddress);
  }
  if (EFI_ERROR(Status) || Size != sizeof(TableAddress)) {
    DEBUG((DEBUG_ERROR, "Fail to retrieve variable to log S3 performance data \n"));
    return;
  }
  BOOT_PERFORMANCE_TABLE *Table = (BOOT_PERFORMANCE_TABLE *) (UINTN) TableAddress;
  if (Table->Signature != PERFORMANCE_SIGNATURE) {
    DEBUG((DEBUG_ERROR, "Performance data in ACPI memory get corrupted! \n"));
    return;
  }

  const UINT64 Now = ReadPerformanceCounter();
  UINT64 StartValue = 0, EndValue = 0;
  const UINT64 Frequency = GetPerformanceCounterRange(&StartValue, &EndValue);
  const BOOLEAN CountsUp = EndValue >= StartValue;
  Table->S3Resume = CountsUp ? Now - StartValue : StartValue - Now;

  const UINT64 TicksPerMillisecond = DivU64x32(Frequency, 1000);
  UINT32 Index = 0;
  UINTN LogEntryKey = 0;
  CONST VOID *Handle = NULL;
  CONST CHAR8 *Token = NULL, *Module = NULL;
  UINT64 Start = 0, End = 0;
  while (Index < ARRAY_SIZE(Table->S3Entry) && TicksPerMillisecond != 0 &&
         (LogEntryKey = PerfGetMeasurement(LogEntryKey, &Handle, &Token, &Module, &Start, &End)) != 0) {
    PERF_ENTRY *Entry = &Table->S3Entry[Index];
    const UINT64 Ticks = CountsUp ? End - Start : Start - End;
    Entry->Duration = (UINT32) DivU64x64Remainder(Ticks, TicksPerMillisecond, NULL);
    if (Token != NULL && AsciiStrCompare(Token, "PEIM") == 0) {
      PrintToAsciiBuffer(Entry->Token, PERF_TOKEN_LENGTH, "0x%11p", Handle);
    } else {
      Entry->Token[0] = 0;
      if (Token != NULL) {
        AsciiStrnCopyS(Entry->Token, PERF_TOKEN_LENGTH, Token, PERF_TOKEN_LENGTH - 1);
      }
    }
    // A measurement of a millisecond or less is overwritten by the next.
    if (Entry->Duration > 1) {
      Index++;
    }
  }
  Table->S3EntryNum = Index;
}
