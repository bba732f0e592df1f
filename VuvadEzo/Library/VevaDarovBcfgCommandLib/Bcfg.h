// What the files of the bcfg library share: the parsed command line, the workers and the checks
// of outside data (variable contents, the "-opt" text).
#pragma once

#include <Uefi.h>
#include <Guid/GlobalVariable.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Shell.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/BcfgCommandLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>

#include "BcfgCommandStrings.h"

// The library's string package; NULL while none is registered.
extern EFI_HII_HANDLE gBcfgHiiHandle;

typedef enum : UINT32 {
  BcfgListBoot = 0,
  BcfgListDriver = 1,
  BcfgListNone = 2,
} BCFG_LIST_KIND;
static_assert(sizeof(BCFG_LIST_KIND) == 4, "BCFG_LIST_KIND is a UINT32");

typedef enum : UINT32 {
  BcfgOpDump = 0,
  BcfgOpAdd = 1,
  BcfgOpAddPath = 2,
  BcfgOpAddHandle = 3,
  BcfgOpRemove = 4,
  BcfgOpMove = 5,
  BcfgOpOptionalData = 6,
  BcfgOpModDescription = 7,
  BcfgOpModFile = 8,
  BcfgOpModPath = 9,
  BcfgOpModHandle = 10,
  BcfgOpNone = 11,
} BCFG_OPERATION_KIND;
static_assert(sizeof(BCFG_OPERATION_KIND) == 4, "BCFG_OPERATION_KIND is a UINT32");

// The parsed command line.
typedef struct {
  BCFG_LIST_KIND ListKind;
  BCFG_OPERATION_KIND Operation;
  UINT16 Position;           // the first number of the operation
  UINT16 NewPosition;        // the second number of mv
  UINTN HandleIndex;         // addh, modh
  CHAR16 *FileName;          // owned
  CHAR16 *Description;       // owned
  UINT16 *Order;             // owned: the current order list
  CONST CHAR16 *OptionText;  // the value of "-opt", owned by the parameter package
} BCFG_REQUEST;

VOID BcfgRequestInit(BCFG_REQUEST *Request);

// "Boot", "Driver"; "BootOrder", "DriverOrder".
CONST CHAR16 *BcfgPrefix(BCFG_LIST_KIND ListKind);
CONST CHAR16 *BcfgOrderName(BCFG_LIST_KIND ListKind);
// Room for "Driver" + four digits with ample slack.
#define BCFG_NAME_LENGTH 40
VOID BcfgOptionName(CHAR16 (&Name)[BCFG_NAME_LENGTH], BCFG_LIST_KIND ListKind, UINTN OptionNumber);
// Reads a whole global variable into a new pool buffer (size probe first).
EFI_STATUS BcfgReadVariable(CONST CHAR16 *Name, UINT8 **Value, UINTN *Size);
EFI_STATUS BcfgWriteVariable(CONST CHAR16 *Name, UINTN Size, CONST VOID *Data);
// TRUE when the global variable exists (its size probe answers EFI_BUFFER_TOO_SMALL).
BOOLEAN BcfgVariableExists(CONST CHAR16 *Name);

// ---- Checks of outside data (BcfgOptionCheck.cpp) ----

// The parts of an EFI_LOAD_OPTION that lie inside its Size bytes.
typedef struct {
  UINTN DescriptionSize;  // bytes, terminator included; the description starts at byte 6
  UINTN PathListLength;   // FilePathListLength
  UINTN FixedSize;        // 6 + DescriptionSize + PathListLength: the optional data start there
} BCFG_OPTION_LAYOUT;

// TRUE when the option's description ends inside it, its path list lies inside it and every
// path node of the list is at least 4 bytes long and inside FilePathListLength. A path list of
// length 0 passes only with AllowEmptyPath (dump shows such an option without a path).
BOOLEAN BcfgCheckOptionLayout(CONST UINT8 *Option, UINTN Size, BOOLEAN AllowEmptyPath, BCFG_OPTION_LAYOUT *Layout);

