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
// TRUE when VariableSize bytes are a whole EFI_LOAD_OPTION: attributes, path length, a
// terminated description and a well-formed path list inside them (optional data may follow).
BOOLEAN EFIAPI BmIsValidLoadOptionData(CONST UINT8 *Variable, UINTN VariableSize);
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

// ---- Connecting devices and consoles ----
// The console variables, by type: "ConIn", "ConOut", "ErrOut" (non-volatile) and "ConInDev",
// "ConOutDev", "ErrOutDev" (volatile); each a multi-instance device path.
enum CONSOLE_TYPE : UINT32 {
  ConIn = 0,
  ConOut = 1,
  ErrOut = 2,
  ConInDev = 3,
  ConOutDev = 4,
  ErrOutDev = 5,
  ConsoleTypeMax = 6,
};

// The default consoles, every controller (dispatching until no new driver comes), the consoles again.
VOID EFIAPI EfiBootManagerConnectAll(VOID);
// Connects along the path; *MatchingHandle (when given) is the handle reached last. Drivers that
// become dispatchable are started only when the caller runs at TPL_APPLICATION.
EFI_STATUS EFIAPI EfiBootManagerConnectDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePathToConnect,
                                                  EFI_HANDLE *MatchingHandle);
// Adds CustomizedConDevicePath (when not there yet) and removes ExclusiveDevicePath; the status of
// the write (size 0 deletes the variable).
EFI_STATUS EFIAPI EfiBootManagerUpdateConsoleVariable(CONSOLE_TYPE ConsoleType,
                                                      EFI_DEVICE_PATH_PROTOCOL *CustomizedConDevicePath,
                                                      EFI_DEVICE_PATH_PROTOCOL *ExclusiveDevicePath);
// Connects the devices the variable names, removing the instances of those that are gone;
// EFI_UNSUPPORTED without the variable, EFI_NOT_FOUND when no device exists.
EFI_STATUS EFIAPI EfiBootManagerConnectConsoleVariable(CONSOLE_TYPE ConsoleType);
// "ConOut", "ConIn", "ErrOut" connected and put into the system table; EFI_DEVICE_ERROR when none
// of the three could be connected.
EFI_STATUS EFIAPI EfiBootManagerConnectAllDefaultConsoles(VOID);

// ---- Boot options of the machine's devices ----
// Options made by the refresh carry this GUID as their only optional data.
#define AUTO_CREATED_BOOT_OPTION_GUID \
  {0x8108AC4E, 0x9F11, 0x4D59, {0x85, 0x0E, 0xE2, 0x1A, 0x52, 0x2C, 0x59, 0xB2}}
// The firmware-volume file of the boot-manager menu (the front page).
#define BOOT_MANAGER_MENU_FILE_GUID \
  {0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}}

// One Boot#### for every bootable device: stale auto-created options deleted, new devices' options
// added at the end of "BootOrder"; options made by others are kept.
VOID EFIAPI EfiBootManagerRefreshAllBootOptions(VOID);

// A platform's description of a device: a new string, or NULL to keep DefaultDescription.
typedef CHAR16 *(EFIAPI *EFI_BOOT_MANAGER_BOOT_DESCRIPTION_HANDLER)(EFI_HANDLE Handle,
                                                                    CONST CHAR16 *DefaultDescription);
// Asked after the built-in description, in the order registered; EFI_ALREADY_STARTED for a handler
// already registered.
EFI_STATUS EFIAPI EfiBootManagerRegisterBootDescriptionHandler(EFI_BOOT_MANAGER_BOOT_DESCRIPTION_HANDLER Handler);

// ---- Booting ----
// Boots the option; the outcome is left in its BootStatus, BootExitData and BootExitDataSize.
VOID EFIAPI EfiBootManagerBoot(BOOT_MANAGER_LOAD_OPTION *BootOption);
// The platform's boot of legacy (BBS) options; none is set in the front page.
typedef VOID(EFIAPI *EFI_BOOT_MANAGER_LEGACY_BOOT)(BOOT_MANAGER_LOAD_OPTION *BootOption);
VOID EFIAPI EfiBootManagerRegisterLegacyBootSupport(EFI_BOOT_MANAGER_LEGACY_BOOT LegacyBoot);

// ---- Driver health ----
#include <Protocol/DriverHealth.h>
// One report of a driver-health driver about itself (no controller), a controller or a child.
typedef struct {
  EFI_DRIVER_HEALTH_PROTOCOL *DriverHealth;
  EFI_HANDLE DriverHealthHandle;
  EFI_HANDLE ControllerHandle;              // NULL: the driver as a whole
  EFI_HANDLE ChildHandle;                   // NULL: the controller itself
  EFI_DRIVER_HEALTH_HII_MESSAGE *MessageList;  // owned; ends with a NULL HII handle
  EFI_HII_HANDLE HiiHandle;
  EFI_DRIVER_HEALTH_STATUS HealthStatus;
} BOOT_MANAGER_DRIVER_HEALTH_INFO;
static_assert(sizeof(BOOT_MANAGER_DRIVER_HEALTH_INFO) == 56, "driver health record layout");
// A new array of every report, or NULL and 0 when no driver publishes driver health.
BOOT_MANAGER_DRIVER_HEALTH_INFO *EFIAPI EfiBootManagerGetDriverHealthInfo(UINTN *Count);
EFI_STATUS EFIAPI EfiBootManagerFreeDriverHealthInfo(BOOT_MANAGER_DRIVER_HEALTH_INFO *DriverHealthInfo, UINTN Count);
