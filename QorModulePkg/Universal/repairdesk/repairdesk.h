// The driver-health manager: a setup page listing every health report of the drivers that
// publish driver health, from which a report is repaired, reconnected, rebooted or configured.
// The entry and the configuration access the native tests call.
#pragma once

#include <Uefi.h>
#include <Protocol/HiiConfigAccess.h>

#define DRIVER_HEALTH_MANAGER_FILE_GUID \
  { 0xebf8ed7c, 0x0dd1, 0x4787, { 0x84, 0xf1, 0xf4, 0x8d, 0x53, 0x7d, 0xca, 0xcf } }
#define DRIVER_HEALTH_LIST_FORMSET_GUID \
  { 0xcfb3b000, 0x0b63, 0x444b, { 0xb1, 0xd1, 0x12, 0xd5, 0xd9, 0x5d, 0xc4, 0xfc } }
#define DRIVER_HEALTH_CONFIGURE_FORMSET_GUID \
  { 0x4296d9f4, 0xf6fc, 0x4dde, { 0x86, 0x85, 0x8c, 0xe2, 0xd7, 0x9d, 0x90, 0xf0 } }
inline EFI_GUID gDriverHealthManagerFileGuid = DRIVER_HEALTH_MANAGER_FILE_GUID;
inline EFI_GUID gDriverHealthListFormsetGuid = DRIVER_HEALTH_LIST_FORMSET_GUID;
inline EFI_GUID gDriverHealthConfigureFormsetGuid = DRIVER_HEALTH_CONFIGURE_FORMSET_GUID;

// The hidden questions that tell which form set the browser opened or closed; a report's
// action has the question id of its index + 3.
constexpr EFI_QUESTION_ID QUESTION_ID_DRIVER_HEALTH_BASE = 3;

EFI_STATUS EFIAPI InitializeDriverHealthManager(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The configuration access on the driver's handle, and its package list.
extern EFI_HII_CONFIG_ACCESS_PROTOCOL gDriverHealthManagerConfigAccess;
EFI_HII_HANDLE DriverHealthManagerHiiHandle(VOID);
// The GUID of the first form set of the driver-health class in an exported package list of
// BufferSize bytes; EFI_NOT_FOUND without one.
EFI_STATUS FindDriverHealthFormset(CONST UINT8 *HiiPackageList, UINTN BufferSize, EFI_GUID *FormsetGuid);
// The progress function handed to a driver's Repair.
EFI_STATUS EFIAPI DriverHealthManagerRepairNotify(UINTN Value, UINTN Limit);
