// setvar: shows one UEFI variable as hexadecimal bytes, or builds its new contents from typed
// data items ("=0x12", "=H0102", "=Stext", "=Ltext", "=Ppath", ...) and writes them.
#include "Debug1Commands.h"

#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Only -guid takes the next word as its value; the other switches stand alone. The NULL entry ends
// the table.
CONST SHELL_PARAM_CHECK mSetvarParamList[] = {
    {u"-guid", ParamValue}, {u"-bs", ParamFlag}, {u"-rt", ParamFlag}, {u"-nv", ParamFlag}, {NULL, ParamFlag}};

// Reads the variable into an allocated buffer; *Data NULL when it cannot be read.
EFI_STATUS SetvarRead(CONST CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size, VOID **Data) {
  *Size = 0;
  *Data = NULL;
  // Asking with size 0 and no buffer yields just the size: a variable with contents answers
  // EFI_BUFFER_TOO_SMALL. Any other answer ends the read here with *Data still NULL.
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), Guid, Attributes, Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
  }
  *Data = AllocateZeroedPool(*Size);
  if (*Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), Guid, Attributes, Size, *Data);
  if (EFI_ERROR(Status)) {
    // Freed and cleared here, so a caller that gets an error has nothing to release.
    FreePoolBuffer(*Data);
    *Data = NULL;
  }
  return Status;
}

#if QOR_RELEASE_OLDER

// The older forms of one data argument: "=" alone, hexadecimal digit pairs, a quoted ASCII text,
// L and a quoted UCS-2 text (the last character, the closing quote, dropped), "--" and a device
// path. *Data is allocated; FALSE (reported) when the text is none of these.
BOOLEAN SetvarOlderData(CONST CHAR16 *Text, UINTN *Size, VOID **Data, BOOLEAN *PathFailed) {
  *Size = 0;
  *Data = NULL;
  *PathFailed = FALSE;
  UINTN Length = StrLen(Text);
  if (Text[0] == L'"' && Length >= 1) {
    *Size = Length >= 2 ? Length - 2 : 0;
    // The extra byte gives even an empty pair of quotes a real allocation, so NULL can only mean
    // that memory ran out. A quoted ab has length 4 and yields 2 bytes.
    UINT8 *Bytes = static_cast<UINT8 *>(AllocateZeroedPool(*Size + 1));
    for (UINTN Index = 0; Bytes != NULL && Index < *Size; Index++) {
      Bytes[Index] = (UINT8)Text[1 + Index];
    }
    *Data = Bytes;
    return Bytes != NULL;
  }
  // L"ab" has length 5, so the data is (5 - 3) * 2 = 4 bytes. The copy takes one character more,
  // the closing quote, or the terminator if nothing follows the opening quote, and *Size leaves it
  // out.
  if (Text[0] == L'L' && Text[1] == L'"') {
    *Size = Length >= 3 ? (Length - 3) * sizeof(CHAR16) : 0;
    *Data = AllocateCopyPool(*Size + sizeof(CHAR16), Text + 2);
    return *Data != NULL;
  }
  if (Text[0] == L'-' && Text[1] == L'-') {
    // The path built here becomes *Data without another copy, and SetvarRun frees it after the
    // write. PathFailed lets the caller tell a bad path from other bad data and choose the
    // message.
    EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath(Text + 2);
    if (Path == NULL) {
      *PathFailed = TRUE;
      return FALSE;
    }
    *Size = GetDevicePathSize(Path);
    *Data = Path;
    return TRUE;
  }
  // Two digits make one byte, so an odd number of digits is refused: 0102 gives 2 bytes, 102 is an
  // error.
  if (!SetvarIsHexText(Text) || (Length % 2) != 0) {
    return FALSE;
  }
  *Size = Length / 2;
  UINT8 *Bytes = static_cast<UINT8 *>(AllocateZeroedPool(*Size + 1));
  if (Bytes == NULL || EFI_ERROR(StrHexToByteArray(Text, Length, Bytes, *Size))) {
    if (Bytes != NULL) {
      FreePoolBuffer(Bytes);
    }
    return FALSE;
  }
  *Data = Bytes;
  return TRUE;
}

