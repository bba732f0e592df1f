// The boot performance table that "PerfDataMemAddr" points to: a header (S3 fields, counter
// frequency, the boot manager's own time, the record count, "Perf") and up to 460 records of
// finished measurements, each named by its image's module name or its token. Written just before
// a boot option starts, only in builds that measure performance (neither release does); the
// layout is fixed because the S3 resume module reads and extends it.
#include "InternalBm.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PeCoffLib.h>
#include <Library/PerformanceLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/VariableLock.h>

EFI_GUID mBmPerformanceProtocolGuid = PERFORMANCE_PROTOCOL_GUID;

namespace {

// Module data: the header image, one record, and the table's address (not read yet: 0xFFFFFFFF).
BOOT_PERFORMANCE_TABLE mBmPerfHeader;
PERF_ENTRY mBmPerfData;
UINT64 mBmPerformanceTableAddress = 0xFFFFFFFF;

}  // namespace

VOID EFIAPI BmPdbFileBaseName(CONST CHAR8 *PdbPath, CHAR8 *Name) {
  CONST CHAR8 *Base = PdbPath;
  CONST CHAR8 *Dot = NULL;
  for (CONST CHAR8 *At = PdbPath; *At != 0; At++) {
    if (*At == '/' || *At == '\\') {
      Base = At + 1;
      Dot = NULL;
    } else if (*At == '.') {
      Dot = At;
    }
  }
  UINTN Index = 0;
  for (CONST CHAR8 *At = Base; *At != 0 && At != Dot && Index < PERF_TOKEN_LENGTH - 1; At++) {
    Name[Index++] = *At;
  }
  Name[Index] = 0;
}

VOID EFIAPI BmGetModuleName(EFI_HANDLE Handle, CHAR8 *Name) {
  Name[0] = ' ';
  Name[1] = 0;
  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, (VOID **)&Image))) {
    EFI_DRIVER_BINDING_PROTOCOL *Binding = NULL;
    if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiDriverBindingProtocolGuid, (VOID **)&Binding, NULL, NULL,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
        EFI_ERROR(gBS->HandleProtocol(Binding->ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Image))) {
      return;
    }
  }
  CHAR8 *PdbPath = Image->ImageBase != NULL ? (CHAR8 *)PeCoffGetPdbPath(Image->ImageBase) : NULL;
  if (PdbPath != NULL) {
    BmPdbFileBaseName(PdbPath, Name);
  }
}

VOID EFIAPI BmWriteBootPerformanceData(EFI_EVENT Event, VOID *Context) {
  UINT64 Now = ReadPerformanceCounter();
  UINT64 StartValue = 0;
  UINT64 EndValue = 0;
  UINT64 Frequency = GetPerformanceCounterRange(&StartValue, &EndValue);
  BOOLEAN CountsUp = EndValue >= StartValue;
  mBmPerfHeader.CpuFreq = DivU64x32(Frequency, 1000);
  mBmPerfHeader.BDSRaw = CountsUp ? Now - StartValue : StartValue - Now;
  mBmPerfHeader.Count = 0;

  if (mBmPerformanceTableAddress == 0xFFFFFFFF) {
    UINTN Size = sizeof(mBmPerformanceTableAddress);
    if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"PerfDataMemAddr", &mBmPerformanceProtocolGuid, NULL, &Size,
                                   &mBmPerformanceTableAddress))) {
      mBmPerformanceTableAddress = 0xFFFFFFFF;
      return;
    }
  }
  UINT8 *Table = (UINT8 *)(UINTN)(UINT32)mBmPerformanceTableAddress;  // its low 32 bits
  if (mBmPerfHeader.CpuFreq == 0) {
    return;
  }

  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &HandleCount, &Handles);
  UINTN Key = 0;
  CONST VOID *Handle = NULL;
  CONST CHAR8 *Token = NULL;
  CONST CHAR8 *Module = NULL;
  UINT64 Start = 0;
  UINT64 End = 0;
  // Each call gives one measurement and the key of the next; 0 when none was left.
  while (mBmPerfHeader.Count < PERF_DATA_MAX_LENGTH &&
         (Key = PerfGetMeasurement(Key, &Handle, &Token, &Module, &Start, &End)) != 0) {
    if (End == 0) {
      continue;  // not finished
    }
    Start = Start == 1 ? StartValue : Start;
    End = End == 1 ? StartValue : End;
    UINT64 Ticks = CountsUp ? End - Start : Start - End;
    UINT32 Duration = (UINT32)DivU64x32(Ticks, (UINT32)mBmPerfHeader.CpuFreq);
    if (Duration == 0) {
      continue;
    }
    ZeroMem(&mBmPerfData, sizeof(mBmPerfData));
    mBmPerfData.Duration = Duration;
    BOOLEAN Image = FALSE;
    for (UINTN Index = 0; Index < HandleCount && !Image; Index++) {
      Image = Handles[Index] == (EFI_HANDLE)Handle;
    }
    if (Image) {
      BmGetModuleName((EFI_HANDLE)Handle, mBmPerfData.Token);
    } else if (Token != NULL) {
      AsciiStrnCopyS(mBmPerfData.Token, PERF_TOKEN_LENGTH, Token, PERF_TOKEN_LENGTH - 1);
    }
    CopyMem(Table + sizeof(BOOT_PERFORMANCE_TABLE) + mBmPerfHeader.Count * sizeof(PERF_ENTRY), &mBmPerfData,
            sizeof(PERF_ENTRY));
    mBmPerfHeader.Count++;
  }
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }
  mBmPerfHeader.Signature = PERFORMANCE_SIGNATURE;
  CopyMem(Table, &mBmPerfHeader, sizeof(mBmPerfHeader));
}

VOID EFIAPI BmAllocateBootPerformanceTable(VOID) {
  EFI_PHYSICAL_ADDRESS Table = 0xFFFFFFFF;
  if (EFI_ERROR(gBS->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, 4, &Table))) {
    return;
  }
  BmSetVariableAndReportFailure((CHAR16 *)u"PerfDataMemAddr", &mBmPerformanceProtocolGuid,
                                EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS,
                                sizeof(Table), &Table);
  VARIABLE_LOCK_PROTOCOL *Lock = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gVariableLockProtocolGuid, NULL, (VOID **)&Lock))) {
    Lock->RequestToLock(Lock, u"PerfDataMemAddr", &mBmPerformanceProtocolGuid);
  }
}

VOID EFIAPI BmResetPerformanceTableAddress(VOID) { mBmPerformanceTableAddress = 0xFFFFFFFF; }
