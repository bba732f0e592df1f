// The UEFI library of DXE images and applications: configuration-table lookup, formatted console
// output, variables read into new buffers, language choice, event-group and protocol-notify
// events, task-priority locks, a centred pop-up box, and the driver-model helpers (driver binding
// installation, child test, per-language name tables). Every function reaches the firmware
// through gST, gBS and gRT.
#pragma once

#include <Uefi.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

// ---- Library constructor (does nothing) ----
EFI_STATUS EFIAPI NullLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- Configuration tables ----
// The table registered under TableGuid in gST's configuration table; EFI_NOT_FOUND (and *Table
// NULL) when there is none.
EFI_STATUS EFIAPI FindConfigurationTable(EFI_GUID *TableGuid, VOID **Table);

// ---- Console output and formatted strings (UefiLibPrint.cpp) ----
// Formats into a pool buffer of PcdUefiLibMaxPrintBufferSize + 1 characters and writes it to
// Console; the characters written, or 0 when the output (or the allocation) failed.
UINTN EFIAPI InternalConsolePrint(CONST CHAR16 *Format, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, VA_LIST Marker);
UINTN EFIAPI ConsolePrint(CONST CHAR16 *Format, ...);
// A new pool string: String (may be NULL; it is not freed) followed by the formatted text; NULL
// when the allocation fails.
CHAR16 *EFIAPI CatFormatV(CHAR16 *String, CONST CHAR16 *Format, VA_LIST Marker);
CHAR16 *EFIAPI CatFormat(CHAR16 *String, CONST CHAR16 *Format, ...);
#if QOR_RELEASE_OLDER
// Text drawn at a pixel position of the graphics console through the HII font protocol, in the
// given colours (NULL: the console's current attribute); the characters of the first row drawn.
UINTN EFIAPI PrintGraphicText(UINTN PointX, UINTN PointY, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Foreground,
                              EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Background, CONST CHAR16 *Text);
UINTN EFIAPI PrintAtPixel(UINTN PointX, UINTN PointY, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Foreground,
                          EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Background, CONST CHAR16 *Format, ...);
#endif

// ---- Device paths ----
// The file-name GUID of a firmware-volume file node (type 4, sub-type 6), else NULL.
EFI_GUID *EFIAPI FvFileNodeGetNameGuid(CONST EFI_DEVICE_PATH_PROTOCOL *Node);

// ---- Variables ----
// Reads a variable into a new pool buffer (size probe first). On failure *Value is NULL, *Size 0.
EFI_STATUS EFIAPI ReadVariableAlloc(CONST CHAR16 *Name, CONST EFI_GUID *VendorGuid, VOID **Value, UINTN *Size);
EFI_STATUS EFIAPI ReadGlobalVariableAlloc(CONST CHAR16 *Name, VOID **Value, UINTN *Size);

// ---- Languages ----
// A new pool copy of the supported language that best matches the first matching candidate of
// the NULL-terminated list of CONST CHAR8 * after Iso639Language; NULL when none matches.
// Iso639Language: three-letter codes run together ("engfra"); otherwise RFC 4646 codes separated
// by ';' ("en-US;fr-FR"), where a candidate is shortened at its last '-' until it matches.
// The flag is a machine word (TRUE or FALSE) so that the argument list starts behind a
// parameter that is not widened on the way.
CHAR8 *EFIAPI PickBestLanguage(CONST CHAR8 *SupportedLanguages, UINTN Iso639Language, ...);

// ---- Events (UefiNotPelun.cpp) ----
VOID EFIAPI EmptyEventNotify(EFI_EVENT Event, VOID *Context);
// Signal events in the legacy-boot and ready-to-boot groups; NotifyFunction NULL: EmptyEventNotify.
EFI_STATUS EFIAPI CreateLegacyBootEvent(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                        EFI_EVENT *Event);
EFI_STATUS EFIAPI CreateReadyToBootEvent(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                         EFI_EVENT *Event);
EFI_STATUS EFIAPI CreateReadyToBootEventDefault(EFI_EVENT *Event);
VOID EFIAPI SignalReadyToBoot(VOID);
// A signal event registered for installations of the protocol and signalled once, so that the
// notify function also sees the instances installed already.
EFI_EVENT EFIAPI CreateProtocolNotifyEvent(EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                           VOID *NotifyContext, VOID **Registration);

