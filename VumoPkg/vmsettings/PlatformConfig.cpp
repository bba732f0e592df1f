// The stored preference: the variable "PlatformConfig" of 8 bytes, read tolerantly (shorter
// records of an earlier version, longer ones of a later version) and always written whole.
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "Platform.h"

EFI_STATUS EFIAPI LoadPlatformConfig(PLATFORM_CONFIG *PlatformConfig, UINT64 *OptionalElements) {
  VOID *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVariableAlloc(u"PlatformConfig", &gPlatformConfigGuid, &Data, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *OptionalElements = 0;
  if (Size > sizeof(*PlatformConfig)) {
    CopyMem(PlatformConfig, Data, sizeof(*PlatformConfig));
    *OptionalElements |= CONFIG_FROM_LONGER_RECORD;
  } else {
    CopyMem(PlatformConfig, Data, Size);
    ZeroMem((UINT8 *)PlatformConfig + Size, sizeof(*PlatformConfig) - Size);
  }
  if (Size >= sizeof(*PlatformConfig)) {
    *OptionalElements |= CONFIG_HAS_RESOLUTION;
  }
  FreePoolBuffer(Data);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SavePlatformConfig(CONST PLATFORM_CONFIG *PlatformConfig) {
  return gRT->SetVariable((CHAR16 *)u"PlatformConfig", &gPlatformConfigGuid,
                          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                          sizeof(*PlatformConfig), (VOID *)PlatformConfig);
}
