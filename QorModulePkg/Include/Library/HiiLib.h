// The HII library of DXE images and applications: package lists registered with the HII
// database, strings read and written in the package list's languages, configuration-string
// headers, the form browser's variable data, growable IFR opcode buffers with one builder per
// opcode, and the splice of opcodes into a registered form between two labels. Everything goes
// through the protocols of UefiHiiServicesLib (and the form browser, located on first use).
// Every string, array or buffer returned is a new pool buffer that the caller frees.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHiiPackage.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Guid/QorModuleHii.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>

// ---- Package lists (HiiLib.cpp) ----

// Registers the packages as one package list under DeviceHandle (may be NULL). The arguments
// after DeviceHandle are package arrays ended by NULL: each a 32-bit total size (its own 4
// bytes counted) followed by package bytes, the form the build emits. The new HII handle, or
// NULL when there are no packages, a size word is below 4, memory is short or the database
// refuses.
EFI_HII_HANDLE EFIAPI HiiAddPackageList(CONST EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);
// Removes a package list; a failure is an assertion failure.
VOID EFIAPI HiiRemovePackageList(EFI_HII_HANDLE HiiHandle);
// Exports the package list and copies its GUID; the export status.
EFI_STATUS EFIAPI HiiGetPackageListGuid(EFI_HII_HANDLE HiiHandle, EFI_GUID *Guid);
// A NULL-terminated array of the handles whose package list has the GUID (all for NULL), in the
// database's order; NULL when there is none.
EFI_HII_HANDLE *EFIAPI HiiGetHandles(CONST EFI_GUID *PackageListGuid);
// Copies of the first form-set opcode (with its class GUIDs) of every forms package of the list,
// one after another. EFI_NOT_FOUND when there is none, EFI_OUT_OF_RESOURCES, or the export's
// error; *Buffer is NULL and *BufferSize 0 on failure.
EFI_STATUS EFIAPI HiiGetFormSetsOfHandle(EFI_HII_HANDLE HiiHandle, EFI_IFR_FORM_SET **Buffer, UINTN *BufferSize);

// ---- Strings and languages (HiiString.cpp, HiiLanguage.cpp) ----

// Sets (StringId not 0) or creates (StringId 0) the string in every ';'-separated language of
// SupportedLanguages, or of the package list when it is NULL (then languages that begin with
// "x-UEFI" are passed over). The string id, or 0 on the first failure.
EFI_STRING_ID EFIAPI HiiSetString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, CONST CHAR16 *String,
                                  CONST CHAR8 *SupportedLanguages);
// The string in the best language: Language, else "PlatformLang", else the package list's first
// language. NULL when the list has no such string.
EFI_STRING EFIAPI HiiGetString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, CONST CHAR8 *Language);
// The package list's ';'-separated languages, or NULL.
CHAR8 *EFIAPI HiiGetSupportedLanguages(EFI_HII_HANDLE HiiHandle);

// ---- Configuration strings and browser data (HiiConfig.cpp) ----

// Lower-cases 'A'-'F' in every value (after '=' up to the next '&'), in place; returns it.
EFI_STRING EFIAPI HiiLowercaseConfigString(EFI_STRING ConfigString);
// "GUID=<32 digits>&NAME=<4 digits a character>&PATH=<2 digits a device-path byte>", every part
// empty when its argument is NULL. NULL when DriverHandle has no device path or memory is short.
EFI_STRING EFIAPI HiiBuildConfigHdr(CONST EFI_GUID *Guid, CONST CHAR16 *Name, EFI_HANDLE DriverHandle);
// TRUE when both strings hold StartSearchString and the texts after it, up to the following
// StopSearchString, are equal.
BOOLEAN EFIAPI HiiCompareSubString(CONST CHAR16 *FirstString, CONST CHAR16 *SecondString,
                                   CONST CHAR16 *StartSearchString, CONST CHAR16 *StopSearchString);
// TRUE when the header carries the GUID (when given) and the name (when given).
BOOLEAN EFIAPI HiiConfigHdrMatches(CONST CHAR16 *ConfigHdr, CONST EFI_GUID *Guid, CONST CHAR16 *Name);
// The answers of a form set's configuration access without storage: nothing to extract and nothing
// to route (EFI_NOT_FOUND with Progress at the start; EFI_INVALID_PARAMETER without Progress or
// Results, or Configuration).
EFI_STATUS EFIAPI HiiExtractConfigWithoutStorage(CONST EFI_STRING Request, EFI_STRING *Progress, EFI_STRING *Results);
EFI_STATUS EFIAPI HiiRouteConfigWithoutStorage(CONST EFI_STRING Configuration, EFI_STRING *Progress);
// The configuration response of the block for the request (BlockToConfig), or NULL.
EFI_STRING EFIAPI HiiBlockToConfig(CONST CHAR16 *ConfigRequest, CONST UINT8 *Block, UINTN BlockSize);
// Without SetResultsData: a new string of the browser's current data of the variable (empty when
// it has none). With it: sends it to the browser and returns SetResultsData itself. NULL when
// the browser protocol is missing or the call fails.
EFI_STRING EFIAPI HiiBrowserCallback(CONST EFI_GUID *VariableGuid, CONST CHAR16 *VariableName,
                                     EFI_STRING SetResultsData);