// ---- Task-priority locks ----
typedef enum {
  EfiLockUninitialized = 0,
  EfiLockReleased = 1,
  EfiLockAcquired = 2
} EFI_LOCK_STATE;

// Three machine words: the level to raise to, the level saved while held, the state.
typedef struct {
  EFI_TPL Tpl;
  EFI_TPL OwnerTpl;
  EFI_LOCK_STATE Lock;
} TPL_LOCK;
typedef TPL_LOCK EFI_LOCK;
static_assert(sizeof(TPL_LOCK) == 3 * sizeof(UINTN) && OFFSET_OF(TPL_LOCK, Lock) == 2 * sizeof(UINTN),
              "TPL lock is three machine words");

#define TPL_LOCK_INIT(Priority) {(Priority), TPL_APPLICATION, EfiLockReleased}

EFI_TPL EFIAPI GetCurrentTpl(VOID);
TPL_LOCK *EFIAPI InitLock(TPL_LOCK *Lock, EFI_TPL Priority);
VOID EFIAPI AcquireLock(TPL_LOCK *Lock);
EFI_STATUS EFIAPI TryAcquireLock(TPL_LOCK *Lock);
VOID EFIAPI ReleaseLock(TPL_LOCK *Lock);

// ---- Pop-up box (Console.cpp) ----
// Width directives inside displayed text.
#define NARROW_CHAR 0xFFF0
#define WIDE_CHAR 0xFFF1

// Draws the NULL-terminated list of CHAR16 * lines after Key in a framed box centred on gST's
// console output, in Attribute, and restores the console's attribute, cursor and its visibility.
// With Key, waits for one key and returns the read status; EFI_SUCCESS otherwise.
EFI_STATUS EFIAPI ShowPopUp(UINTN Attribute, EFI_INPUT_KEY *Key, ...);
// The line's display width in bytes of UCS-2 (columns x 2): one column per character, two inside
// a wide run, none for the directives. With LimitLen the count stops before the character that
// would pass MaxWidth columns and *Offset (optional) receives that character's index.
UINTN EFIAPI PopUpLineWidth(CONST CHAR16 *String, BOOLEAN LimitLen, UINTN MaxWidth, UINTN *Offset);

// ---- Driver-model helpers (UefiDriverModel.cpp) ----
// Fills the binding's ImageHandle and DriverBindingHandle and installs it, with whichever
// component-name protocols are given, on DriverBindingHandle in one call.
EFI_STATUS EFIAPI InstallDriverBindingAndNames(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                                               EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                                               EFI_HANDLE DriverBindingHandle,
                                               CONST EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                                               CONST EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2);
// EFI_SUCCESS when ChildHandle opened ProtocolGuid on ControllerHandle as a child controller.
EFI_STATUS EFIAPI IsChildOfController(EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                      EFI_GUID *ProtocolGuid);

// ---- Per-language name tables ----
// An entry: a ';'-separated language list (RFC 4646 codes, or three-letter ISO 639-2 codes) and
// its string. The table ends with an entry whose Language is NULL; the table and every string in
// it are pool allocations owned by the table.
typedef struct {
  CHAR8 *Language;
  CHAR16 *UnicodeString;
} EFI_UNICODE_STRING_TABLE;
static_assert(sizeof(EFI_UNICODE_STRING_TABLE) == 16, "string table entry is two pointers");

BOOLEAN EFIAPI IsSameIso639Code(CONST CHAR8 *Language1, CONST CHAR8 *Language2);
EFI_STATUS EFIAPI LookupStringInTable(CONST CHAR8 *Language, CONST CHAR8 *SupportedLanguages,
                                      CONST EFI_UNICODE_STRING_TABLE *Table, CHAR16 **UnicodeString,
                                      BOOLEAN Iso639Language);
EFI_STATUS EFIAPI AddStringToTable(CONST CHAR8 *Language, CONST CHAR8 *SupportedLanguages,
                                   EFI_UNICODE_STRING_TABLE **Table, CONST CHAR16 *UnicodeString,
                                   BOOLEAN Iso639Language);
EFI_STATUS EFIAPI FreeStringTable(EFI_UNICODE_STRING_TABLE *Table);
