// The boot maintenance manager's shared records: the form data "BmmData" (laid out as the form
// source declares it), the private record, the menus with their entries and contexts, the
// attribute tables, and the functions of the library's six files.
#pragma once

#include <Uefi.h>
#include <Guid/QorModuleHii.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Guid/FileSystemVolumeLabelInfo.h>
#include <Protocol/SerialIo.h>
#include <Protocol/SimpleFileSystem.h>

#include "BootMaintenanceForms.h"
#include "BootMaintenanceStrings.h"

// ---- GUIDs ----
#define BOOT_MAINTENANCE_FORMSET_GUID \
  { 0x642237c7, 0x35d4, 0x472d, { 0x83, 0x65, 0x12, 0xe0, 0xcc, 0xf2, 0x7a, 0x22 } }
#define BOOT_MAINTENANCE_DEVICE_PATH_GUID \
  { 0x165a028f, 0x0bb2, 0x4b5f, { 0x87, 0x47, 0x77, 0x59, 0x2e, 0x3f, 0x64, 0x99 } }
#define FRONT_PAGE_FORMSET_CLASS_GUID \
  { 0xe58809f8, 0xfbc1, 0x48e2, { 0x88, 0x3a, 0xa3, 0x0f, 0xdc, 0x4b, 0x44, 0x1e } }
#define BOOT_MAINTENANCE_FORMSET_CLASS_GUID \
  { 0xb2dedc91, 0xd59f, 0x48d2, { 0x89, 0x8a, 0x12, 0x49, 0x0c, 0x74, 0xa4, 0xe0 } }
#define TTY_TERMINAL_GUID \
  { 0x7d916d80, 0x5bb1, 0x458c, { 0xa4, 0x8f, 0xe2, 0x5f, 0xdd, 0x51, 0xef, 0x94 } }

inline EFI_GUID mBootMaintenanceGuid = BOOT_MAINTENANCE_FORMSET_GUID;
inline EFI_GUID mBootMaintenanceClassGuid = BOOT_MAINTENANCE_FORMSET_CLASS_GUID;
inline constexpr CHAR16 mBootMaintenanceStorageName[] = u"BmmData";

// ---- The form data "BmmData" ----
// The browser addresses it by byte offset, so the offsets are part of the form set; every array
// of 100 is indexed by menu position. All offsets are natural for their fields, so the record
// needs no packing.
inline constexpr UINTN BMM_MAX_MENU_ENTRIES = 100;
inline constexpr UINT32 BMM_BOOT_NEXT_NONE = 0x10000;

struct BMM_FAKE_NV_DATA {
  UINT16 TimeoutSeconds;
  UINT8 Reserved0[2];
  UINT32 BootNextIndex;
  UINT8 Reserved1[10];
  CHAR16 HandleDriverDescription[100];
  CHAR16 HandleDriverOptionalData[100];
  UINT8 HandleDriverActive;
  UINT8 HandleDriverReconnect;
  UINT8 Reserved2[106];
  UINT8 ConInCheck[100];
  UINT8 ConOutCheck[100];
  UINT8 ErrOutCheck[100];
  UINT8 Reserved3[2];
  UINT32 BootOptionOrder[100];
  UINT32 DriverOptionOrder[100];
  UINT8 BootOptionDel[100];
  UINT8 DriverOptionDel[100];
  UINT8 BootOptionDelMark[100];
  UINT8 DriverOptionDelMark[100];
  UINT8 COMBaudRate[100];
  UINT8 COMDataRate[100];
  UINT8 COMStopBits[100];
  UINT8 COMParity[100];
  UINT8 COMTerminalType[100];
  UINT8 COMFlowControl[100];
  UINT8 Reserved4[32];
  UINT16 TextModeIndex;
  CHAR16 NewBootDescription[100];
  CHAR16 NewBootOptionalData[127];
  CHAR16 NewDriverDescription[100];
  CHAR16 NewDriverOptionalData[127];
  UINT8 NewBootChanged;
  UINT8 NewDriverChanged;
  UINT8 Reserved5;
  UINT8 NewDriverReconnect;
  UINT8 Reserved6[2];
};