// TRUE when the browser's current data of the buffer variable was converted into Block.
BOOLEAN EFIAPI HiiReadBrowserData(CONST EFI_GUID *VariableGuid, CONST CHAR16 *VariableName, UINTN BlockSize,
                                  UINT8 *Block);
// TRUE when the buffer (the part RequestElement names, all of it when NULL) was sent to the
// browser as its current data. RequestElement starts with '&' ("&OFFSET=0&WIDTH=2").
BOOLEAN EFIAPI HiiWriteBrowserData(CONST EFI_GUID *VariableGuid, CONST CHAR16 *VariableName, UINTN BufferSize,
                                   CONST UINT8 *Buffer, CONST CHAR16 *RequestElement);

// ---- Opcode buffers (HiiOpCodeBuffer.cpp) ----

// The record behind an opcode handle: the bytes, their capacity and the write position.
typedef struct {
  UINT8 *Buffer;
  UINTN BufferSize;
  UINTN Position;
} HII_LIB_OPCODE_BUFFER;
static_assert(sizeof(HII_LIB_OPCODE_BUFFER) == 3 * sizeof(UINTN), "opcode buffer is three machine words");

// Capacity of a new buffer, and the slack added whenever it grows.
#define HII_LIB_OPCODE_ALLOCATION_SIZE 0x200

VOID *EFIAPI HiiAllocateOpCodeHandle(VOID);
VOID EFIAPI HiiFreeOpCodeHandle(VOID *OpCodeHandle);
// The address at which Size bytes may be written, the position moved past them; the buffer grows
// to capacity + Size + 512 when they do not fit. NULL when it cannot grow.
UINT8 *EFIAPI HiiGrowOpCodeHandle(VOID *OpCodeHandle, UINTN Size);
// Writes the header (OpCode, length OpCodeSize + ExtensionSize, Scope) over the template's first
// two bytes and appends the template's OpCodeSize bytes in room for OpCodeSize + ExtensionSize.
// NULL when the opcode would exceed 0x7F bytes or the buffer cannot grow.
UINT8 *EFIAPI HiiCreateOpCodeExtended(VOID *OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize,
                                      UINTN ExtensionSize, UINT8 Scope);
UINT8 *EFIAPI HiiCreateOpCode(VOID *OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize);
UINT8 *EFIAPI HiiCreateRawOpCodes(VOID *OpCodeHandle, CONST UINT8 *RawBuffer, UINTN RawBufferSize);
// Appends the used bytes of another opcode buffer.
UINT8 *EFIAPI HiiAppendOpCodes(VOID *OpCodeHandle, VOID *RawOpCodeHandle);
UINTN EFIAPI HiiOpCodeHandlePosition(VOID *OpCodeHandle);
UINT8 *EFIAPI HiiOpCodeHandleBuffer(VOID *OpCodeHandle);

// ---- Opcode builders (HiiOpCodeBuilders.cpp, HiiQuestionBuilders.cpp) ----
// Each appends one opcode and returns its address, NULL on failure. A defaults handle, when
// given, holds DEFAULT opcodes: the question then opens a scope, holds them and is closed by END.

UINT8 *EFIAPI HiiCreateEndOpCode(VOID *OpCodeHandle);
// Flags are masked to the two default bits; Type below EFI_IFR_TYPE_OTHER (asserted).
UINT8 *EFIAPI HiiCreateOneOfOptionOpCode(VOID *OpCodeHandle, UINT16 StringId, UINT8 Flags, UINT8 Type, UINT64 Value);
UINT8 *EFIAPI HiiCreateDefaultOpCode(VOID *OpCodeHandle, UINT16 DefaultId, UINT8 Type, UINT64 Value);
// A GUID opcode of OpCodeSize bytes (at least 18): the data after the GUID is copied from
// GuidOpCode's bytes 18 on, or zero without it.
UINT8 *EFIAPI HiiCreateGuidOpCode(VOID *OpCodeHandle, CONST EFI_GUID *Guid, CONST VOID *GuidOpCode, UINTN OpCodeSize);
// A label: the IFR extension's GUID opcode, code 0, numbered Number (what HiiUpdateForm looks for).
EFI_IFR_GUID_LABEL *EFIAPI HiiCreateLabelOpCode(VOID *OpCodeHandle, UINT16 Number);
UINT8 *EFIAPI HiiCreateActionOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                                    EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig);
UINT8 *EFIAPI HiiCreateSubTitleOpCode(VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags,
                                      UINT8 Scope);
