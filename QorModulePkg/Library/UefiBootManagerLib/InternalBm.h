// What the load-option and variable files of the boot-manager library share with each other,
// with the rest of the library and with its tests.
#pragma once

#include <Library/UefiBootManagerLib.h>
#include <Guid/Performance.h>

// Variable-name prefixes and order variables, by LOAD_OPTION_TYPE (platform recovery has no
// order variable).
extern CONST CHAR16 *CONST mBmLoadOptionName[LoadOptionTypeMax];
extern CONST CHAR16 *CONST mBmLoadOptionOrderName[LoadOptionTypeMax];

// "Boot" + "%04x" + terminator fits with room to spare.
#define BM_OPTION_NAME_LENGTH 21

// ---- Option numbers and orders (BmLoadOption.cpp) ----
EFI_STATUS EFIAPI BmGetFreeOptionNumber(LOAD_OPTION_TYPE LoadOptionType, UINT16 *FreeOptionNumber);
EFI_STATUS EFIAPI BmAddOptionNumberToOrder(CONST CHAR16 *OrderVariableName, UINT16 OptionNumber, UINTN Position);

// ---- Checks of outside data (BmLoadOption.cpp) ----
UINTN EFIAPI BmHexCharToUint(CHAR16 Char);
BOOLEAN EFIAPI BmParseLoadOptionName(CONST CHAR16 *VariableName, LOAD_OPTION_TYPE *LoadOptionType,
                                     UINT16 *OptionNumber);
// The size in bytes, terminator included, of a UCS-2 string whose terminator lies within the
// first MaxSize bytes (read byte by byte: no alignment needed); else 0.
UINTN EFIAPI BmBoundedStrSize(CONST CHAR16 *String, UINTN MaxSize);
// The bytes of the first device path of the list, end node included, when every node header
// and node lies within Size and is at least 4 bytes long; else 0.
UINTN EFIAPI BmIsValidFilePathList(CONST EFI_DEVICE_PATH_PROTOCOL *FilePathList, UINTN Size);
BOOLEAN EFIAPI BmIsValidPeImageForOption(LOAD_OPTION_TYPE Type, VOID *FileBuffer, UINTN FileSize);

// ---- Variable walk (BmLoadOption.cpp) ----
typedef VOID(EFIAPI *BM_VARIABLE_VISITOR)(CHAR16 *Name, EFI_GUID *Guid, VOID *Context);
// Visits every variable; EFI_SUCCESS after the last one, or the first unexpected failure of
// GetNextVariableName (the walk stops there).
EFI_STATUS EFIAPI BmForEachVariable(BM_VARIABLE_VISITOR Visitor, VOID *Context);

typedef struct {
  LOAD_OPTION_TYPE LoadOptionType;
  EFI_GUID *Guid;
  BOOT_MANAGER_LOAD_OPTION *Options;
  UINTN OptionCount;
} BM_COLLECT_LOAD_OPTIONS_PARAM;
VOID EFIAPI BmCollectLoadOptions(CHAR16 *Name, EFI_GUID *Guid, VOID *Context);

// ---- Images for an option (BmLoadOption.cpp) ----
// The first image, among the full paths FilePath stands for after *FullPath, that suits Type;
// a new buffer with *FullPath (new) and *FileSize set; NULL and size 0 when none does.
VOID *EFIAPI BmGetLoadOptionBuffer(LOAD_OPTION_TYPE Type, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                   EFI_DEVICE_PATH_PROTOCOL **FullPath, UINTN *FileSize);

// ---- Device paths, variable writes, memory-type information (BmMisc.cpp) ----
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmDeleteMatchingInstance(EFI_DEVICE_PATH_PROTOCOL *Multi,
                                                         EFI_DEVICE_PATH_PROTOCOL *Single);
BOOLEAN EFIAPI BmHasMatchingInstance(EFI_DEVICE_PATH_PROTOCOL *Multi, EFI_DEVICE_PATH_PROTOCOL *Single);
EFI_STATUS EFIAPI BmSetVariableAndReportFailure(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes,
                                                UINTN DataSize, VOID *Data);