#endif

// Reads the variable first in both modes: to print it, or to learn the attributes an existing one
// must keep when it is written. Package stays with the caller, so the early returns here need not
// free it.
SHELL_STATUS SetvarRun(CONST LIST_LINK *Package) {
  CHAR16 *Duplicate = NULL;
  if (EFI_ERROR(ShellParamCheckDuplicate(Package, &Duplicate))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SETVAR_DUPLICATE, gDebug1HiiHandle, u"setvar", Duplicate);
    FreePoolBuffer(Duplicate);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Count = Debug1ArgumentCount(Package);
  if (Count < 1) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_FEW, gDebug1HiiHandle, u"setvar");
    return SHELL_INVALID_PARAMETER;
  }
#if QOR_RELEASE_OLDER
  if (Count > 2) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDebug1HiiHandle, u"setvar");
    return SHELL_INVALID_PARAMETER;
  }
#endif
  CONST CHAR16 *Name = ShellParamGetRaw(Package, 1);
  // Without -guid the name is looked up among the UEFI global variables.
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  CONST CHAR16 *GuidText = ShellParamGetValue(Package, u"-guid");
  if (GuidText != NULL && !Debug1ParseGuid(GuidText, &Guid)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"setvar", GuidText);
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *First = ShellParamGetRaw(Package, 2);
#if QOR_RELEASE_OLDER
  // A second argument that is no data item only shows the variable.
  BOOLEAN Show = First == NULL || First[0] != L'=';
#else
  BOOLEAN Show = First == NULL;
#endif
  UINT32 Attributes = 0;
  UINTN Size = 0;
  VOID *Data = NULL;
  EFI_STATUS Status = SetvarRead(Name, &Guid, &Attributes, &Size, &Data);
  if (Show) {
    // SetvarRead leaves Data NULL whenever it fails, so there is nothing to free on this path.
    if (EFI_ERROR(Status)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_SETVAR_ERROR_GET, gDebug1HiiHandle, u"setvar", &Guid, Name);
      return SHELL_ACCESS_DENIED;
    }
    ShellPrintHiiFmt(-1, -1, NULL, STR_SETVAR_PRINT, gDebug1HiiHandle, &Guid, Name, Size);
    for (UINTN Index = 0; Index < Size; Index++) {
      ShellPrintFmt(-1, -1, u"%02x ", static_cast<UINT8 *>(Data)[Index]);
    }
    ShellPrintFmt(-1, -1, u"\r\n");
    if (Data != NULL) {
      FreePoolBuffer(Data);
    }
    return SHELL_SUCCESS;
  }
  // An existing variable keeps its attributes; a new one takes them from the flags.
  if (EFI_ERROR(Status)) {
    // Cleared so that the flags alone decide, whatever the failed read left behind.
    Attributes = 0;
    if (ShellParamGetFlag(Package, u"-bs")) Attributes |= EFI_VARIABLE_BOOTSERVICE_ACCESS;
    // UEFI allows runtime access only together with boot service access, so -rt sets both bits.
    if (ShellParamGetFlag(Package, u"-rt")) Attributes |= EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_BOOTSERVICE_ACCESS;
    if (ShellParamGetFlag(Package, u"-nv")) Attributes |= EFI_VARIABLE_NON_VOLATILE;
  }
  // The old contents are not needed for a write. Data must return to NULL, because an "=" alone in
  // the older form assigns no new buffer, and the free after the write would then release this one
  // a second time.
  if (Data != NULL) {
    FreePoolBuffer(Data);
    Data = NULL;
  }
#if !QOR_RELEASE_OLDER
  Status = SetvarBuildData(Package, &Size, &Data);
#else
  CONST CHAR16 *Text = First + 1;
  BOOLEAN PathFailed = FALSE;
  // Reading a variable that does not exist yet has failed; without this reset its status would
  // suppress the write below.
  Status = EFI_SUCCESS;
  if (*Text == L'\0') {
    // With no data and no attributes, SetVariable deletes the variable.
    Size = 0;
    Attributes = 0;
  } else if (!SetvarOlderData(Text, &Size, &Data, &PathFailed)) {
    if (PathFailed) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_SETVAR_ERROR_DPFT, gDebug1HiiHandle, u"setvar");
    } else {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"setvar", First);
    }
    return SHELL_INVALID_PARAMETER;
  }
