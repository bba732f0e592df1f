// Protocol display names: lookups in both directions over the run-time, extra and main tables,
// names registered at run time, the dumpers, the list of every known GUID, and the library's
// constructor and destructor.
#include "HandleParsingInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/UnicodeCollation.h>

// Maps protocol GUIDs to display names, names back to GUIDs, and GUIDs to dump functions. A row
// holds only a string id; the text lives in the HII package that HandleParsingHii adds on first
// need, so the functions that read or add names call it first. Run-time rows sit in a pool array
// that AddProtocolNameEntry grows and the destructor frees.
EFI_HII_HANDLE mHandleParsingHiiHandle;
PROTOCOL_NAME_ENTRY *mRuntimeProtocolNames;
UINTN mRuntimeProtocolNameCount;

namespace {

EFI_UNICODE_COLLATION_PROTOCOL *LocateCollation() {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, nullptr,
                                    reinterpret_cast<VOID **>(&Collation)))) {
    return nullptr;
  }
  return Collation;
}

// Case-insensitive equality through the Unicode collation protocol; without one, letters of the
// ASCII range are folded.
BOOLEAN NamesEqual(EFI_UNICODE_COLLATION_PROTOCOL *Collation, CONST CHAR16 *First, CONST CHAR16 *Second) {
  if (Collation != nullptr) {
    return Collation->StriColl(Collation, const_cast<CHAR16 *>(First), const_cast<CHAR16 *>(Second)) == 0;
  }
  // Folding subtracts 0x20: u'a' (0x61) becomes 0x41, which is u'A'. Characters outside a to z
  // compare exactly.
  auto Fold = [](CHAR16 C) -> CHAR16 { return (C >= u'a' && C <= u'z') ? static_cast<CHAR16>(C - 0x20) : C; };
  for (;; First++, Second++) {
    if (Fold(*First) != Fold(*Second)) {
      return FALSE;
    }
    // The two characters are known to be equal here, so both strings end together; "Usb" against
    // "UsbIo" has already failed above, with 0 against I.
    if (*First == 0) {
      return TRUE;
    }
  }
}

// The row's display name in Language is Name.
BOOLEAN RowHasName(EFI_UNICODE_COLLATION_PROTOCOL *Collation, CONST PROTOCOL_NAME_ENTRY *Row, CONST CHAR16 *Name,
                   CONST CHAR8 *Language) {
  // HiiGetString returns a pool copy, which is freed below; a row whose text cannot be fetched
  // counts as no match.
  CHAR16 *Text = HiiGetString(mHandleParsingHiiHandle, Row->NameID, Language);
  if (Text == nullptr) {
    return FALSE;
  }
  BOOLEAN Equal = NamesEqual(Collation, Text, Name);
  FreePoolBuffer(Text);
  return Equal;
}

CONST PROTOCOL_NAME_ENTRY *FindInTable(CONST PROTOCOL_NAME_ENTRY *Table, CONST EFI_GUID *Guid) {
  for (; Table->Guid != nullptr; Table++) {
    if (CompareGuid(Table->Guid, Guid)) {
      return Table;
    }
  }
  return nullptr;
}

}  // namespace

BOOLEAN HandleParsingHii() {
  // On failure the handle stays null, so a later call tries again.
  if (mHandleParsingHiiHandle == nullptr) {
    mHandleParsingHiiHandle = HiiAddPackageList(&gHandleParsingHiiGuid, gImageHandle, HandleParsingStrings, nullptr);
  }
  return mHandleParsingHiiHandle != nullptr;
}

// The result points into a table. For a run-time row it goes stale at the next
// AddProtocolNameEntry, which may move the array, so use it before registering another name.
CONST PROTOCOL_NAME_ENTRY *FindProtocolNameEntry(CONST EFI_GUID *Guid) {
  for (UINTN Index = 0; Index < mRuntimeProtocolNameCount; Index++) {
    if (CompareGuid(mRuntimeProtocolNames[Index].Guid, Guid)) {
      return &mRuntimeProtocolNames[Index];
    }
  }
  CONST PROTOCOL_NAME_ENTRY *Row = nullptr;
  if (ExtraProtocolNamesIncluded()) {
    Row = FindInTable(mExtraProtocolNameTable, Guid);
  }
  return Row != nullptr ? Row : FindInTable(mProtocolNameTable, Guid);
}

EFI_STATUS AddProtocolNameEntry(CONST EFI_GUID *Guid, EFI_STRING_ID NameID, DUMP_PROTOCOL_INFO Dumper) {
  // The row owns this copy, so the caller's GUID need not outlive the call; the destructor frees
  // it.
  EFI_GUID *Copy = static_cast<EFI_GUID *>(AllocateCopyPool(sizeof(EFI_GUID), Guid));
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  PROTOCOL_NAME_ENTRY *Rows = static_cast<PROTOCOL_NAME_ENTRY *>(
      ReallocatePoolBuffer(mRuntimeProtocolNameCount * sizeof(PROTOCOL_NAME_ENTRY),
                           (mRuntimeProtocolNameCount + 1) * sizeof(PROTOCOL_NAME_ENTRY), mRuntimeProtocolNames));
  // The old array is still in place, so only the new copy has to be freed.
  if (Rows == nullptr) {
    FreePoolBuffer(Copy);
    return EFI_OUT_OF_RESOURCES;
  }
  Rows[mRuntimeProtocolNameCount] = {NameID, Copy, Dumper};
  mRuntimeProtocolNames = Rows;
  mRuntimeProtocolNameCount++;
  return EFI_SUCCESS;
}

