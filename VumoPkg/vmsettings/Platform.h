// The platform settings driver's records and operations: the stored preference of the graphics
// console's resolution ("PlatformConfig"), the form's buffer store, and the configuration access
// and entry points the native tests call.
#pragma once

#include <Uefi.h>
#include <Protocol/HiiConfigAccess.h>

#define PLATFORM_CONFIG_GUID \
  { 0x7235c51c, 0x0c80, 0x4cab, { 0x87, 0xac, 0x3b, 0x08, 0x4a, 0x63, 0x04, 0xb1 } }
#define PLATFORM_SETTINGS_FILE_GUID \
  { 0xd9dcc5df, 0x4007, 0x435e, { 0x90, 0x98, 0x89, 0x70, 0x93, 0x55, 0x04, 0xb2 } }
inline EFI_GUID gPlatformConfigGuid = PLATFORM_CONFIG_GUID;
inline EFI_GUID gPlatformSettingsFileGuid = PLATFORM_SETTINGS_FILE_GUID;

#pragma pack(push, 1)
typedef struct {
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
} PLATFORM_CONFIG;

typedef struct {
  CHAR16 CurrentResolution[16];  // the stored preference as text
  UINT32 NextResolution;         // index into the device's modes
} MAIN_FORM_STATE;
#pragma pack(pop)
static_assert(sizeof(PLATFORM_CONFIG) == 8 && sizeof(MAIN_FORM_STATE) == 36, "stored record and form state");

// What LoadPlatformConfig found in the stored record.
constexpr UINT64 CONFIG_HAS_RESOLUTION = BIT0;       // at least 8 bytes
constexpr UINT64 CONFIG_FROM_LONGER_RECORD = BIT63;  // more than 8 bytes (a later version's)

// ---- PlatformConfig.cpp ----
// Reads "PlatformConfig": its first 8 bytes (the rest of the record zeroed) and the flags above;
// the variable service's failure (EFI_NOT_FOUND when absent) otherwise.
EFI_STATUS EFIAPI LoadPlatformConfig(PLATFORM_CONFIG *PlatformConfig, UINT64 *OptionalElements);
// Writes the 8 bytes, non-volatile with boot-service and runtime access.
EFI_STATUS EFIAPI SavePlatformConfig(CONST PLATFORM_CONFIG *PlatformConfig);

// ---- Platform.cpp ----
EFI_STATUS EFIAPI PlatformInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI PlatformUnload(EFI_HANDLE ImageHandle);
// The configuration access the driver installs on its image handle.
extern EFI_HII_CONFIG_ACCESS_PROTOCOL gPlatformConfigAccess;