#endif
  // If building the data failed, the write is skipped and the error falls through to the message
  // below, in addition to the one already printed for a bad item.
  if (!EFI_ERROR(Status)) {
    Status = gRT->SetVariable(const_cast<CHAR16 *>(Name), &Guid, Attributes, Size, Data);
  }
  if (Data != NULL) {
    FreePoolBuffer(Data);
  }
  if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SETVAR_ERROR_SET, gDebug1HiiHandle, u"setvar", &Guid, Name);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

}  // namespace

// Empty text passes, and SetvarClassifyData builds on that: an "=" alone and a "0x" without digits
// become items of zero bytes instead of errors.
BOOLEAN SetvarIsHexText(CONST CHAR16 *Text) {
  for (; *Text != L'\0'; Text++) {
    if (!ShellIsHexDigit(*Text)) {
      return FALSE;
    }
  }
  return TRUE;
}

// The prefixes are tested first and are case sensitive, and a prefix binds: Hello is invalid
// because ello is not hexadecimal, and Late is the UCS-2 text ate. A number may have up to 16
// digits, which is what fits in 64 bits.
SETVAR_DATA_KIND SetvarClassifyData(CONST CHAR16 *Item) {
  if (Item[0] == L'0' && (Item[1] == L'x' || Item[1] == L'X')) {
    return SetvarIsHexText(Item + 2) && StrLen(Item + 2) <= 16 ? SetvarDataNumber : SetvarDataInvalid;
  }
  if (Item[0] == L'H') {
    return SetvarIsHexText(Item + 1) && (StrLen(Item + 1) % 2) == 0 ? SetvarDataHex : SetvarDataInvalid;
  }
  if (Item[0] == L'S') {
    return SetvarDataAscii;
  }
  if (Item[0] == L'L') {
    return SetvarDataUcs2;
  }
  if (Item[0] == L'P' || (Item[0] == L'-' && Item[1] == L'-')) {
    return SetvarDataDevicePath;
  }
  // Without a prefix the text itself decides: beef becomes the two bytes BE EF, while abc, with an
  // odd number of digits, is taken as ASCII. A leading S forces text.
  return SetvarIsHexText(Item) && (StrLen(Item) % 2) == 0 ? SetvarDataHex : SetvarDataAscii;
}