VOID EFIAPI BmUpdateMemoryTypeInformation(BOOLEAN Boot);
VOID EFIAPI BmDebugPrintDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// ---- Connecting (BmConnect.cpp, BmConsole.cpp) ----
VOID EFIAPI BmConnectAllControllers(VOID);
// A USB class or USB WWID node.
BOOLEAN EFIAPI BmIsUsbShortFormNode(CONST EFI_DEVICE_PATH_PROTOCOL *Node);
// Connects the USB host controllers (PCI class 0C/03) with the short form as remaining path;
// EFI_SUCCESS when one connection succeeded, EFI_INVALID_PARAMETER for another first node.
EFI_STATUS EFIAPI BmConnectUsbShortForm(EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// A well-formed (multi-instance) device path of exactly Size bytes.
BOOLEAN EFIAPI BmIsDevicePathOfSize(CONST VOID *Value, UINTN Size);
// The variable when it holds such a path (a new buffer, *Size its size); else NULL and 0.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmReadDevicePathVariable(CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINTN *Size);

// ---- Enumeration and descriptions (BmEnumerate.cpp, BmBootDescription.cpp) ----
extern EFI_GUID mBmAutoCreateBootOptionGuid;
extern EFI_GUID mBmBootManagerMenuFileGuid;
// Optional data of exactly the auto-created marker.
BOOLEAN EFIAPI BmIsAutoCreatedOption(CONST BOOT_MANAGER_LOAD_OPTION *Option);
// A path to a firmware volume whose remaining node is the boot-manager menu's file.
BOOLEAN EFIAPI BmIsBootManagerMenuPath(EFI_DEVICE_PATH_PROTOCOL *DevicePath);
BOOT_MANAGER_LOAD_OPTION *EFIAPI BmEnumerateBootOptions(UINTN *BootOptionCount);

typedef enum {
  BmBootFloppy,
  BmBootHardwareDevice,
  BmBootAtapi,
  BmBootSata,
  BmBootUsb,
  BmBootScsi,
  BmBootOther,
} BM_BOOT_TYPE;
BM_BOOT_TYPE EFIAPI BmClassifyBootDevice(EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// In place: a blank at the start or after a blank goes.
VOID EFIAPI BmCollapseSpaces(CHAR16 *String);
// Always a new string.
CHAR16 *EFIAPI BmGetBootDescription(EFI_HANDLE Handle);
// Later equal descriptions get " 2", " 3", ...
VOID EFIAPI BmMakeDescriptionsUnique(UINTN Count, BOOT_MANAGER_LOAD_OPTION *Options);

#define BM_BOOT_DESCRIPTION_ENTRY_SIGNATURE SIGNATURE_32('b', 'm', 'd', 'h')
typedef struct {
  UINT32 Signature;
  LIST_ENTRY Link;
  EFI_BOOT_MANAGER_BOOT_DESCRIPTION_HANDLER Handler;
} BM_BOOT_DESCRIPTION_ENTRY;
extern LIST_ENTRY mBmBootDescriptionHandlers;

// ---- Device-path expansion and RAM disks (BmFullPath.cpp) ----
// The expansion of FilePath after PreviousFullPath (the first when NULL); a new path or NULL.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmExpandToFullPath(EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                   EFI_DEVICE_PATH_PROTOCOL *PreviousFullPath);
// For a path through a load-file device's RAM disk: a copy cut after the RAM-disk node; else NULL.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmRamDiskDevicePathPrefix(EFI_DEVICE_PATH_PROTOCOL *FilePath);
// Unregisters the RAM disk and frees its pages.
VOID EFIAPI BmRemoveRamDisk(EFI_DEVICE_PATH_PROTOCOL *RamDiskDevicePath);

// The partition cache "HDDP": full paths of partitions that matched hard-drive short forms.
#define HARD_DRIVE_PATH_CACHE_GUID \
  {0xFAB7E9E1, 0x39DD, 0x4F2B, {0x84, 0x08, 0xE2, 0x0E, 0x90, 0x6C, 0xB6, 0xDE}}
extern EFI_GUID mBmHardDriveBootVariableGuid;
// The first hard-drive node of BlockDevicePath against the short form's: partition number, MBR
// type, signature type and signature.
BOOLEAN EFIAPI BmMatchHardDriveNode(EFI_DEVICE_PATH_PROTOCOL *BlockDevicePath, HARDDRIVE_DEVICE_PATH *HardDriveNode);
// A new cache: PartitionPath first, then the other instances of Cache, at most 12.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmCachePartitionPath(EFI_DEVICE_PATH_PROTOCOL *Cache,
                                                      EFI_DEVICE_PATH_PROTOCOL *PartitionPath);
// Equal node by node, IPv4, IPv6 and URI nodes of one subtype always matching.
BOOLEAN EFIAPI BmMatchIgnoringIpNodes(EFI_DEVICE_PATH_PROTOCOL *A, EFI_DEVICE_PATH_PROTOCOL *B);
#include <Protocol/UsbIo.h>
BOOLEAN EFIAPI BmMatchUsbClass(EFI_USB_IO_PROTOCOL *UsbIo, EFI_DEVICE_PATH_PROTOCOL *Node);
BOOLEAN EFIAPI BmMatchUsbWwid(EFI_USB_IO_PROTOCOL *UsbIo, EFI_DEVICE_PATH_PROTOCOL *Node);
// The USB devices below the first ParentSize bytes of DevicePath that the short-form node there
// matches; a new array (possibly with *Count 0) or NULL.
EFI_HANDLE *EFIAPI BmFindUsbDevices(EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN ParentSize, UINTN *Count);

// ---- Booting (BmBoot.cpp) ----
// The number of the Boot#### that holds Option (its own number when that variable is equal,
// else the first equal option of "BootOrder"); LOAD_OPTION_NUMBER_UNASSIGNED when none does.
UINTN EFIAPI BmFindOptionInVariable(CONST BOOT_MANAGER_LOAD_OPTION *Option);
extern EFI_BOOT_MANAGER_LEGACY_BOOT mBmLegacyBoot;

// ---- Driver health (BmDriverHealth.cpp) ----
#define DRIVER_HEALTH_CONFIGURE_FORMSET_GUID \
  {0x4296D9F4, 0xF6FC, 0x4DDE, {0x86, 0x85, 0x8C, 0xE2, 0xD7, 0x9D, 0x90, 0xF0}}
extern EFI_GUID mBmDriverHealthConfigureFormSetGuid;
VOID EFIAPI BmRepairAllControllers(VOID);
// A new name: the driver's component name in the platform language, else the device path's text.
CHAR16 *EFIAPI BmGetControllerName(EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle);

// ---- Boot performance table (BmPerformance.cpp) ----
extern EFI_GUID mBmPerformanceProtocolGuid;
// An event notification; writes nothing without "PerfDataMemAddr".
VOID EFIAPI BmWriteBootPerformanceData(EFI_EVENT Event, VOID *Context);
// The older boot-device selection's entry in performance builds: 4 reserved pages below 4 GiB,
// their address in "PerfDataMemAddr" (failures reported), the variable then locked.
VOID EFIAPI BmAllocateBootPerformanceTable(VOID);
// Name: 28 bytes; the base name of the image's debug file (" " when there is none).
VOID EFIAPI BmGetModuleName(EFI_HANDLE Handle, CHAR8 *Name);
VOID EFIAPI BmPdbFileBaseName(CONST CHAR8 *PdbPath, CHAR8 *Name);
// Forgets the table address read before (a new machine in the tests).
VOID EFIAPI BmResetPerformanceTableAddress(VOID);

// ---- Hot keys (BmHotkey.cpp) ----
#include <Protocol/SimpleTextInEx.h>
#include <Library/UefiLib.h>

#define BM_HOTKEY_SIGNATURE SIGNATURE_32('b', 'm', 'h', 'k')

// One key sequence: up to three keys standing for Boot#### (or for "continue").
typedef struct {
  UINT32 Signature;  // BM_HOTKEY_SIGNATURE
  LIST_ENTRY Link;
  BOOLEAN IsContinue;
  UINT16 BootOption;
  UINT8 CodeCount;   // keys in the sequence, 1 to 3
  UINT8 WaitingKey;  // the next expected key
  EFI_KEY_DATA KeyData[3];
} BM_HOTKEY;

// The sequences, under mBmHotkeyLock; the event signalled when one completes (or NULL); the
// option a completed boot sequence chose (LOAD_OPTION_NUMBER_UNASSIGNED while none).
extern LIST_ENTRY mBmHotkeyList;
extern TPL_LOCK mBmHotkeyLock;
extern EFI_EVENT mBmHotkeyTriggered;
extern BOOT_MANAGER_LOAD_OPTION mBmHotkeyBootOption;

EFI_STATUS EFIAPI BmHotkeyCallback(EFI_KEY_DATA *KeyData);
VOID EFIAPI BmStopHotkeyService(EFI_EVENT Event, VOID *Context);
EFI_STATUS EFIAPI BmUnregisterHotkeyNotify(BM_HOTKEY *Hotkey);
// The key-input handles: the system table's console input alone when it carries the extended
// text input (none when it does not), every handle with that protocol when it is not set.
EFI_HANDLE *EFIAPI BmCollectKeyInputHandles(UINTN *Count);