typedef enum : UINT32 {
  BcfgOptTextData = 0,    // text in double quotes
  BcfgOptTextFile = 1,    // one word: a file name
  BcfgOptTextHotKey = 2,  // several words: KeyData and key pairs
} BCFG_OPT_TEXT_KIND;

typedef enum : UINT32 {
  BcfgOptTextOk = 0,
  BcfgOptTextBadIndex = 1,  // reported as "Option Index"
  BcfgOptTextBadWord = 2,   // reported with the text from ErrorText on
} BCFG_OPT_TEXT_ERROR;

#define BCFG_MAX_HOT_KEYS 3

// The "-opt" text taken apart; the pointers point into the text.
typedef struct {
  BCFG_OPT_TEXT_ERROR Error;
  BCFG_OPT_TEXT_KIND Kind;     // set once the position has been read
  UINT16 Position;
  CONST CHAR16 *Word;          // data: the first character after the opening quote; file: the name
  UINTN WordLength;            // data: the characters between the quotes
  UINT32 KeyData;
  UINTN KeyCount;              // bits 30-31 of KeyData
  EFI_INPUT_KEY Keys[BCFG_MAX_HOT_KEYS];
  CONST CHAR16 *ErrorText;
} BCFG_OPT_TEXT;

// Reads the position (below OrderCount), then data, a file name or a hot key. Numbers are
// decimal, or hexadecimal with "0x".
VOID BcfgParseOptText(CONST CHAR16 *Text, UINTN OrderCount, BCFG_OPT_TEXT *Parsed);

// ---- Workers: each returns the command's status ----
SHELL_STATUS BcfgDumpOptions(CONST CHAR16 *Prefix, UINTN OrderCount, CONST UINT16 *Order, BOOLEAN Verbose);
SHELL_STATUS BcfgAddOption(UINT32 Position, CONST CHAR16 *FileName, CONST CHAR16 *Description, CONST UINT16 *Order,
                           UINTN OrderCount, BCFG_LIST_KIND ListKind, BOOLEAN UseHandle, BOOLEAN UsePath,
                           UINTN HandleIndex);
SHELL_STATUS BcfgRemoveOption(BCFG_LIST_KIND ListKind, CONST UINT16 *Order, UINTN OrderCount, UINT16 Position);
SHELL_STATUS BcfgMoveOption(BCFG_LIST_KIND ListKind, CONST UINT16 *Order, UINTN OrderCount, UINT16 From, UINT16 To);
#if !QOR_RELEASE_OLDER
SHELL_STATUS BcfgModifyOption(CONST BCFG_REQUEST *Request, UINTN OrderCount);
#endif
SHELL_STATUS BcfgApplyOpt(CONST CHAR16 *OptionText, CONST UINT16 *Order, UINTN OrderCount, BCFG_LIST_KIND ListKind);

// ---- Paths of new options (BcfgPaths.cpp) ----
SHELL_STATUS BcfgHandleDevicePath(EFI_HANDLE Handle, BCFG_LIST_KIND ListKind, EFI_DEVICE_PATH_PROTOCOL **Path);
EFI_STATUS BcfgDriverImagePath(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL **Path);
// The device path of the one file FileName names (a new allocation in *Path): the whole path,
// or with FromHardDrive the part from its first hard-drive node on.
SHELL_STATUS BcfgFileDevicePath(CONST CHAR16 *FileName, BOOLEAN FromHardDrive, EFI_DEVICE_PATH_PROTOCOL **Path);
// The handle's relations: managing drivers, parents and children (a failed query counts 0).
UINTN BcfgHandleRelationCount(EFI_HANDLE Handle);

// ---- Optional data and hot keys (BcfgOpt.cpp) ----
EFI_STATUS BcfgBootOptionCrc(UINT32 *Crc, UINT16 OptionNumber);
EFI_STATUS BcfgSetOptionalData(UINT16 OptionNumber, UINTN DataSize, CONST UINT8 *Data, BCFG_LIST_KIND ListKind);

SHELL_STATUS EFIAPI BcfgCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