// Works in two calls, like GetVariable: with no buffer, or one too small, it stores the needed
// size and returns EFI_BUFFER_TOO_SMALL, even for an item of zero bytes. With enough room it
// writes the bytes and sets *BufferSize to the number used. The item is parsed afresh in each
// call.
EFI_STATUS SetvarParseDataItem(CONST CHAR16 *Item, UINTN *BufferSize, VOID *Buffer) {
  if (Item == NULL || BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Needed = 0;
  UINT64 Number = 0;
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  CONST CHAR16 *Text = Item;
  SETVAR_DATA_KIND Kind = SetvarClassifyData(Item);
  switch (Kind) {
    case SetvarDataNumber: {
      Text = Item + 2;
      UINTN Digits = StrLen(Text);
      // The number of typed digits sets the width, leading zeros included: 0x12 takes 1 byte,
      // 0x123 and 0x0012 take 2, and 0x12345 takes 4.
      Needed = Digits == 0 ? 0 : Digits <= 2 ? 1 : Digits <= 4 ? 2 : Digits <= 8 ? 4 : 8;
      if (Digits != 0 && EFI_ERROR(StrHexToUint64S(Text, NULL, &Number))) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    }
    case SetvarDataHex:
      Text = Item[0] == L'H' ? Item + 1 : Item;
      Needed = StrLen(Text) / 2;
      break;
    case SetvarDataAscii:
      Text = Item[0] == L'S' ? Item + 1 : Item;
      Needed = StrLen(Text);
      break;
    case SetvarDataUcs2:
      Text = Item + 1;
      // StrSize counts the terminator, which does not belong in the variable.
      Needed = StrSize(Text) - sizeof(CHAR16);
      break;
    case SetvarDataDevicePath:
      Text = Item[0] == L'P' ? Item + 1 : Item + 2;
      Path = TextToDevicePath(Text);
      if (Path == NULL) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_SETVAR_ERROR_DPFT, gDebug1HiiHandle, u"setvar");
        return EFI_INVALID_PARAMETER;
      }
      Needed = GetDevicePathSize(Path);
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  if (Buffer == NULL || *BufferSize < Needed) {
    *BufferSize = Needed;
    // The size query has built a path too, and it must be released before this early return.
    if (Path != NULL) {
      FreePoolBuffer(Path);
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  *BufferSize = Needed;
  UINT8 *Out = static_cast<UINT8 *>(Buffer);
  EFI_STATUS Status = EFI_SUCCESS;
  switch (Kind) {
    case SetvarDataNumber:
      // Copies the low bytes of the number, lowest first on the little-endian machines UEFI runs
      // on: 0x123 is stored as 23 01.
      CopyMem(Out, &Number, Needed);
      break;
    case SetvarDataHex:
      if (Needed != 0) {
        Status = StrHexToByteArray(Text, Needed * 2, Out, Needed);
        Status = EFI_ERROR(Status) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
      }
      break;
    case SetvarDataAscii:
      for (UINTN Index = 0; Index < Needed; Index++) {
        Out[Index] = (UINT8)Text[Index];
      }
      break;
    case SetvarDataUcs2:
      CopyMem(Out, Text, Needed);
      break;
    default:
      // Only a device path can get here, since the first switch returned for the kinds it does not
      // name.
      CopyMem(Out, Path, Needed);
      FreePoolBuffer(Path);
      break;
  }
  return Status;
}

// Goes over the items twice, first to check them and add up their sizes, then to write them one
// after another into a single buffer. For "=0x12 =Sab" the sizes are 1 and 2, so 3 bytes are
// allocated and the items land at offsets 0 and 1. On failure *Data is NULL; on success the caller
// frees it.
EFI_STATUS SetvarBuildData(CONST LIST_LINK *Package, UINTN *DataSize, VOID **Data) {
  *DataSize = 0;
  *Data = NULL;
  UINTN Count = ShellParamCount(Package);
  for (UINTN Position = 2; Position < Count; Position++) {
    CONST CHAR16 *Argument = ShellParamGetRaw(Package, Position);
    if (Argument[0] != L'=') {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"setvar", Argument);
      return EFI_INVALID_PARAMETER;
    }
    UINTN Size = 0;
    EFI_STATUS Status = SetvarParseDataItem(Argument + 1, &Size, NULL);
    if (Status == EFI_INVALID_PARAMETER) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"setvar", Argument + 1);
      return Status;
    }
    // With no buffer passed, EFI_BUFFER_TOO_SMALL is the answer for a valid item.
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return Status;
    }
    *DataSize += Size;
  }
  *Data = AllocateZeroedPool(*DataSize == 0 ? 1 : *DataSize);
  if (*Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Used = 0;
  for (UINTN Position = 2; Position < Count; Position++) {
    // Goes in as the room that is left and comes back as the bytes written, which then move Used
    // forward. The leading "=" was checked in the first pass and is simply skipped here.
    UINTN Size = *DataSize - Used;
    EFI_STATUS Status = SetvarParseDataItem(ShellParamGetRaw(Package, Position) + 1, &Size,
                                            static_cast<UINT8 *>(*Data) + Used);
    if (EFI_ERROR(Status)) {
      FreePoolBuffer(*Data);
      *Data = NULL;
      return Status;
    }
    Used += Size;
  }
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI SetvarCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Debug1ParseCommandLine(mSetvarParamList, u"setvar", FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  // Keeping the work in SetvarRun lets it return from many places while the package is freed once,
  // here.
  ShellStatus = SetvarRun(Package);
  ShellParamFree(Package);
  return ShellStatus;
}