UINT8 *EFIAPI HiiCreateGotoOpCode(VOID *OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                  UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId);
// The smallest REF form that holds the arguments: 35 bytes with a device path, 33 with a form
// set, 17 with a reference question, else 15.
UINT8 *EFIAPI HiiCreateGotoExOpCode(VOID *OpCodeHandle, EFI_FORM_ID RefFormId, EFI_STRING_ID Prompt,
                                    EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId,
                                    EFI_QUESTION_ID RefQuestionId, CONST EFI_GUID *RefFormSetId,
                                    EFI_STRING_ID RefDevicePath);
UINT8 *EFIAPI HiiCreateCheckBoxOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                      UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                      UINT8 QuestionFlags, UINT8 CheckBoxFlags, VOID *DefaultsOpCodeHandle);
// The low two bits of NumericFlags select the width of Minimum, Maximum and Step (1, 2, 4, 8).
UINT8 *EFIAPI HiiCreateNumericOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                     UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                     UINT8 QuestionFlags, UINT8 NumericFlags, UINT64 Minimum, UINT64 Maximum,
                                     UINT64 Step, VOID *DefaultsOpCodeHandle);
UINT8 *EFIAPI HiiCreateStringOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                    UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                    UINT8 QuestionFlags, UINT8 StringFlags, UINT8 MinSize, UINT8 MaxSize,
                                    VOID *DefaultsOpCodeHandle);
UINT8 *EFIAPI HiiCreateOneOfOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                   UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                                   UINT8 OneOfFlags, VOID *OptionsOpCodeHandle, VOID *DefaultsOpCodeHandle);
UINT8 *EFIAPI HiiCreateOrderedListOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                         UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                         UINT8 QuestionFlags, UINT8 OrderedListFlags, UINT8 DataType,
                                         UINT8 MaxContainers, VOID *OptionsOpCodeHandle, VOID *DefaultsOpCodeHandle);
UINT8 *EFIAPI HiiCreateTextOpCode(VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                  EFI_STRING_ID TextTwo);

// ---- Form update (HiiUpdateForm.cpp) ----

// Rebuilds one forms package into TempPackage, which holds at least Package's length plus the
// start buffer's used size: in the form FormId (of the form set FormSetGuid when given) the
// opcodes of the start buffer after its first one (the start label) go behind the first opcode
// equal to that label, replacing what lies up to the opcode equal to the end buffer's first one
// when an end buffer is given. EFI_NOT_FOUND when a label is missing; the walk stops at an
// opcode under 2 bytes or one that leaves the package.
EFI_STATUS EFIAPI HiiUpdateFormPackageData(CONST EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                           CONST EFI_HII_PACKAGE_HEADER *Package,
                                           CONST HII_LIB_OPCODE_BUFFER *OpCodeBufferStart,
                                           CONST HII_LIB_OPCODE_BUFFER *OpCodeBufferEnd,
                                           EFI_HII_PACKAGE_HEADER *TempPackage);
// Updates every forms package of the list this way and the package list in the database.
// EFI_SUCCESS when a package was updated and the database took the new list; EFI_NOT_FOUND when
// no start label was found; EFI_OUT_OF_RESOURCES.
EFI_STATUS EFIAPI HiiUpdateForm(EFI_HII_HANDLE HiiHandle, CONST EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                VOID *StartOpCodeHandle, VOID *EndOpCodeHandle);

// ---- Setup pages' device paths (HiiLib.cpp) ----
// The device path of a page's owner handle: one hardware vendor node (type 1, subtype 4, 20
// bytes) holding the page's GUID, then the end node.
struct HII_VENDOR_DEVICE_PATH {
  VENDOR_DEVICE_PATH VendorDevicePath;
  EFI_DEVICE_PATH_PROTOCOL End;
};
VOID EFIAPI HiiFillVendorDevicePath(HII_VENDOR_DEVICE_PATH *Path, CONST EFI_GUID *Guid);

// A setup page's registration (HiiConfig.cpp): Path filled with PathGuid and installed with Access
// on a new handle (*Owner), then the page's forms and strings registered under it as the package
// list PackageListGuid (asserted; NULL when it fails). HiiUnregisterPage undoes what is there and
// sets *Owner and *HiiHandle to NULL.
EFI_HII_HANDLE EFIAPI HiiRegisterPage(CONST EFI_GUID *PackageListGuid, CONST EFI_GUID *PathGuid,
                                      HII_VENDOR_DEVICE_PATH *Path, EFI_HII_CONFIG_ACCESS_PROTOCOL *Access,
                                      EFI_HANDLE *Owner, CONST UINT8 *Forms, CONST UINT8 *Strings);
VOID EFIAPI HiiUnregisterPage(HII_VENDOR_DEVICE_PATH *Path, EFI_HII_CONFIG_ACCESS_PROTOCOL *Access, EFI_HANDLE *Owner,
                              EFI_HII_HANDLE *HiiHandle);
