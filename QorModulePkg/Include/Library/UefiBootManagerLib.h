// The boot-manager library's load-option and variable functions: load options between their
// UEFI variable form (Boot####, Driver####, SysPrep####, PlatformRecovery####) and an in-memory
// record, the order variables kept consistent when options come and go, free option numbers,
// and the "MemoryTypeInformation" variable. DXE images; every call reaches the firmware through
// gBS and gRT.
#pragma once

#include <Uefi.h>

enum LOAD_OPTION_TYPE : UINT32 {
  LoadOptionTypeDriver = 0,
  LoadOptionTypeSysPrep = 1,
  LoadOptionTypeBoot = 2,
  LoadOptionTypePlatformRecovery = 3,
  LoadOptionTypeMax = 4,  // "any type" for the image check; refused everywhere else
};
static_assert(sizeof(LOAD_OPTION_TYPE) == 4, "load option type is 32 bits");

// A number not assigned yet: EfiBootManagerAddLoadOptionVariable picks a free one.
#define LOAD_OPTION_NUMBER_UNASSIGNED 0x10000
#define LOAD_OPTION_NUMBER_MAX 0xFFFF

typedef struct {
  UINTN OptionNumber;                  // 0-0xFFFF, or LOAD_OPTION_NUMBER_UNASSIGNED
  LOAD_OPTION_TYPE OptionType;
  UINT32 Attributes;                   // LOAD_OPTION_* bits, kept as a whole
  CHAR16 *Description;                 // owned
  EFI_DEVICE_PATH_PROTOCOL *FilePath;  // owned
  UINT8 *OptionalData;                 // owned; NULL when empty
  UINT32 OptionalDataSize;
  EFI_GUID VariableGuid;               // vendor GUID of the variable it was read from
  EFI_STATUS BootStatus;               // filled by the boot function
  CHAR16 *BootExitData;
  UINTN BootExitDataSize;
} BOOT_MANAGER_LOAD_OPTION;
static_assert(OFFSET_OF(BOOT_MANAGER_LOAD_OPTION, OptionType) == 8 &&
                  OFFSET_OF(BOOT_MANAGER_LOAD_OPTION, Description) == 16 &&
                  OFFSET_OF(BOOT_MANAGER_LOAD_OPTION, OptionalDataSize) == 40 &&
                  OFFSET_OF(BOOT_MANAGER_LOAD_OPTION, VariableGuid) == 44 &&
                  OFFSET_OF(BOOT_MANAGER_LOAD_OPTION, BootStatus) == 64 && sizeof(BOOT_MANAGER_LOAD_OPTION) == 88,
              "load option record layout");

// ---- Records ----
EFI_STATUS EFIAPI EfiBootManagerInitLoadOption(BOOT_MANAGER_LOAD_OPTION *Option, UINTN OptionNumber,
                                               LOAD_OPTION_TYPE OptionType, UINT32 Attributes,
                                               CONST CHAR16 *Description, CONST EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                               CONST UINT8 *OptionalData, UINT32 OptionalDataSize);
EFI_STATUS EFIAPI EfiBootManagerFreeLoadOption(BOOT_MANAGER_LOAD_OPTION *Option);
EFI_STATUS EFIAPI EfiBootManagerFreeLoadOptions(BOOT_MANAGER_LOAD_OPTION *Options, UINTN Count);
// The index of the first record equal to Key (the option number aside), or -1.
INTN EFIAPI EfiBootManagerFindLoadOption(CONST BOOT_MANAGER_LOAD_OPTION *Key, CONST BOOT_MANAGER_LOAD_OPTION *Array,
                                         UINTN Count);

// ---- Variables ----
EFI_STATUS EFIAPI EfiBootManagerWriteLoadOptionVariable(CONST BOOT_MANAGER_LOAD_OPTION *Option);
EFI_STATUS EFIAPI EfiBootManagerReadLoadOptionFromVariableEx(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid,
                                                             BOOT_MANAGER_LOAD_OPTION *Option);
EFI_STATUS EFIAPI EfiBootManagerReadLoadOptionFromVariable(CONST CHAR16 *VariableName,
                                                           BOOT_MANAGER_LOAD_OPTION *Option);
// Every option of the type, in order-variable order (platform recovery: by number); a new
// array the caller frees with EfiBootManagerFreeLoadOptions; NULL and 0 when there is none.
BOOT_MANAGER_LOAD_OPTION *EFIAPI EfiBootManagerGetLoadOptions(UINTN *Count, LOAD_OPTION_TYPE Type);
EFI_STATUS EFIAPI EfiBootManagerAddLoadOptionVariable(BOOT_MANAGER_LOAD_OPTION *Option, UINTN Position);
EFI_STATUS EFIAPI EfiBootManagerDeleteLoadOptionVariable(UINTN OptionNumber, LOAD_OPTION_TYPE Type);