#define BMM_FIELD_AT(Field)                                                                  \
  static_assert(OFFSET_OF(BMM_FAKE_NV_DATA, Field) == BMM_DATA_##Field##_OFFSET &&           \
                    sizeof(BMM_FAKE_NV_DATA::Field) == BMM_DATA_##Field##_WIDTH,             \
                "BmmData field " #Field " differs from the form source")
BMM_FIELD_AT(TimeoutSeconds);
BMM_FIELD_AT(BootNextIndex);
BMM_FIELD_AT(HandleDriverDescription);
BMM_FIELD_AT(HandleDriverOptionalData);
BMM_FIELD_AT(HandleDriverActive);
BMM_FIELD_AT(HandleDriverReconnect);
BMM_FIELD_AT(ConInCheck);
BMM_FIELD_AT(ConOutCheck);
BMM_FIELD_AT(ErrOutCheck);
BMM_FIELD_AT(BootOptionOrder);
BMM_FIELD_AT(DriverOptionOrder);
BMM_FIELD_AT(BootOptionDel);
BMM_FIELD_AT(DriverOptionDel);
BMM_FIELD_AT(BootOptionDelMark);
BMM_FIELD_AT(DriverOptionDelMark);
BMM_FIELD_AT(COMBaudRate);
BMM_FIELD_AT(COMDataRate);
BMM_FIELD_AT(COMStopBits);
BMM_FIELD_AT(COMParity);
BMM_FIELD_AT(COMTerminalType);
BMM_FIELD_AT(COMFlowControl);
BMM_FIELD_AT(TextModeIndex);
BMM_FIELD_AT(NewBootDescription);
BMM_FIELD_AT(NewBootOptionalData);
BMM_FIELD_AT(NewDriverDescription);
BMM_FIELD_AT(NewDriverOptionalData);
BMM_FIELD_AT(NewBootChanged);
BMM_FIELD_AT(NewDriverChanged);
BMM_FIELD_AT(NewDriverReconnect);
#undef BMM_FIELD_AT
static_assert(sizeof(BMM_FAKE_NV_DATA) == 3576 && BMM_DATA_SIZE == 3576, "BmmData is 3576 bytes");
static_assert(OFFSET_OF(BMM_FAKE_NV_DATA, Reserved5) == 0xDF4 && OFFSET_OF(BMM_FAKE_NV_DATA, Reserved4) == 0xA44,
              "BmmData reserved bytes");

// ---- Question ids ----
// A question made at run time that stores into the form data is 0x1200 + the field's offset
// (+ the entry's index for arrays).
inline constexpr EFI_QUESTION_ID BmmFieldQuestion(UINTN Offset) { return (EFI_QUESTION_ID)(0x1200 + Offset); }
inline constexpr EFI_QUESTION_ID BOOT_NEXT_QUESTION_ID = BmmFieldQuestion(BMM_DATA_BootNextIndex_OFFSET);
inline constexpr EFI_QUESTION_ID HANDLE_DESCRIPTION_QUESTION_ID = BmmFieldQuestion(BMM_DATA_HandleDriverDescription_OFFSET);
inline constexpr EFI_QUESTION_ID HANDLE_OPTIONAL_DATA_QUESTION_ID = BmmFieldQuestion(BMM_DATA_HandleDriverOptionalData_OFFSET);
inline constexpr EFI_QUESTION_ID HANDLE_RECONNECT_QUESTION_ID = BmmFieldQuestion(BMM_DATA_HandleDriverReconnect_OFFSET);
inline constexpr EFI_QUESTION_ID CON_IN_CHECK_QUESTION_ID = BmmFieldQuestion(BMM_DATA_ConInCheck_OFFSET);
inline constexpr EFI_QUESTION_ID CON_OUT_CHECK_QUESTION_ID = BmmFieldQuestion(BMM_DATA_ConOutCheck_OFFSET);
inline constexpr EFI_QUESTION_ID CON_ERR_CHECK_QUESTION_ID = BmmFieldQuestion(BMM_DATA_ErrOutCheck_OFFSET);
inline constexpr EFI_QUESTION_ID BOOT_ORDER_QUESTION_ID = BmmFieldQuestion(BMM_DATA_BootOptionOrder_OFFSET);
inline constexpr EFI_QUESTION_ID DRIVER_ORDER_QUESTION_ID = BmmFieldQuestion(BMM_DATA_DriverOptionOrder_OFFSET);
inline constexpr EFI_QUESTION_ID BOOT_OPTION_DEL_QUESTION_ID = BmmFieldQuestion(BMM_DATA_BootOptionDel_OFFSET);
inline constexpr EFI_QUESTION_ID DRIVER_OPTION_DEL_QUESTION_ID = BmmFieldQuestion(BMM_DATA_DriverOptionDel_OFFSET);
inline constexpr EFI_QUESTION_ID COM_BAUD_RATE_QUESTION_ID = BmmFieldQuestion(BMM_DATA_COMBaudRate_OFFSET);
inline constexpr EFI_QUESTION_ID COM_DATA_RATE_QUESTION_ID = BmmFieldQuestion(BMM_DATA_COMDataRate_OFFSET);
inline constexpr EFI_QUESTION_ID COM_STOP_BITS_QUESTION_ID = BmmFieldQuestion(BMM_DATA_COMStopBits_OFFSET);
inline constexpr EFI_QUESTION_ID COM_PARITY_QUESTION_ID = BmmFieldQuestion(BMM_DATA_COMParity_OFFSET);
inline constexpr EFI_QUESTION_ID COM_TERMINAL_QUESTION_ID = BmmFieldQuestion(BMM_DATA_COMTerminalType_OFFSET);
inline constexpr EFI_QUESTION_ID COM_FLOWCONTROL_QUESTION_ID = BmmFieldQuestion(BMM_DATA_COMFlowControl_OFFSET);
inline constexpr EFI_QUESTION_ID CON_MODE_QUESTION_ID = BmmFieldQuestion(BMM_DATA_TextModeIndex_OFFSET);
static_assert(BOOT_NEXT_QUESTION_ID == 0x1204 && CON_OUT_CHECK_QUESTION_ID == 0x1472 && BOOT_ORDER_QUESTION_ID == 0x153C &&
                  BOOT_OPTION_DEL_QUESTION_ID == 0x185C && COM_BAUD_RATE_QUESTION_ID == 0x19EC &&
                  COM_FLOWCONTROL_QUESTION_ID == 0x1BE0 && CON_MODE_QUESTION_ID == 0x1C64,
              "question ids of the form data's fields");

// Other question ids of the pages made at run time.
inline constexpr EFI_QUESTION_ID FORM_TIME_OUT_ID = 0x1012;
inline constexpr EFI_QUESTION_ID KEY_VALUE_SAVE_AND_EXIT = 0x110B;
inline constexpr EFI_QUESTION_ID KEY_VALUE_NO_SAVE_AND_EXIT = 0x110C;
inline constexpr EFI_QUESTION_ID KEY_VALUE_BOOT_FROM_FILE = 0x110D;
inline constexpr EFI_QUESTION_ID FORM_BOOT_NEXT_ID = 0x1011;  // a page id the discard knows
inline constexpr EFI_QUESTION_ID COM_ATTRIBUTE_QUESTION_BASE = 0x5000;
inline constexpr EFI_QUESTION_ID HANDLE_QUESTION_BASE = 0x7000;
// Labels of the main form; a page made at run time starts with a label numbered like its form.
inline constexpr UINT16 LABEL_END = 0xFFFF;

// ---- Menus ----
inline constexpr UINTN BMM_MENU_OPTION_SIGNATURE = SIGNATURE_32('m', 'e', 'n', 'u');
inline constexpr UINTN BMM_MENU_ENTRY_SIGNATURE = SIGNATURE_32('e', 'n', 't', 'r');
inline constexpr UINTN BMM_CALLBACK_DATA_SIGNATURE = SIGNATURE_32('C', 'b', 'c', 'k');

// What an entry's VariableContext points at (kind 4 has no context and no entry is made of it),
// and the three console menus BmmBuildConsoleMenu builds.
inline constexpr UINTN BMM_LOAD_CONTEXT_SELECT = 0;
inline constexpr UINTN BMM_CONSOLE_CONTEXT_SELECT = 1;
inline constexpr UINTN BMM_FILE_CONTEXT_SELECT = 2;
inline constexpr UINTN BMM_HANDLE_CONTEXT_SELECT = 3;
inline constexpr UINTN BMM_UNUSED_CONTEXT_SELECT = 4;
inline constexpr UINTN BMM_TERMINAL_CONTEXT_SELECT = 5;
inline constexpr UINTN BMM_CONSOLE_IN_CONTEXT_SELECT = 6;
inline constexpr UINTN BMM_CONSOLE_OUT_CONTEXT_SELECT = 7;
inline constexpr UINTN BMM_CONSOLE_ERR_CONTEXT_SELECT = 8;

// A boot or driver option (kind 0). Description is the entry's DisplayString.
struct BMM_LOAD_CONTEXT {
  BOOLEAN IsBootNext;
  BOOLEAN Deleted;
  BOOLEAN IsLegacy;
  UINT32 Attributes;
  UINT16 FilePathListLength;
  CHAR16 *Description;
  EFI_DEVICE_PATH_PROTOCOL *FilePathList;
  UINT8 *OptionalData;
};

// A file (kind 2); no menu of the current release holds one.
struct BMM_FILE_CONTEXT {
  EFI_HANDLE Handle;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  EFI_FILE_PROTOCOL *FileHandle;
  CHAR16 *FileName;
  EFI_FILE_SYSTEM_VOLUME_LABEL *Info;
  BOOLEAN IsRoot;
  BOOLEAN IsDir;
  BOOLEAN IsRemovableMedia;
  BOOLEAN IsLoadFile;
  BOOLEAN IsBootLegacy;
};

// A device handle (kind 3); DevicePath is the handle's own.
struct BMM_HANDLE_CONTEXT {
  EFI_HANDLE Handle;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
};

// A console device (kind 1): one instance of a "...Dev" list.
struct BMM_CONSOLE_CONTEXT {
  BOOLEAN IsActive;
  BOOLEAN IsTerminal;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
};

// A serial terminal (kind 5); the entry's OptionNumber is the UID of the port's serial node.
struct BMM_TERMINAL_CONTEXT {
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
  UINT8 BaudRateIndex;
  UINT8 DataBitsIndex;
  UINT8 ParityIndex;
  UINT8 StopBitsIndex;
  UINT8 FlowControl;
  BOOLEAN IsConIn;
  BOOLEAN IsConOut;
  BOOLEAN IsStdErr;
  UINT8 TerminalType;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
};

struct BMM_MENU_ENTRY {
  UINTN Signature;  // BMM_MENU_ENTRY_SIGNATURE
  LIST_LINK Link;
  UINTN OptionNumber;
  CHAR16 *DisplayString;
  CHAR16 *HelpString;
  EFI_STRING_ID DisplayStringToken;
  EFI_STRING_ID HelpStringToken;
  UINTN ContextKind;
  VOID *VariableContext;
};

// The record behind an entry's link (its signature asserted).
inline BMM_MENU_ENTRY *BmmMenuEntryFromLink(LIST_LINK *Link) {
  return CR(Link, BMM_MENU_ENTRY, Link, BMM_MENU_ENTRY_SIGNATURE);
}

struct BMM_MENU_OPTION {
  UINTN Signature;  // BMM_MENU_OPTION_SIGNATURE
  LIST_LINK Head;
  UINTN MenuNumber;
};

extern BMM_MENU_OPTION BootOptionMenu;
extern BMM_MENU_OPTION DriverOptionMenu;
extern BMM_MENU_OPTION DriverHandleMenu;
extern BMM_MENU_OPTION TerminalMenu;
extern BMM_MENU_OPTION ConsoleInpMenu;
extern BMM_MENU_OPTION ConsoleOutMenu;
extern BMM_MENU_OPTION ConsoleErrMenu;

// ---- The private record ----
struct BMM_CALLBACK_DATA {
  UINTN Signature;  // BMM_CALLBACK_DATA_SIGNATURE
  EFI_HII_HANDLE BmmHiiHandle;
  EFI_HANDLE FormSetDriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser;
  BMM_MENU_ENTRY *PendingMenuEntry;
  BMM_HANDLE_CONTEXT *PendingHandleContext;
  BMM_FILE_CONTEXT *PendingFileContext;
  BMM_LOAD_CONTEXT *PendingLoadContext;
  UINTN CurrentComPort;
  EFI_FORM_ID CurrentPage;
  EFI_FORM_ID PreviousPage;
  BOOLEAN PageHasCommit;
  BMM_FAKE_NV_DATA BmmFakeNvData;
  BMM_FAKE_NV_DATA SavedNvData;
};

// The constructor carves the four pending records from one zero-filled block, in this order.
inline constexpr UINTN BMM_PENDING_BLOCK_SIZE =
    sizeof(BMM_LOAD_CONTEXT) + sizeof(BMM_FILE_CONTEXT) + sizeof(BMM_HANDLE_CONTEXT) + sizeof(BMM_MENU_ENTRY);
static_assert(BMM_PENDING_BLOCK_SIZE == 176, "the pending records take 176 bytes");

inline BMM_CALLBACK_DATA *BmmCallbackDataFromThis(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
  return CR(This, BMM_CALLBACK_DATA, ConfigAccess, BMM_CALLBACK_DATA_SIGNATURE);
}

extern BMM_CALLBACK_DATA *mBmmCallbackInfo;

// ---- Attribute tables of the serial terminals ----
struct BMM_COM_ATTR {
  UINT64 Value;
  EFI_STRING_ID StringToken;
};

inline constexpr BMM_COM_ATTR BaudRateList[19] = {
    {115200, STR_COM_BAUD_RATE_0}, {57600, STR_COM_BAUD_RATE_1}, {38400, STR_COM_BAUD_RATE_2},
    {19200, STR_COM_BAUD_RATE_3},  {9600, STR_COM_BAUD_RATE_4},  {7200, STR_COM_BAUD_RATE_5},
    {4800, STR_COM_BAUD_RATE_6},   {3600, STR_COM_BAUD_RATE_7},  {2400, STR_COM_BAUD_RATE_8},
    {2000, STR_COM_BAUD_RATE_9},   {1800, STR_COM_BAUD_RATE_10}, {1200, STR_COM_BAUD_RATE_11},
    {600, STR_COM_BAUD_RATE_12},   {300, STR_COM_BAUD_RATE_13},  {150, STR_COM_BAUD_RATE_14},
    {134, STR_COM_BAUD_RATE_15},   {110, STR_COM_BAUD_RATE_16},  {75, STR_COM_BAUD_RATE_17},
    {50, STR_COM_BAUD_RATE_18}};
inline constexpr BMM_COM_ATTR DataBitsList[4] = {
    {5, STR_COM_DATA_BITS_0}, {6, STR_COM_DATA_BITS_1}, {7, STR_COM_DATA_BITS_2}, {8, STR_COM_DATA_BITS_3}};
inline constexpr BMM_COM_ATTR ParityList[5] = {{NoParity, STR_COM_PAR_0},
                                               {EvenParity, STR_COM_PAR_1},
                                               {OddParity, STR_COM_PAR_2},
                                               {MarkParity, STR_COM_PAR_3},
                                               {SpaceParity, STR_COM_PAR_4}};
inline constexpr BMM_COM_ATTR StopBitsList[3] = {
    {OneStopBit, STR_COM_STOP_BITS_0}, {OneFiveStopBits, STR_COM_STOP_BITS_1}, {TwoStopBits, STR_COM_STOP_BITS_2}};
static_assert(STR_COM_BAUD_RATE_0 == 53 && STR_COM_BAUD_RATE_18 == 71 && STR_COM_DATA_BITS_0 == 72 &&
                  STR_COM_PAR_0 == 76 && STR_COM_STOP_BITS_0 == 81 && STR_COM_TYPE_0 == 84,
              "attribute strings");

// Terminal types by index (PC_ANSI, VT_100, VT_100_PLUS, VT_UTF8, TTY_TERM).
inline constexpr UINTN BMM_TERMINAL_TYPE_COUNT = 5;
inline EFI_GUID TerminalTypeGuid[BMM_TERMINAL_TYPE_COUNT] = {EFI_PC_ANSI_GUID, EFI_VT_100_GUID, EFI_VT_100_PLUS_GUID,
                                                             EFI_VT_UTF8_GUID, TTY_TERMINAL_GUID};

// ---- Form sets of a class on the main page ----
struct BMM_FORMSET_ENTRY {
  EFI_STRING_ID PromptId;
  EFI_STRING_ID HelpId;
  EFI_STRING_ID DevicePathId;
  EFI_GUID FormSetGuid;
  BOOLEAN EmptyLineAfter;
};

// May replace the text of a listed form set's title (freeing the old) and ask for an empty line
// after its goto.
typedef VOID(EFIAPI *BMM_FORMSET_LINE_HOOK)(EFI_HII_HANDLE DriverHiiHandle, CHAR16 **Text, BOOLEAN *EmptyLineAfter);

// Frees a pool buffer that may be NULL.
VOID BmmFreePool(VOID *Buffer);

// ======== BootMaintenance.cpp: the form set, the form data and the configuration access ========
EFI_STATUS EFIAPI BootMaintenanceManagerUiLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI BootMaintenanceManagerUiLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI BmmExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                   EFI_STRING *Progress, EFI_STRING *Results);
EFI_STATUS EFIAPI BmmRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                 EFI_STRING *Progress);
EFI_STATUS EFIAPI BmmCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                              EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                              EFI_BROWSER_ACTION_REQUEST *ActionRequest);
VOID BmmInitializeConfigData(BMM_CALLBACK_DATA *CallbackData);
// New text of a device path (display form off, short forms allowed); NULL for NULL.
CHAR16 *BmmDevicePathText(EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// New copy of a path's text after its last '\' (never its first character); empty for an
// empty text; NULL for NULL or when memory runs out.
CHAR16 *BmmFileNameFromDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// The element "&OFFSET=%04x" of Offset in Configuration (upper- or lower-case digits), or NULL.
EFI_STRING BmmFindOffsetInConfig(CONST CHAR16 *Configuration, UINTN Offset);
VOID BmmUpdatePageId(BMM_CALLBACK_DATA *CallbackData, EFI_QUESTION_ID QuestionId);
VOID BmmClearUncommittedDeletes(BMM_CALLBACK_DATA *CallbackData);
VOID BmmDiscardFormChanges(BMM_CALLBACK_DATA *CallbackData);
// The console-mode switch (SetupConsoleModeLib): boot-time (FALSE) or setup (TRUE) resolution and
// text mode, as the constructor recorded them; the setup text size is gSetupTextModeColumns and
// gSetupTextModeRows.
EFI_STATUS BmmSetConsoleMode(BOOLEAN IsSetupMode);

// ======== BootOption.cpp: menus, options, free numbers, options from a file, boot from a file ========
BMM_MENU_ENTRY *BmmCreateMenuEntry(UINTN MenuType);
VOID BmmDestroyMenuEntry(BMM_MENU_ENTRY *MenuEntry);
BMM_MENU_ENTRY *BmmGetMenuEntry(BMM_MENU_OPTION *MenuOption, UINTN MenuNumber);
VOID BmmFreeMenu(BMM_MENU_OPTION *MenuOption);
EFI_STATUS BmmBuildBootOptionMenu(BMM_CALLBACK_DATA *CallbackData);
EFI_STATUS BmmBuildDriverOptionMenu(BMM_CALLBACK_DATA *CallbackData);
EFI_STATUS BmmBuildDriverHandleMenu(VOID);
// The lowest free number of "Boot" or "Driver" options; FALSE when all 0x10000 are taken.
BOOLEAN BmmGetFreeOptionNumber(CONST CHAR16 *Prefix, UINT16 *OptionNumber);
BOOLEAN BmmGetFreeBootOptionNumber(UINT16 *OptionNumber);
BOOLEAN BmmGetFreeDriverOptionNumber(UINT16 *OptionNumber);
VOID BmmFillBootOptionOrder(BMM_CALLBACK_DATA *CallbackData);
VOID BmmFillDriverOptionOrder(BMM_CALLBACK_DATA *CallbackData);
EFI_STATUS BmmInitAllMenus(BMM_CALLBACK_DATA *CallbackData);
VOID BmmFreeAllMenus(VOID);
BOOLEAN EFIAPI BmmOnBootFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath);
BOOLEAN EFIAPI BmmOnDriverFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath);
BOOLEAN EFIAPI BmmBootFromFile(EFI_DEVICE_PATH_PROTOCOL *FilePath);
VOID BmmAskReset(VOID);

