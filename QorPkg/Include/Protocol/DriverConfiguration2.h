// Driver configuration 2 protocol (RFC 4646 languages).
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/DriverConfiguration.h>

// Declares the driver configuration interface again with a different language code format. The
// action enumeration and default types come from the older header, so a value returned by either
// protocol reads the same. The function types are declared anew because This points to a different
// structure.
#define EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID \
  { 0xbfd7dc1d, 0x24f1, 0x40d9, { 0x82, 0xe7, 0x2e, 0x09, 0xbb, 0x6b, 0x4e, 0xbe } }

typedef struct _EFI_DRIVER_CONFIGURATION2_PROTOCOL EFI_DRIVER_CONFIGURATION2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_DRIVER_CONFIGURATION2_SET_OPTIONS)(
    EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, CHAR8 *Language,
    EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired);
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_CONFIGURATION2_OPTIONS_VALID)(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This,
                                                                    EFI_HANDLE ControllerHandle,
                                                                    EFI_HANDLE ChildHandle);
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_CONFIGURATION2_FORCE_DEFAULTS)(
    EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
    UINT32 DefaultType, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired);

struct _EFI_DRIVER_CONFIGURATION2_PROTOCOL {
  EFI_DRIVER_CONFIGURATION2_SET_OPTIONS SetOptions;
  EFI_DRIVER_CONFIGURATION2_OPTIONS_VALID OptionsValid;
  EFI_DRIVER_CONFIGURATION2_FORCE_DEFAULTS ForceDefaults;
  // RFC 4646 codes vary in length and are separated by semicolons, as in "en;fr-FR". A parser for
  // the fixed three-letter codes of the older protocol would split them wrongly, although both
  // tables have the same layout.
  CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_DRIVER_CONFIGURATION2_PROTOCOL) == 32, "driver configuration 2 layout");

inline EFI_GUID gEfiDriverConfiguration2ProtocolGuid = EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID;