// Null stands for no GUID, no string package, no row or no text; otherwise the caller frees the
// returned pool string.
CHAR16 *EFIAPI ProtocolNameFromGuid(CONST EFI_GUID *Guid, CONST CHAR8 *Language) {
  if (Guid == nullptr || !HandleParsingHii()) {
    return nullptr;
  }
  CONST PROTOCOL_NAME_ENTRY *Row = FindProtocolNameEntry(Guid);
  return Row != nullptr ? HiiGetString(mHandleParsingHiiHandle, Row->NameID, Language) : nullptr;
}

// Searches extra, main, then run-time rows, unlike FindProtocolNameEntry, so a table row wins over
// a registered one with the same name. *Guid points at the row's own GUID, not a copy: the caller
// must not free it, and one from a run-time row lasts only until the destructor.
EFI_STATUS EFIAPI ProtocolGuidFromName(CONST CHAR16 *Name, CONST CHAR8 *Language, EFI_GUID **Guid) {
  if (Guid == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Guid = nullptr;
  if (!HandleParsingHii()) {
    return EFI_NOT_FOUND;
  }
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = LocateCollation();
  if (ExtraProtocolNamesIncluded()) {
    for (CONST PROTOCOL_NAME_ENTRY *Row = mExtraProtocolNameTable; Row->Guid != nullptr; Row++) {
      if (RowHasName(Collation, Row, Name, Language)) {
        *Guid = Row->Guid;
        return EFI_SUCCESS;
      }
    }
  }
  for (CONST PROTOCOL_NAME_ENTRY *Row = mProtocolNameTable; Row->Guid != nullptr; Row++) {
    if (RowHasName(Collation, Row, Name, Language)) {
      *Guid = Row->Guid;
      return EFI_SUCCESS;
    }
  }
  for (UINTN Index = 0; Index < mRuntimeProtocolNameCount; Index++) {
    if (RowHasName(Collation, &mRuntimeProtocolNames[Index], Name, Language)) {
      *Guid = mRuntimeProtocolNames[Index].Guid;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The GUID is looked up before the string is made, so a GUID that already has a row adds no text.
// The new row has no dumper, so ProtocolInfoDump returns null for it.
EFI_STATUS EFIAPI RegisterProtocolName(CONST EFI_GUID *Guid, CONST CHAR16 *TheName, CONST CHAR8 *Language) {
  if (!HandleParsingHii()) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Guid == nullptr || TheName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A registered name never hides a row: a GUID gets one name.
  if (FindProtocolNameEntry(Guid) != nullptr) {
    return EFI_ACCESS_DENIED;
  }
  // Id 0 asks HII for a new string; getting 0 back means it could not be added.
  EFI_STRING_ID NameID = HiiSetString(mHandleParsingHiiHandle, 0, TheName, Language);
  if (NameID == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  return AddProtocolNameEntry(Guid, NameID, nullptr);
}

// Needs no string package, since the row is found by GUID and its dumper makes the text.
CHAR16 *EFIAPI ProtocolInfoDump(EFI_HANDLE TheHandle, CONST EFI_GUID *Guid, BOOLEAN Verbose) {
  if (TheHandle == nullptr || Guid == nullptr) {
    return nullptr;
  }
  CONST PROTOCOL_NAME_ENTRY *Row = FindProtocolNameEntry(Guid);
  if (Row == nullptr || Row->Dumper == nullptr) {
    return nullptr;
  }
  return Row->Dumper(TheHandle, Verbose);
}

EFI_STATUS EFIAPI AllKnownProtocolGuids(EFI_GUID *Guids, UINTN *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Extra = ExtraProtocolNamesIncluded() ? ExtraProtocolNameTableRows() : 0;
  UINTN Needed = Extra + ProtocolNameTableRows() + mRuntimeProtocolNameCount;
  // A call with a null Guids or too small a *Count learns the size. With 2 extra, 50 main and 1
  // registered row, Needed is 53, and a *Count of 52 copies nothing.
  if (*Count < Needed || Guids == nullptr) {
    *Count = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  UINTN At = 0;
  for (UINTN Index = 0; Index < Extra; Index++) {
    CopyGuid(&Guids[At++], mExtraProtocolNameTable[Index].Guid);
  }
  for (UINTN Index = 0; Index < ProtocolNameTableRows(); Index++) {
    CopyGuid(&Guids[At++], mProtocolNameTable[Index].Guid);
  }
  for (UINTN Index = 0; Index < mRuntimeProtocolNameCount; Index++) {
    CopyGuid(&Guids[At++], mRuntimeProtocolNames[Index].Guid);
  }
  // The number copied, so that a caller with a larger array knows where the GUIDs end.
  *Count = At;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleParsingLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mRuntimeProtocolNames = nullptr;
  mRuntimeProtocolNameCount = 0;
  mHandleParsingHiiHandle = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleParsingLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The GUID copies go before the array, which holds the pointers needed to free them.
  for (UINTN Index = 0; Index < mRuntimeProtocolNameCount; Index++) {
    FreePoolBuffer(mRuntimeProtocolNames[Index].Guid);
  }
  if (mRuntimeProtocolNames != nullptr) {
    FreePoolBuffer(mRuntimeProtocolNames);
  }
  mRuntimeProtocolNames = nullptr;
  mRuntimeProtocolNameCount = 0;
  if (mHandleParsingHiiHandle != nullptr) {
    HiiRemovePackageList(mHandleParsingHiiHandle);
    mHandleParsingHiiHandle = nullptr;
  }
  HandleIndexFree();
  return EFI_SUCCESS;
}