// ======== ConsoleOption.cpp: console and terminal menus, COM attributes ========
EFI_STATUS BmmBuildTerminalMenu(VOID);
EFI_STATUS BmmBuildConsoleMenu(UINTN ConsoleMenuType);
EFI_STATUS BmmBuildAllConsoleMenus(VOID);
VOID BmmFreeAllConsoles(VOID);
VOID BmmGetConsoleInCheck(BMM_CALLBACK_DATA *CallbackData);
VOID BmmGetConsoleOutCheck(BMM_CALLBACK_DATA *CallbackData);
VOID BmmGetConsoleErrCheck(BMM_CALLBACK_DATA *CallbackData);
VOID BmmGetTerminalAttributes(BMM_CALLBACK_DATA *CallbackData);
VOID BmmGetConsoleOutMode(BMM_CALLBACK_DATA *CallbackData);
VOID BmmApplyConsoleChecks(CONST CHAR16 *ConsoleName, BMM_FAKE_NV_DATA *FakeNvData);
VOID BmmApplyTerminalAttributes(BMM_FAKE_NV_DATA *FakeNvData);
EFI_STATUS BmmChangeTerminalDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN ChangeTerminal);
BOOLEAN BmmIsTerminalDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT8 *Type, UINT32 *Uid);
BOOLEAN BmmIsIsaSerialNode(EFI_DEVICE_PATH_PROTOCOL *Node);
BOOLEAN BmmGetSerialPortUid(EFI_HANDLE Handle, UINT32 *Uid);
VOID BmmSortSerialHandles(EFI_HANDLE *Handles, UINTN Count);
BOOLEAN BmmMatchDevicePaths(EFI_DEVICE_PATH_PROTOCOL *Multi, EFI_DEVICE_PATH_PROTOCOL *Single);
UINTN BmmCountDevicePathInstances(EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_STATUS BmmUpdateComAttributes(EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// ======== Variable.cpp: the variable writers of the commit ========
EFI_STATUS BmmUpdateConsoleVariable(CONST CHAR16 *ConsoleName, BMM_MENU_OPTION *ConsoleMenu, UINT16 UpdatePageId);
EFI_STATUS BmmUpdateConInVariable(VOID);
EFI_STATUS BmmUpdateConOutVariable(VOID);
EFI_STATUS BmmUpdateErrOutVariable(VOID);
EFI_STATUS BmmAddBootOption(BMM_CALLBACK_DATA *CallbackData);
EFI_STATUS BmmAddDriverOption(BMM_CALLBACK_DATA *CallbackData, EFI_HII_HANDLE HiiHandle, CONST CHAR16 *Description,
                              CONST CHAR16 *OptionalData, BOOLEAN ForceReconnect);
EFI_STATUS BmmDeleteBootOptions(VOID);
EFI_STATUS BmmDeleteDriverOptions(VOID);
EFI_STATUS BmmUpdateBootNext(BMM_CALLBACK_DATA *CallbackData);
EFI_STATUS BmmUpdateBootOrder(BMM_CALLBACK_DATA *CallbackData);
EFI_STATUS BmmUpdateDriverOrder(BMM_CALLBACK_DATA *CallbackData);
EFI_STATUS BmmSetConsoleOutMode(BMM_CALLBACK_DATA *CallbackData);
VOID BmmDeleteVariable(CONST CHAR16 *VariableName, EFI_GUID *VendorGuid);

// ======== UpdatePage.cpp: the pages made at run time ========
extern VOID *mStartOpCodeHandle;
extern VOID *mEndOpCodeHandle;
VOID BmmInitUpdateData(VOID);
VOID BmmFreeUpdateData(VOID);
VOID BmmUpdatePageStart(BMM_CALLBACK_DATA *CallbackData);
VOID BmmUpdatePageEnd(BMM_CALLBACK_DATA *CallbackData);
VOID BmmCleanUpPage(UINT16 LabelId, BMM_CALLBACK_DATA *CallbackData);
VOID BmmUpdatePageBody(UINT16 UpdatePageId, BMM_CALLBACK_DATA *CallbackData);
VOID BmmUpdateBootDelPage(BMM_CALLBACK_DATA *CallbackData);
VOID BmmUpdateDrvDelPage(BMM_CALLBACK_DATA *CallbackData);
VOID BmmUpdateOrderPage(UINT16 UpdatePageId, BMM_MENU_OPTION *OptionMenu, BMM_CALLBACK_DATA *CallbackData);
VOID BmmUpdateConsolePage(UINT16 UpdatePageId, BMM_MENU_OPTION *ConsoleMenu, BMM_CALLBACK_DATA *CallbackData);
VOID BmmUpdateConModePage(BMM_CALLBACK_DATA *CallbackData);
VOID BmmUpdateTerminalPage(BMM_CALLBACK_DATA *CallbackData);
VOID BmmUpdateTerminalAttributesPage(BMM_CALLBACK_DATA *CallbackData);
VOID BmmUpdateDrvAddHandlePage(BMM_CALLBACK_DATA *CallbackData);
VOID BmmUpdateDriverAddHandleDescPage(BMM_CALLBACK_DATA *CallbackData);
VOID BmmUpdateOptionDescriptionPage(BMM_CALLBACK_DATA *CallbackData, EFI_FORM_ID FormId,
                                    EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// ======== BootMaintenanceManagerCustomizedUiSupport.cpp: the main page ========
VOID BmmInitializeMainForm(VOID);
VOID BmmCreateMainPageContent(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle);
VOID BmmCreateBootOptionsGoto(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle);
VOID BmmCreateDriverOptionsGoto(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle);
VOID BmmCreateConsoleOptionsGoto(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle);
VOID BmmCreateBootFromFileGoto(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle);
VOID BmmCreateEmptyLine(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle);
VOID BmmCreateBootNextOneOf(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle);
VOID BmmCreateTimeOutNumeric(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle);
VOID BmmCreateDriverFormSetEntries(EFI_HII_HANDLE HiiHandle, CONST EFI_GUID *ClassGuid, BMM_FORMSET_LINE_HOOK LineHook,
                                   VOID *StartOpCodeHandle);
BOOLEAN BmmFindClassFormSet(EFI_HII_HANDLE HiiHandle, CONST EFI_GUID *ClassGuid, EFI_STRING_ID *FormSetTitle,
                            EFI_STRING_ID *FormSetHelp, EFI_GUID *FormSetGuid);
// The same walk over a buffer of form-set opcodes (the part BmmFindClassFormSet reads).
BOOLEAN BmmFindClassFormSetInOpCodes(CONST UINT8 *OpCodes, UINTN Size, CONST EFI_GUID *ClassGuid,
                                     EFI_STRING_ID *FormSetTitle, EFI_STRING_ID *FormSetHelp, EFI_GUID *FormSetGuid);
CHAR16 *BmmDriverDevicePathText(EFI_HII_HANDLE HiiHandle);
// Frees the listed form sets (gHiiDriverList) and forgets the main page.
VOID BmmFreeMainPageData(VOID);
// Rebuilds the "Boot Next Value" choice of the main page from the boot-option menu (its values
// are menu positions); nothing before the main page exists.
VOID BmmRefreshBootNextOneOf(VOID);
