// What the load-option and variable files of the boot-manager library share with each other,
// with the rest of the library and with its tests.
#pragma once

#include <Library/UefiBootManagerLib.h>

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
BOOLEAN EFIAPI BmIsValidLoadOptionData(CONST UINT8 *Variable, UINTN VariableSize);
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

// ---- Provided by the rest of the boot-manager library ----
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmExpandToFullPath(EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                   EFI_DEVICE_PATH_PROTOCOL *PreviousFullPath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmRamDiskDevicePathPrefix(EFI_DEVICE_PATH_PROTOCOL *FilePath);
VOID EFIAPI BmRemoveRamDisk(EFI_DEVICE_PATH_PROTOCOL *RamDiskDevicePath);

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
