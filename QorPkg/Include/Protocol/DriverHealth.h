// Driver health protocol (UEFI specification, "Driver Health Protocol").
#pragma once

#include <Uefi/UefiBaseType.h>

// Declares how a platform asks a driver about the health of its controllers and has it repair
// them. GetHealthStatus comes first: its status tells whether to call Repair, show the returned
// configuration form, reconnect or reboot. After a repair the status has to be read again, as it
// may name a further step.
#define EFI_DRIVER_HEALTH_PROTOCOL_GUID \
  { 0x2a534210, 0x9280, 0x41d8, { 0xae, 0x79, 0xca, 0xda, 0x01, 0xa2, 0xb1, 0x27 } }

typedef struct _EFI_DRIVER_HEALTH_PROTOCOL EFI_DRIVER_HEALTH_PROTOCOL;

typedef enum {
  // Values are implicit, from 0 here to 5 at the end, so inserting or reordering entries would
  // change the binary interface.
  EfiDriverHealthStatusHealthy,
  EfiDriverHealthStatusRepairRequired,
  EfiDriverHealthStatusConfigurationRequired,
  EfiDriverHealthStatusFailed,
  EfiDriverHealthStatusReconnectRequired,
  EfiDriverHealthStatusRebootRequired
} EFI_DRIVER_HEALTH_STATUS;

// One message of a list that ends with a NULL HiiHandle.
typedef struct {
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID StringId;
  UINT64 MessageCode;
} EFI_DRIVER_HEALTH_HII_MESSAGE;
// The handle takes 8 bytes, StringId 2 with 6 of padding after it, and MessageCode 8.
static_assert(sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE) == 24, "health message layout");

// Progress of a repair: Value out of Limit.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_HEALTH_REPAIR_NOTIFY)(UINTN Value, UINTN Limit);

// The driver assigns MessageList, and NULL there means no messages; test it before walking to the
// terminating entry.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_HEALTH_GET_HEALTH_STATUS)(EFI_DRIVER_HEALTH_PROTOCOL *This,
                                                                EFI_HANDLE ControllerHandle,
                                                                EFI_HANDLE ChildHandle,
                                                                EFI_DRIVER_HEALTH_STATUS *HealthStatus,
                                                                EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList,
                                                                EFI_HII_HANDLE *FormHiiHandle);
// RepairNotify is optional, so an implementation must test it for NULL before reporting progress.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_HEALTH_REPAIR)(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                                     EFI_HANDLE ChildHandle,
                                                     EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify);

struct _EFI_DRIVER_HEALTH_PROTOCOL {
  EFI_DRIVER_HEALTH_GET_HEALTH_STATUS GetHealthStatus;
  EFI_DRIVER_HEALTH_REPAIR Repair;
};
static_assert(sizeof(EFI_DRIVER_HEALTH_PROTOCOL) == 16, "driver health layout");

inline EFI_GUID gEfiDriverHealthProtocolGuid = EFI_DRIVER_HEALTH_PROTOCOL_GUID;
